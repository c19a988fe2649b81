// The debug log: the switch file, the file and its line formats, message-thread
// only writes, and two processors sharing one file.
#include "core/DebugLog.h"
#include "core/VelmarProcessor.h"
#include "presets/PresetFiles.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <thread>

namespace
{
using velmar::DebugLog;

// Regex for the timestamp that starts every message line: a four-digit year, two-digit date and
// time fields, and exactly three millisecond digits after a dot. Tests put it in front of each
// message pattern.
const char* const kTimestamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})";

// Owns a uniquely named temporary folder for one test. It creates the folder on construction and
// deletes it with all its contents on destruction, so no test sees another test's switch or log
// files.
struct ScratchFolder
{
    ScratchFolder() { folder.createDirectory(); }
    ~ScratchFolder() { folder.deleteRecursively(); }

    juce::File folder { velmar::test::uniqueTempFolder ("velmar-debuglog") };
};

class DebugLogTest : public ::testing::Test
{
protected:
    // An empty juce::File in place of the configuration folder stands for having no configuration
    // folder, which leaves only the data folder.
    DebugLog::Locations locations (bool withConfigFolder) const
    {
        return { withConfigFolder ? configFolder : juce::File(), dataFolder };
    }

    // Creates the folder first, then writes the text as that folder's debug.conf switch file.
    void writeSwitch (const juce::File& folder, const char* text) const
    {
        folder.createDirectory();
        folder.getChildFile ("debug.conf").replaceWithText (text);
    }

    // Declared before the two paths because members initialise in declaration order, and both
    // paths are built from scratch.folder.
    ScratchFolder scratch;
    juce::File configFolder = scratch.folder.getChildFile ("configs");
    juce::File dataFolder = scratch.folder.getChildFile ("Velmar");
};

// The file's lines without their CR LF; fails the test on a bare line feed.
juce::StringArray linesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto text = bytes.toString();
    // Drops every CR LF pair; any CR or LF left over means a line ended with a lone CR or a lone
    // LF.
    EXPECT_FALSE (text.replace ("\r\n", "").containsAnyOf ("\r\n")) << "every line ends with CR LF";
    EXPECT_TRUE (text.isEmpty() || text.endsWith ("\r\n"));
    // Cutting at the last CR LF removes the final terminator, so no empty last token appears. The
    // CR left on each token is then trimmed: "a\r\nb\r\n" becomes "a\r\nb", then ["a\r", "b"],
    // then ["a", "b"].
    auto lines = juce::StringArray::fromTokens (text.upToLastOccurrenceOf ("\r\n", false, false), "\n", "");
    for (auto& line : lines)
        line = line.trimCharactersAtEnd ("\r");
    return lines;
}

// The change applies to this process and to children started after it. On Windows a null value is
// passed as an empty string, and _putenv_s removes the variable when given an empty value.
void setEnvironment (const char* name, const char* value)
{
#if JUCE_WINDOWS
    _putenv_s (name, value != nullptr ? value : "");
#else
    if (value != nullptr)
        setenv (name, value, 1);
    else
        unsetenv (name);
#endif
}

bool matches (const juce::String& line, const std::string& pattern)
{
    // regex_match must match the whole line, not a part of it, so patterns need no anchors.
    return std::regex_match (line.toStdString(), std::regex (pattern));
}
} // namespace

TEST_F (DebugLogTest, TheSwitchFileDecides)
{
    struct Case
    {
        const char* what;
        const char* config;  // nullptr: no debug.conf in the configuration folder
        const char* appData; // nullptr: no debug.conf in the data folder
        bool expected;
    };
    // The table shows the rules: an explicit enabled= value in the configuration folder wins, the
    // data folder decides when the configuration file has no such key, case and surrounding blanks
    // are ignored, and any other text means off.
    const Case cases[] {
        { "no switch anywhere", nullptr, nullptr, false },
        { "capitals, blanks and a line break", nullptr, "  ENABLED=TRUE \r\n", true },
        { "configuration folder says false", "enabled=false", "enabled=true", false },
        { "configuration folder says true", "enabled=true", "enabled=false", true },
        { "configuration folder says nothing", "verbose", "Enabled=True", true },
        { "data folder says false", nullptr, "enabled=false", false },
        { "some other text", nullptr, "yes please", false },
    };

    for (auto& c : cases)
    {
        // Each case starts with no folders, so a switch file left by the previous case cannot
        // decide this one.
        configFolder.deleteRecursively();
        dataFolder.deleteRecursively();
        if (c.config != nullptr)
            writeSwitch (configFolder, c.config);
        if (c.appData != nullptr)
            writeSwitch (dataFolder, c.appData);

        // Built fresh for each case so that it reads the switch files just written.
        const DebugLog log (locations (true));
        EXPECT_EQ (log.isEnabled(), c.expected) << c.what;
        // A disabled log creates neither its file nor the debug subfolder.
        EXPECT_EQ (log.getFile().existsAsFile(), c.expected) << c.what;
        EXPECT_EQ (dataFolder.getChildFile ("debug").isDirectory(), c.expected) << c.what;
    }

    // Without a configuration folder only the data folder counts.
    configFolder.deleteRecursively();
    writeSwitch (dataFolder, "enabled=true");
    EXPECT_TRUE (DebugLog (locations (false)).isEnabled());
}

