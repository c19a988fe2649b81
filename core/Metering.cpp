/*
 * Holds the non-template parts of Metering: it prepares and resets the VU and LED ballistics,
 * converts the block's stage maxima to decibels, stores gain-reduction magnitudes, and builds the
 * editor's taps. The processing side writes the atomics with relaxed stores. makeTaps returns
 * lambdas that capture this and load those atomics when called, so the Metering must outlive any
 * taps it hands out.
 */
#include "Metering.h"

namespace velmar
{

void Metering::prepare (double hostRate)
{
    for (auto& vu : vus)
        vu.prepare (hostRate);
    for (auto& led : leds)
        led.prepare (hostRate);
}

// Passing false keeps the last published reductions showing while every other meter rests; the
// constructor passes true.
void Metering::setIdle (bool includingReductions)
{
    for (auto& vu : vus)
        vu.reset();
    for (auto& led : leds)
        led.reset();

    inputVu = kVuFloorDb;
    outputVu = kVuFloorDb;
    // The sentinel lies outside the -1 to 1 range a real reading can take, so readers can tell "no
    // reading" from a measured correlation.
    correlation = kNoCorrelation;
    for (auto& p : inputPeakDb)
        p = kPeakFloorDb;
    for (auto& p : outputPeakDb)
        p = kPeakFloorDb;
    for (auto& p : stagePeakDb)
        p = kPeakFloorDb;
    // Clearing the linear maxima too means a later publishStagePeaks without new samples reports
    // the floor.
    stageMax.fill (0.0);
    if (includingReductions)
        for (auto& r : reductions)
            r = 0.0f;
    inputEnabled = true;
}

void Metering::publishStagePeaks() noexcept
{
    for (size_t i = 0; i < stageMax.size(); ++i)
        stagePeakDb[i].store (toDb (stageMax[i]), std::memory_order_relaxed);
}

void Metering::publishReductions (const Reductions& r) noexcept
{
    // This order fixes the reduction indices: 0 to 3 hold the overall values, and 4 to 11 hold
    // left/right pairs per stage, matching the indices makeTaps reads.
    const float values[12] { r.subcomp, r.hfcomp, r.hfsoftclip, r.compressor, r.subcompLeft, r.subcompRight,
                             r.hfcompLeft, r.hfcompRight, r.hfsoftclipLeft, r.hfsoftclipRight, r.compressorLeft, r.compressorRight };
    // The absolute value is stored, so a reduction handed in as -3 or as 3 reads the same.
    for (size_t i = 0; i < 12; ++i)
        reductions[i].store (std::abs (values[i]), std::memory_order_relaxed);
}

gui::MeteringTaps Metering::makeTaps() const
{
    gui::MeteringTaps t;
    // A factory: each call returns a lambda bound to one index, so reduction (4) always reads the
    // subcomp left slot.
    auto reduction = [this] (size_t i) { return [this, i] { return reductions[i].load (std::memory_order_relaxed); }; };
    // Same pattern for stage peaks, reading through stagePeak, so each tap stays bound to one
    // StageTap.
    auto stage = [this] (StageTap tap) { return [this, tap] { return stagePeak (tap); }; };

    t.inputVu = [this] { return inputVu.load (std::memory_order_relaxed); };
    t.outputVu = [this] { return outputVu.load (std::memory_order_relaxed); };
    t.inputPeakDb = [this] (int ch) { return inputPeak (ch); };
    t.outputPeakDb = [this] (int ch) { return outputPeak (ch); };
    t.correlation = [this] { return correlation.load (std::memory_order_relaxed); };
    t.subcompGr = reduction (0);
    t.hfcompGr = reduction (1);
    t.hfsoftclipGr = reduction (2);
    t.compressorGr = reduction (3);
    t.subcompGrLeft = reduction (4);
    t.subcompGrRight = reduction (5);
    t.hfcompGrLeft = reduction (6);
    t.hfcompGrRight = reduction (7);
    t.hfsoftclipGrLeft = reduction (8);
    t.hfsoftclipGrRight = reduction (9);
    t.compressorGrLeft = reduction (10);
    t.compressorGrRight = reduction (11);
    t.inputEnabled = [this] { return inputEnabled.load (std::memory_order_relaxed); };
    t.inputtransformerPeakDb = stage (inputTransformer);
    t.filterPeakDb = stage (filter);
    t.subcompPeakDb = stage (subcomp);
    t.hfcompPeakDb = stage (hfcomp);
    t.hfsoftclipPeakDb = stage (hfsoftclip);
    t.compressorPeakDb = stage (compressor);
    t.eqPeakDb = stage (eq);
    t.widthPeakDb = stage (width);
    t.outputtransformerPeakDb = stage (outputTransformer);
    return t;
}

} // namespace velmar
