// The 27 meter readings the editor polls; each reads one published value.
#pragma once

#include <functional>

namespace velmar::gui
{

// Any member may be left empty. The editor checks each one before calling it, and a meter with an
// empty tap gets no source and is not updated.
struct MeteringTaps
{
    std::function<float()> inputVu;
    std::function<float()> outputVu;
    // Takes a channel index. The editor passes 0 for the left lamps and 1 for the right ones, and
    // its clip lamps read channel 0 only.
    std::function<float (int channel)> inputPeakDb;
    std::function<float (int channel)> outputPeakDb;
    std::function<float()> correlation;
    std::function<float()> subcompGr;
    std::function<float()> hfcompGr;
    std::function<float()> hfsoftclipGr;
    std::function<float()> compressorGr;
    std::function<float()> subcompGrLeft;
    std::function<float()> subcompGrRight;
    std::function<float()> hfcompGrLeft;
    std::function<float()> hfcompGrRight;
    std::function<float()> hfsoftclipGrLeft;
    std::function<float()> hfsoftclipGrRight;
    std::function<float()> compressorGrLeft;
    std::function<float()> compressorGrRight;
    // The editor treats this as whether the unit is on: false darkens every clip lamp and dims the
    // enable lamps. An empty function counts as on.
    std::function<bool()> inputEnabled;
    // The nine per-stage peaks in dB. The editor reads each one through its stage's enable switch,
    // so a disabled stage shows -120.
    std::function<float()> inputtransformerPeakDb;
    std::function<float()> filterPeakDb;
    std::function<float()> subcompPeakDb;
    std::function<float()> hfcompPeakDb;
    std::function<float()> hfsoftclipPeakDb;
    std::function<float()> compressorPeakDb;
    std::function<float()> eqPeakDb;
    std::function<float()> widthPeakDb;
    std::function<float()> outputtransformerPeakDb;
};

} // namespace velmar::gui