TEST_F (DebugLogTest, TheFileHasItsNameHeaderAndTheFourLineFormats)
{
    writeSwitch (dataFolder, "enabled=true");
    juce::File file;
    {
        DebugLog log (locations (false));
        file = log.getFile();
        log.startup ("VelmarProcessor constructed (instance=42)");
        log.error ("bad file");
        log.gui ("Input Gain", "+3.0 dB");
        log.param ("eq-hi-gain", 0.7f);
        log.param ("output-oversampling", 2.0f);
    }

    EXPECT_EQ (file.getParentDirectory(), dataFolder.getChildFile ("debug"));
    // Name pattern: "instance_", the process id, an underscore, and a thirteen-digit number.
    EXPECT_TRUE (matches (file.getFileName(), R"(instance_\d+_\d{13}\.txt)")) << file.getFileName();

    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    ASSERT_GT (bytes.getSize(), 3u);
    // 0xef is the first byte of a UTF-8 byte-order mark.
    EXPECT_NE (static_cast<unsigned char> (bytes[0]), 0xef) << "no byte-order mark";

    const auto lines = linesOf (file);
    // Nine lines: three header lines, the five messages, and the shutdown line.
    ASSERT_EQ (lines.size(), 9) << lines.joinIntoString ("|");
    const std::string t (kTimestamp);
    EXPECT_EQ (lines[0], "=== Velmar debug log ===");
    EXPECT_TRUE (matches (lines[1], "bootTime=" + t)) << lines[1];
    EXPECT_TRUE (matches (lines[2], R"(pid=\d+)")) << lines[2];
    EXPECT_TRUE (file.getFileName().startsWith ("instance_" + lines[2].fromFirstOccurrenceOf ("=", false, false) + "_"));
    EXPECT_TRUE (matches (lines[3], t + R"( \[startup\] VelmarProcessor constructed \(instance=42\))")) << lines[3];
    // Each tag is padded so messages line up in one column: "[ERROR]" and "[param]" get three
    // spaces, "[gui]" gets five. Parameter values print with four decimals, so 0.7f becomes 0.7000
    // and 2.0f becomes 2.0000.
    EXPECT_TRUE (matches (lines[4], t + R"( \[ERROR\]   bad file)")) << lines[4];
    EXPECT_TRUE (matches (lines[5], t + R"( \[gui\]     Input Gain=\+3\.0 dB)")) << lines[5];
    EXPECT_TRUE (matches (lines[6], t + R"( \[param\]   eq-hi-gain=0\.7000)")) << lines[6];
    EXPECT_TRUE (matches (lines[7], t + R"( \[param\]   output-oversampling=2\.0000)")) << lines[7];
    EXPECT_EQ (lines[8], "=== shutdown ===");
}

TEST (DebugLogTimestamp, MillisecondsArePaddedToThreeDigits)
{
    // juce::Time counts months from zero, so 11 prints as 12. The 7 milliseconds print as "007".
    // The final true means local time.
    const juce::Time time (2026, 11, 11, 14, 44, 18, 7, true);
    EXPECT_EQ (DebugLog::timestamp (time), "2026-12-11 14:44:18.007");
}

TEST_F (DebugLogTest, AWorkerThreadWritesNothing)
{
    writeSwitch (dataFolder, "enabled=true");
    DebugLog log (locations (false));
    // The header is written at construction, so its size is the baseline for the comparison.
    const auto headerSize = log.getFile().getSize();

    std::thread worker ([&log] {
        log.startup ("from a worker");
        log.param ("eq-hi-gain", 1.0f);
    });
    // Joined before measuring, so both worker calls have finished and had their chance to write.
    worker.join();

    EXPECT_EQ (log.getFile().getSize(), headerSize);
    log.startup ("from the message thread");
    EXPECT_GT (log.getFile().getSize(), headerSize);
}

