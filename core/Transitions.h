// The fades that keep every discontinuous change inaudible: oversampling,
// circuit and rail changes (fade out, rebuild in silence, hold, fade in), the
// master switch crossfade, state-load and preset-recall dips, the fade-in after
// a timeline jump, and the startup limiter that keeps the first moments of
// output from exceeding the input.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace velmar
{

struct Transitions
{
    enum State { idle = 0, fadingOut = 1, silent = 2, holding = 3, fadingIn = 4 };
    enum class Kind { circuit, rail };

    // Lengths in host-rate samples.
    int transitionFadeOut = 1, transitionFadeIn = 1, oversamplingHold = 1, circuitHold = 1;
    int enableFadeLength = 1, dropoutFadeLength = 1, loadFadeOutLength = 1, loadFadeInLength = 1;
    int recallFadeInLength = 1, startupWindow = 0;
    double startupRelease = 1.0;

    int state = idle, counter = 0, holdCountdown = 0, pendingOsOrder = -1;
    bool railChangeRequested = false, railChangeReady = false;
    bool circuitChangeRequested = false, circuitChangeReady = false;

    int enableFadeState = 0, enableFadeCounter = 0;

    std::atomic<bool> loadFadeRequested { false }, recallFadeRequested { false };
    // A state load asks for the oversampling to be rebuilt even at an unchanged factor.
    std::atomic<bool> oversamplingRebuildRequested { false };
    bool loadFadeActive = false, recallFadeActive = false;
    int loadFadeCounter = 0, loadFadeOutLeft = 0;
    int recallFadeCounter = 0, recallFadeOutLeft = 0, recallFadeOutLength = 1;

    juce::int64 lastTimelinePosition = -1;
    int lastBlockLength = 0;
    bool dropoutFadeActive = false;
    int dropoutFadeCounter = 0;

    bool startupActive = true;
    int startupCounter = 0;
    double startupGain = 1.0, startupInputPeak = 0.0;

    static int atLeastOne (double fs, double seconds) { return std::max (1, juce::roundToInt (fs * seconds)); }

    void prepare (double fs)
    {
        transitionFadeOut = atLeastOne (fs, 0.0025);
        transitionFadeIn = atLeastOne (fs, 0.0025);
        oversamplingHold = atLeastOne (fs, 0.0025);
        circuitHold = atLeastOne (fs, 0.025);
        enableFadeLength = atLeastOne (fs, 0.005);
        dropoutFadeLength = atLeastOne (fs, 0.005);
        loadFadeOutLength = atLeastOne (fs, 0.0015);
        loadFadeInLength = atLeastOne (fs, 0.3);
        recallFadeOutLength = std::min (8, loadFadeOutLength);
        recallFadeInLength = atLeastOne (fs, 0.04);
        startupWindow = juce::roundToInt (0.3 * fs);
        startupRelease = 1.0 - std::exp (-1.0 / (0.05 * fs));
    }

    // prepareToPlay starts from a clean slate: no fade, no request in flight.
    void resetAll()
    {
        state = idle;
        counter = holdCountdown = 0;
        pendingOsOrder = -1;
        railChangeRequested = railChangeReady = circuitChangeRequested = circuitChangeReady = false;
        enableFadeState = enableFadeCounter = 0;
        loadFadeRequested = false;
        recallFadeRequested = false;
        oversamplingRebuildRequested = false;
        loadFadeActive = recallFadeActive = dropoutFadeActive = false;
        loadFadeCounter = loadFadeOutLeft = recallFadeCounter = recallFadeOutLeft = dropoutFadeCounter = 0;
        lastTimelinePosition = -1;
        lastBlockLength = 0;
    }

    void armStartupLimiter()
    {
        startupActive = true;
        startupCounter = 0;
        startupGain = 1.0;
    }

    // A circuit or rail change waits for silence; the first request starts the fade.
    void request (Kind kind)
    {
        bool& requested = kind == Kind::circuit ? circuitChangeRequested : railChangeRequested;
        if (requested)
            return;
        requested = true;
        if (state == idle)
        {
            state = fadingOut;
            counter = 0;
        }
    }

    // Consumes the ready flag of a kind: true once its change may be applied.
    bool takeReady (Kind kind)
    {
        bool& ready = kind == Kind::circuit ? circuitChangeReady : railChangeReady;
        const bool was = ready;
        ready = false;
        return was;
    }

    bool isPending (Kind kind) const { return kind == Kind::circuit ? circuitChangeRequested : railChangeRequested; }

    // Gain of the processed signal for the next host sample.
    double nextTransitionGain()
    {
        switch (state)
        {
            case fadingOut:
            {
                const double x = std::min ((double) counter / transitionFadeOut, 1.0);
                const double g = (1.0 + std::cos (x * juce::MathConstants<double>::pi)) * 0.5;
                if (++counter >= transitionFadeOut)
                    state = silent;
                return g;
            }
            case silent:
                return 0.0;
            case holding:
                if (holdCountdown < 1 || --holdCountdown == 0)
                {
                    state = fadingIn;
                    counter = 0;
                }
                return 0.0;
            case fadingIn:
            {
                const double x = std::min ((double) counter / transitionFadeIn, 1.0);
                const double g = (1.0 - std::cos (x * juce::MathConstants<double>::pi)) * 0.5;
                if (++counter >= transitionFadeIn)
                    state = idle;
                return g;
            }
            default:
                return 1.0;
        }
    }

    bool transitionActive() const { return state != idle; }

    // Dip-and-return used by state loads and preset recalls: a raised-cosine
    // fade-out of what was playing, then a linear fade-in. Returns false when done.
    static bool nextDipGain (int& outLeft, int outLength, int& inCounter, int inLength, double& gain)
    {
        if (inCounter >= inLength)
            return false;
        if (outLeft >= 1)
        {
            gain = (1.0 - std::cos ((double) outLeft / std::max (1, outLength) * juce::MathConstants<double>::pi)) * 0.5;
            --outLeft;
        }
        else
        {
            gain = (double) inCounter / inLength;
            ++inCounter;
        }
        return true;
    }
};

} // namespace velmar
