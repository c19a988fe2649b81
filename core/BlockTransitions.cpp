// The block's edges: requests, timeline, oversampling rebuilds and the master
// switch at the start; the transition gain, dips, crossfades and the startup
// limiter at the end.
#include "VelmarProcessor.h"

namespace velmar
{

//==============================================================================
template <typename T>
void VelmarProcessor::beginBlock (const juce::AudioBuffer<T>& buffer, int numChannels)
{
    auto& t = transitions;
    const int n = buffer.getNumSamples();

    // The input peak is taken here, before processing overwrites the buffer, because finishBlock's
    // startup limiter compares the output peak against it.
    if (t.startupActive)
    {
        double peak = 0.0;
        for (int ch = 0; ch < numChannels; ++ch)
            peak = std::max (peak, (double) buffer.getMagnitude (ch, 0, n));
        t.startupInputPeak = peak;
    }

    // During warm-up the atomic flags are not exchanged, so requests stay set and take effect on
    // the first block after it.
    if (! warmingUp)
    {
        // exchange(false) reads and clears a request in one atomic step, so each request is acted
        // on once; a repeat restarts the dip from its full fade-out.
        if (t.loadFadeRequested.exchange (false))
        {
            t.loadFadeActive = true;
            t.loadFadeCounter = 0;
            t.loadFadeOutLeft = t.loadFadeOutLength;
        }
        if (t.recallFadeRequested.exchange (false))
        {
            t.recallFadeActive = true;
            t.recallFadeCounter = 0;
            // A recall fades out over at most 8 samples: with a load fade-out of 64 it uses 8,
            // with 5 it uses 5.
            t.recallFadeOutLength = std::min (8, t.loadFadeOutLength);
            t.recallFadeOutLeft = t.recallFadeOutLength;
        }

        pollTimeline();

        if (oversamplersReady)
        {
            const int requested = osRequested.load();
            // Because && short-circuits, a rebuild flag raised while a transition is running is
            // not consumed and waits until the state returns to idle.
            if (requested >= 1 && requested <= 4 && t.state == Transitions::idle
                && (t.oversamplingRebuildRequested.exchange (false) || requested != osOrder))
            {
                t.pendingOsOrder = requested;
                t.state = Transitions::fadingOut;
                t.counter = 0;
            }
            // The swap happens once the fade-out has reached silence: the pending order's
            // resamplers are cleared and the stages rebuilt, then the state moves to holding.
            if (t.state == Transitions::silent)
            {
                t.holdCountdown = 0;
                if (t.pendingOsOrder >= 1 && t.pendingOsOrder <= 4)
                {
                    floatOversamplers[(size_t) t.pendingOsOrder - 1]->reset();
                    doubleOversamplers[(size_t) t.pendingOsOrder - 1]->reset();
                    prepareStages (t.pendingOsOrder);
                    t.holdCountdown = t.oversamplingHold;
                }
                // -1 marks that no order is pending; rail and circuit changes are only flagged
                // ready here, and a circuit change stretches the hold to at least circuitHold.
                t.pendingOsOrder = -1;
                if (t.railChangeRequested)
                {
                    t.railChangeRequested = false;
                    t.railChangeReady = true;
                }
                if (t.circuitChangeRequested)
                {
                    t.circuitChangeRequested = false;
                    t.circuitChangeReady = true;
                    t.holdCountdown = std::max (t.holdCountdown, t.circuitHold);
                }
                t.state = Transitions::holding;
            }
        }
    }

    latencySamples = computeLatency();

    // Master switch: fade the current path out, swap, fade the other in.
    const bool requested = ParameterValues::isOn (values.inputEnable);
    // Fade states: 0 none, 1 fading the current path out, 2 fading the new one in; processingOn
    // flips only when a fade-out ends.
    if (requested != processingOn)
    {
        if (t.enableFadeState == 0)
        {
            t.enableFadeState = 1;
            t.enableFadeCounter = 0;
        }
        else if (t.enableFadeState == 2)
        {
            t.enableFadeState = 1;
            // Reversing mid-fade mirrors the counter so the gain is continuous: length 100, fading
            // in at 30 (gain 0.3) becomes fading out at 70 (gain 1 − 0.7 = 0.3).
            t.enableFadeCounter = t.enableFadeLength - t.enableFadeCounter;
        }
    }
    else if (t.enableFadeState == 1)
    {
        // The switch went back to the running state during a fade-out, so the fade turns round
        // into a fade-in from the same gain.
        t.enableFadeState = 2;
        t.enableFadeCounter = t.enableFadeLength - t.enableFadeCounter;
    }
    metering.setInputEnabled (processingOn);

    // With processing off, a running transition is finished at once: the same rebuild and ready
    // flags as the silent branch, with no fade and no hold.
    if (! processingOn && t.state != Transitions::idle && ! warmingUp && oversamplersReady)
    {
        if (t.pendingOsOrder >= 1 && t.pendingOsOrder <= 4)
        {
            floatOversamplers[(size_t) t.pendingOsOrder - 1]->reset();
            doubleOversamplers[(size_t) t.pendingOsOrder - 1]->reset();
            prepareStages (t.pendingOsOrder);
        }
        t.pendingOsOrder = -1;
        if (t.railChangeRequested)
            t.railChangeReady = true;
        if (t.circuitChangeRequested)
            t.circuitChangeReady = true;
        t.railChangeRequested = t.circuitChangeRequested = false;
        t.state = Transitions::idle;
        t.holdCountdown = 0;
    }

    // Latency is handed on only when it changes and never during warm-up.
    if (latencySamples != publishedLatency && ! warmingUp)
    {
        publishedLatency = latencySamples;
        pendingLatency = latencySamples;
    }
}

void VelmarProcessor::pollTimeline()
{
    auto& t = transitions;
    auto* head = getPlayHead();
    if (head == nullptr)
        return;
    const auto position = head->getPosition();
    if (! position.hasValue())
        return;
    const auto samples = position->getTimeInSamples();
    if (! samples.hasValue())
        return;

    const juce::int64 now = *samples;
    // A jump is a position more than one block away from where the last block should have ended:
    // last 1000, length 512, expected 1512; arriving at 2100 is 588 off, so a fade-in from silence
    // starts.
    if (t.lastTimelinePosition >= 0 && std::abs (now - (t.lastTimelinePosition + t.lastBlockLength)) > t.lastBlockLength)
    {
        t.dropoutFadeActive = true;
        t.dropoutFadeCounter = 0;
    }
    t.lastTimelinePosition = now;
    t.lastBlockLength = currentBlockLength;
}

//==============================================================================
template <typename T>
void VelmarProcessor::finishBlock (juce::AudioBuffer<T>& buffer, int numChannels, bool processedThisBlock)
{
    auto& t = transitions;
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();

    // Multiplies sample i of the first upTo channels by g.
    auto scaleSample = [&] (int i, double g, int upTo) {
        for (int ch = 0; ch < upTo; ++ch)
        {
            T* data = buffer.getWritePointer (ch);
            data[i] = static_cast<T> (data[i] * g);
        }
    };

    if (processedThisBlock)
    {
        // The transition gain touches only the processed channels, and the output is metered
        // before the dropout, dip and enable fades below.
        if (t.transitionActive() && ! warmingUp)
            for (int i = 0; i < n; ++i)
                scaleSample (i, t.nextTransitionGain(), numChannels);
        metering.meterOutput (buffer, 0, n, numChannels, true);
    }

    if (t.dropoutFadeActive)
        for (int i = 0; i < n && t.dropoutFadeCounter < t.dropoutFadeLength; ++i)
        {
            // Ramps linearly from 0 towards 1 across all buffer channels; samples after the ramp
            // ends are left as they are.
            scaleSample (i, (double) t.dropoutFadeCounter / t.dropoutFadeLength, channels);
            if (++t.dropoutFadeCounter >= t.dropoutFadeLength)
                t.dropoutFadeActive = false;
        }

    // State loads and preset recalls: dip out, then fade back in.
    auto applyDip = [&] (bool& active, int& outLeft, int outLength, int& inCounter, int inLength) {
        double g = 1.0;
        for (int i = 0; active && i < n; ++i)
        {
            // The dip runs until nextDipGain reports it has finished; from that sample on nothing
            // is scaled and the dip is cleared.
            if (! Transitions::nextDipGain (outLeft, outLength, inCounter, inLength, g))
                active = false;
            else
                scaleSample (i, g, channels);
        }
    };
    applyDip (t.loadFadeActive, t.loadFadeOutLeft, t.loadFadeOutLength, t.loadFadeCounter, t.loadFadeInLength);
    // A recall fade-out length below 1 falls back to the load fade-out length.
    applyDip (t.recallFadeActive, t.recallFadeOutLeft, t.recallFadeOutLength >= 1 ? t.recallFadeOutLength : t.loadFadeOutLength,
              t.recallFadeCounter, t.recallFadeInLength);

    if (t.enableFadeState != 0)
        for (int i = 0; i < n; ++i)
        {
            const double c = (double) t.enableFadeCounter / t.enableFadeLength;
            scaleSample (i, t.enableFadeState == 1 ? 1.0 - c : c, channels);
            if (++t.enableFadeCounter >= t.enableFadeLength)
            {
                t.enableFadeCounter = 0;
                if (t.enableFadeState == 1)
                {
                    // The flip lands at the bottom of the fade-out, when the gain has reached 0.
                    processingOn = ! processingOn;
                    // Coming back on: what the resamplers held from before is stale.
                    if (processingOn && oversamplersReady && osOrder >= 1 && osOrder <= 4)
                    {
                        floatOversamplers[(size_t) osOrder - 1]->reset();
                        doubleOversamplers[(size_t) osOrder - 1]->reset();
                        inputCircuit.reset();
                    }
                    t.enableFadeState = 2;
                    // The rest of this block came from the old path, so it is silenced; the
                    // fade-in starts from counter 0 in the next block.
                    for (int ch = 0; ch < channels; ++ch)
                        buffer.clear (ch, i + 1, n - i - 1);
                    break;
                }
                t.enableFadeState = 0;
                break;
            }
        }

    if (t.startupActive && ParameterValues::isOn (values.inputEnable) && ! warmingUp)
    {
        double outPeak = 0.0;
        for (int ch = 0; ch < numChannels; ++ch)
            outPeak = std::max (outPeak, (double) buffer.getMagnitude (ch, 0, n));

        double w = 1.0;
        // For the first startupWindow samples of input, output louder than the input is pulled
        // back to the input peak: input 0.5 and output 1.0 give w = 0.5, applied at once, then
        // released by startupRelease of the gap per sample.
        if (t.startupCounter < t.startupWindow && outPeak > t.startupInputPeak && t.startupInputPeak > 1.0e-6)
            w = t.startupInputPeak / outPeak;
        if (t.startupGain > w)
            t.startupGain = w;

        const bool windowDone = t.startupCounter >= t.startupWindow;
        for (int i = 0; i < n; ++i)
        {
            if (w > t.startupGain)
                t.startupGain += (w - t.startupGain) * t.startupRelease;
            if (t.startupGain < 1.0)
                scaleSample (i, t.startupGain, numChannels);
        }
        // The window advances only while the input peak is above 0.001, so silence does not use it
        // up.
        if (t.startupInputPeak > 0.001)
            t.startupCounter += n;
        // windowDone was read before this block's count was added, so the limiter ends at least
        // one block after the window closes, and only once the gain is back above 0.995.
        if (windowDone && t.startupGain > 0.995)
            t.startupActive = false;
    }

    // Unprocessed blocks are metered after every fade has been applied.
    if (! processedThisBlock)
        metering.meterOutput (buffer, 0, n, numChannels, false);
    metering.measureCorrelation (buffer, 0, n, numChannels);
}

// The templates are defined in this file, so both sample types are instantiated here for the
// callers.
template void VelmarProcessor::beginBlock<float> (const juce::AudioBuffer<float>&, int);
template void VelmarProcessor::beginBlock<double> (const juce::AudioBuffer<double>&, int);
template void VelmarProcessor::finishBlock<float> (juce::AudioBuffer<float>&, int, bool);
template void VelmarProcessor::finishBlock<double> (juce::AudioBuffer<double>&, int, bool);

} // namespace velmar