// Runs in a child process of the next test, so that the process-wide log is
// created afresh with the switch on.
TEST (DebugLogChild, TwoProcessorsLog)
{
    // Without the variable the test is skipped, so a normal run never turns on the process-wide
    // log.
    if (std::getenv ("VELMAR_DEBUG_LOG_CHILD") == nullptr)
        GTEST_SKIP() << "runs only as the child of DebugLogProcess.TwoProcessorsWriteWholeLinesIntoOneFile";

    ASSERT_TRUE (DebugLog::get().isEnabled());
    velmar::VelmarProcessor first, second;
    first.prepareToPlay (44100.0, 256);
    second.prepareToPlay (48000.0, 512);
    first.setCurrentProgram (1);
    second.setCurrentProgram (2);
}

TEST (DebugLogProcess, TwoProcessorsWriteWholeLinesIntoOneFile)
{
    ScratchFolder scratch;
    scratch.folder.getChildFile ("Velmar").createDirectory();
    scratch.folder.getChildFile ("Velmar/debug.conf").replaceWithText ("enabled=true");

    // The child inherits these; its data folder is ours.
    setEnvironment ("VELMAR_TEST_DATA_FOLDER", scratch.folder.getFullPathName().toRawUTF8());
    setEnvironment ("VELMAR_DEBUG_LOG_CHILD", "1");
    juce::ChildProcess child;
    // Starts this same test executable, filtered to the child test only.
    const bool started = child.start (juce::StringArray { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                                          "--gtest_filter=DebugLogChild.*" });
    // The child already has its copy of the environment; removing the variables here keeps them
    // from reaching later tests in this process.
    setEnvironment ("VELMAR_TEST_DATA_FOLDER", nullptr);
    setEnvironment ("VELMAR_DEBUG_LOG_CHILD", nullptr);
    ASSERT_TRUE (started);
    const auto output = child.readAllProcessOutput();
    // Waits at most 120000 ms, which is two minutes.
    ASSERT_TRUE (child.waitForProcessToFinish (120000)) << output;
    ASSERT_EQ (child.getExitCode(), 0u) << output;
    // A skipped child also exits with 0, so the OK line is what proves the child test actually
    // ran.
    ASSERT_TRUE (output.contains ("[       OK ] DebugLogChild.TwoProcessorsLog")) << output;

    const auto files = scratch.folder.getChildFile ("Velmar/debug").findChildFiles (juce::File::findFiles, false);
    ASSERT_EQ (files.size(), 1);
    const auto lines = linesOf (files[0]);
    ASSERT_GE (lines.size(), 3);
    EXPECT_EQ (lines[0], "=== Velmar debug log ===");

    const std::string startup = std::string (kTimestamp) + R"( \[startup\] )";
    juce::StringArray messages;
    // Starts after the three header lines. A line broken by two interleaved writes would fail the
    // whole-line pattern.
    for (int i = 3; i < lines.size(); ++i)
    {
        EXPECT_TRUE (matches (lines[i], startup + ".+")) << "a whole line: " << lines[i];
        messages.add (lines[i].fromFirstOccurrenceOf ("[startup] ", false, false));
    }

    // Six messages: two constructions, two prepares, and two preset loads.
    ASSERT_EQ (messages.size(), 6) << lines.joinIntoString ("\n");
    EXPECT_TRUE (matches (messages[0], R"(VelmarProcessor constructed \(instance=-?\d+\))")) << messages[0];
    EXPECT_TRUE (matches (messages[1], R"(VelmarProcessor constructed \(instance=-?\d+\))")) << messages[1];
    EXPECT_NE (messages[0], messages[1]) << "each instance gives its own address";
    EXPECT_EQ (messages[2], "prepareToPlay sampleRate=44100.0 samplesPerBlock=256 inputs=2 outputs=2");
    EXPECT_EQ (messages[3], "prepareToPlay sampleRate=48000.0 samplesPerBlock=512 inputs=2 outputs=2");
    EXPECT_EQ (messages[4], "applied factory preset 1: SLL Default");
    EXPECT_EQ (messages[5], "applied factory preset 2: Nevy Default");
}
