/*
 * Writes a plain-text support log that stays off unless a "debug.conf" switch turns it on. The
 * constructor reads the switch once. It then creates one file under data folder / "debug", named
 * from the process id and the start time in milliseconds, and writes a header. The four public
 * loggers stamp each line with local time and a tag. Every write passes through canWrite, so only
 * the message thread reaches the disk, and write appends under a lock. get builds one shared
 * instance from defaultLocations on first call.
 */
#include "DebugLog.h"

#include "../presets/PresetFiles.h"

#include <juce_events/juce_events.h>

#if JUCE_WINDOWS
 #include <process.h>
#else
 #include <unistd.h>
#endif

namespace velmar
{
namespace
{
juce::int64 processId()
{
#if JUCE_WINDOWS
    return static_cast<juce::int64> (_getpid());
#else
    return static_cast<juce::int64> (getpid());
#endif
}

// Trimmed, lower-case text of a switch file; empty when it is missing or unreadable.
juce::String readSwitchText (const juce::File& switchFile)
{
    // Lower-casing makes the match case-insensitive, so "ENABLED=True" counts as "enabled=true".
    return switchFile.existsAsFile() ? switchFile.loadFileAsString().trim().toLowerCase() : juce::String();
}

bool decideEnabled (const DebugLog::Locations& where)
{
    // The configuration folder ships with the plug-in and has the last word when it says anything.
    if (where.configFolder.isDirectory())
    {
        const auto text = readSwitchText (where.configFolder.getChildFile ("debug.conf"));
        // Tested before "enabled=false", so a file holding both turns logging on.
        if (text.contains ("enabled=true"))
            return true;
        if (text.contains ("enabled=false"))
            return false;
    }
    // Reached when there is no configuration folder, or when its file is missing or names neither
    // value; only an explicit "enabled=true" here turns logging on.
    return readSwitchText (where.dataFolder.getChildFile ("debug.conf")).contains ("enabled=true");
}
} // namespace

DebugLog& DebugLog::get()
{
    // A function-local static, so it is built on the first call and destroyed at program exit,
    // when the destructor attempts the shutdown line.
    static DebugLog instance (defaultLocations());
    return instance;
}

DebugLog::Locations DebugLog::defaultLocations()
{
    Locations where;
    where.dataFolder = presets::velmarDataFolder();
    // The resources folder is tried first. When neither candidate is a directory, configFolder
    // stays an empty File, and decideEnabled's isDirectory test skips it.
    for (const auto& candidate : { presets::resourcesFolder().getChildFile ("configs"), where.dataFolder.getChildFile ("configs") })
        if (candidate.isDirectory())
        {
            where.configFolder = candidate;
            break;
        }
    return where;
}

// enabled is fixed here for the object's life; a disabled log creates no folder or file, and
// getFile returns an empty File.
DebugLog::DebugLog (const Locations& where) : enabled (decideEnabled (where))
{
    if (! enabled)
        return;

    const auto folder = where.dataFolder.getChildFile ("debug");
    folder.createDirectory();
    file = folder.getChildFile ("instance_" + juce::String (processId()) + "_" + juce::String (juce::Time::currentTimeMillis()) + ".txt");
    file.create();

    // These header lines go through write, so they are dropped unless construction happens on the
    // message thread while a MessageManager exists.
    write ("=== Velmar debug log ===");
    write ("bootTime=" + timestamp (juce::Time::getCurrentTime()));
    write ("pid=" + juce::String (processId()));
}

DebugLog::~DebugLog()
{
    if (enabled)
        write ("=== shutdown ===");
}

juce::String DebugLog::timestamp (const juce::Time& time)
{
    // Milliseconds are zero-padded to three digits, so 7 ms prints as ".007".
    return time.formatted ("%Y-%m-%d %H:%M:%S.") + juce::String (time.getMilliseconds()).paddedLeft ('0', 3);
}

void DebugLog::startup (const juce::String& message)
{
    // Testing canWrite first skips formatting the timestamp off the message thread; write tests it
    // again.
    if (canWrite())
        write (timestamp (juce::Time::getCurrentTime()) + " [startup] " + message);
}

void DebugLog::error (const juce::String& message)
{
    if (canWrite())
        write (timestamp (juce::Time::getCurrentTime()) + " [ERROR]   " + message);
}

void DebugLog::gui (const juce::String& name, const juce::String& valueText)
{
    if (canWrite())
        write (timestamp (juce::Time::getCurrentTime()) + " [gui]     " + name + "=" + valueText);
}

void DebugLog::param (const juce::String& parameterID, float value)
{
    if (canWrite())
        write (timestamp (juce::Time::getCurrentTime()) + " [param]   " + parameterID + "=" + juce::String (value, 4));
}

bool DebugLog::canWrite() const
{
    if (! enabled)
        return false;
    // The WithoutCreating variant never brings a MessageManager into being, so logging before it
    // exists, or after it is gone, writes nothing.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    return messageManager != nullptr && messageManager->isThisTheMessageThread();
}

void DebugLog::write (const juce::String& line)
{
    if (! canWrite())
        return;

    // One open-append-close per line: a crash loses at most the line being written.
    const juce::ScopedLock guard (lock);
    // The "\r\n" argument turns the appended "\n" into CR LF; the two false flags write plain text
    // with no Unicode header bytes.
    file.appendText (line + "\n", false, false, "\r\n");
}

} // namespace velmar
