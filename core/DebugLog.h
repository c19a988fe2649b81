// A support log that stays off unless "debug.conf" switches it on. One file per
// host process, shared by every instance; written from the message thread only,
// so the audio thread never waits for the disk.
#pragma once

#include <juce_core/juce_core.h>

namespace velmar
{

class DebugLog
{
public:
    struct Locations
    {
        juce::File configFolder; // the configuration folder, or an empty File when there is none
        juce::File dataFolder;   // user application data / "Velmar"
    };

    // The process-wide log, created on first use from the real folders.
    static DebugLog& get();

    // The configuration folder (resources / "configs", else data folder / "configs")
    // and the user data folder, as the process-wide log uses them.
    static Locations defaultLocations();

    // Decides once whether logging is on and, if so, starts a new file in
    // data folder / "debug". Separate instances are for tests.
    explicit DebugLog (const Locations& where);
    ~DebugLog();

    bool isEnabled() const noexcept { return enabled; }
    // The log file; empty when disabled.
    juce::File getFile() const { return file; }

    void startup (const juce::String& message);
    void error (const juce::String& message);
    void gui (const juce::String& name, const juce::String& valueText);
    void param (const juce::String& parameterID, float value);

    // Local wall-clock time as "2026-12-11 14:44:18.007".
    static juce::String timestamp (const juce::Time& time);

private:
    bool canWrite() const;
    // Appends one line (CR LF) unless disabled or off the message thread.
    void write (const juce::String& line);

    bool enabled = false;
    juce::File file;
    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE (DebugLog)
};

} // namespace velmar
