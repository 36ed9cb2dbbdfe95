// The built VST3 and LV2 in Ardour, Debian's own, driven headless through its Lua session tool: a mono
// track in strict I/O with a test note generator first and Orvalen after it. Every Ardour run has a time
// limit, so that a host that hangs fails its test instead of stalling the suite.
#include "ExpectedIdentity.h"
#include "ParameterIds.h"
#include "Signals.h"
#include "TestProcess.h"
#include "state/FactoryPresets.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace orvalen::test
{
namespace
{

// A run of Ardour that hangs is ended after this long; a good one takes a few seconds.
constexpr int ardourTimeoutSeconds = 60;
constexpr int attemptsAfterAbort = 5;
constexpr double sampleRate = 48000.0;
// The generator's note (note.lua): a plucked string with a delay of 245 samples at 48 kHz.
constexpr double notePitchHz = sampleRate / (245 + 0.5);

using Line = std::vector<std::string>;

std::vector<Line> linesOf (const std::string& text)
{
    std::vector<Line> lines;
    std::istringstream stream (text);
    for (std::string row; std::getline (stream, row);)
    {
        Line fields;
        std::istringstream rowStream (row);
        for (std::string field; std::getline (rowStream, field, '\t');)
            fields.push_back (field);
        if (! fields.empty())
            lines.push_back (fields);
    }
    return lines;
}

// The lines that start with `tag`, without the tag.
std::vector<Line> tagged (const std::vector<Line>& lines, const std::string& tag)
{
    std::vector<Line> result;
    for (const auto& line : lines)
        if (line.front() == tag)
            result.emplace_back (line.begin() + 1, line.end());
    return result;
}

// The first channel of an exported WAV file: the track is mono and feeds the master's first channel.
std::vector<float> exported (const std::string& path)
{
    juce::WavAudioFormat wav;
    const std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (juce::File (path).createInputStream().release(), true));
    EXPECT_NE (reader, nullptr) << "cannot read " << path;
    if (reader == nullptr)
        return {};
    EXPECT_EQ (reader->sampleRate, sampleRate);
    const auto length = static_cast<int> (reader->lengthInSamples);
    juce::AudioBuffer<float> buffer (static_cast<int> (reader->numChannels), length);
    reader->read (&buffer, 0, length, 0, true, true);
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + length };
}

// Ardour's VST3 parameter values are normalised; the plug-in's own units come from the ranges.
std::vector<float> plainValues (const Line& normalised)
{
    std::vector<float> values;
    for (std::size_t i = 0; i < normalised.size() && i < parameterTable.size(); ++i)
    {
        const auto& info = parameterTable[i];
        values.push_back (info.minimum + std::stof (normalised[i]) * (info.maximum - info.minimum));
    }
    return values;
}

const parameters::Preset& factoryPreset (const std::string& name)
{
    const auto found = std::find_if (parameters::factoryPresets.begin(), parameters::factoryPresets.end(),
                                     [&] (const auto& preset) { return name == preset.name; });
    if (found == parameters::factoryPresets.end())
        throw std::runtime_error ("no factory preset " + name);
    return *found;
}

void expectValues (const std::vector<float>& values, const parameters::Preset& preset, const std::string& where)
{
    ASSERT_EQ (values.size(), preset.values.size()) << where;
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_NEAR (values[i], preset.values[i], 0.005f) << where << ": " << parameterTable[i].id;
}

// A private home for Ardour with the dummy back end shown, the test note generator and a float WAV
// export preset among its scripts and presets, and the factory .vstpreset files where Ardour looks for
// a user's; the built bundles are found through VST3_PATH and LV2_PATH alone.
class ArdourSession : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        juce::String name (info->name());
        folder =
            juce::File (ORVALEN_ARTEFACT_DIR).getChildFile ("ardour").getChildFile (name.replaceCharacter ('/', '-'));
        ASSERT_TRUE (folder.deleteRecursively());
        home = folder.getChildFile ("home");
        const auto config = home.getChildFile (".config").getChildFile (ORVALEN_ARDOUR_CONFIG_NAME);
        const juce::File sources (ORVALEN_ARDOUR_TEST_SOURCES);
        ASSERT_TRUE (config.getChildFile ("scripts").createDirectory());
        ASSERT_TRUE (config.getChildFile ("export").createDirectory());
        ASSERT_TRUE (config.getChildFile ("config").replaceWithText (
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ardour>\n  <Config>\n"
            "    <Option name=\"hide-dummy-backend\" value=\"0\"/>\n  </Config>\n</Ardour>\n"));
        ASSERT_TRUE (sources.getChildFile ("note.lua").copyFileTo (config.getChildFile ("scripts/note.lua")));
        ASSERT_TRUE (
            sources.getChildFile ("float-wav.preset").copyFileTo (config.getChildFile ("export/float-wav.preset")));
        ASSERT_TRUE (
            juce::File (ORVALEN_VST3_PRESETS)
                .copyDirectoryTo (home.getChildFile (".vst3").getChildFile (orvalen::test::expectedPresetsSubfolder)));

        // Ardour's Lua tool reads the VST3 module's description only from its scanner's cache.
        TestProcess scanner ({ "timeout", std::to_string (ardourTimeoutSeconds), ORVALEN_ARDOUR_VST3_SCANNER, "-q",
                               ORVALEN_TEST_VST3_BUNDLE },
                             options ("scan"));
        const auto status = scanner.waitForExit ((ardourTimeoutSeconds + 5) * 1000);
        ASSERT_TRUE (status.has_value() && exitedCleanly (*status)) << textOf (logFile ("scan"));
    }

    // One run of the session script; its lines once it has ended by itself within the time limit.
    // Ardour 7.3 now and then corrupts its heap in its own export code and aborts, with or without the
    // plug-in on the track: a run that Ardour aborted is made again from the start, a few times at most.
    // A run that hangs, or ends with a failed check, is never made again.
    std::vector<Line> run (const std::string& step)
    {
        // Each step makes a session of its own; the reopened one is the one saved.
        const auto session = folder.getChildFile ("session-" + (step == "reopen" ? std::string ("save") : step));
        std::string output;
        std::optional<int> status;
        for (int attempt = 1; attempt <= attemptsAfterAbort; ++attempt)
        {
            const auto name = step + "-" + std::to_string (attempt);
            const auto exportFolder = folder.getChildFile ("exports-" + name);
            EXPECT_TRUE (exportFolder.createDirectory());
            if (step != "reopen")
            {
                EXPECT_TRUE (session.deleteRecursively());
            }

            auto runOptions = options (name);
            runOptions.environment["ORVALEN_FORMAT"] = GetParam();
            runOptions.environment["ORVALEN_STEP"] = step;
            runOptions.environment["ORVALEN_SESSION"] = session.getFullPathName().toStdString();
            runOptions.environment["ORVALEN_EXPORTS"] = exportFolder.getFullPathName().toStdString();
            TestProcess ardour ({ "timeout", "--kill-after=5", std::to_string (ardourTimeoutSeconds),
                                  ORVALEN_ARDOUR_LUA, ORVALEN_ARDOUR_TEST_SOURCES "/session.lua" },
                                runOptions);
            status = ardour.waitForExit ((ardourTimeoutSeconds + 10) * 1000);
            output = textOf (logFile (name));
            const auto aborted =
                status.has_value() && (exitCodeOf (*status) == 128 + SIGABRT || exitCodeOf (*status) == 128 + SIGSEGV);
            if (! aborted)
                break;
        }
        EXPECT_TRUE (status.has_value() && exitedCleanly (*status))
            << "Ardour, " << step << ", failed with status " << (status.has_value() ? exitCodeOf (*status) : -1) << " ("
            << 124 << " when it was still running after " << ardourTimeoutSeconds << " s):\n"
            << output;
        auto lines = linesOf (output);
        EXPECT_EQ (tagged (lines, "done").size(), 1u) << output;
        const auto io = tagged (lines, "io");
        if (step != "dry")
        {
            EXPECT_TRUE (io.size() == 1 && io.front() == Line ({ "1", "1" })) << "not mono in strict I/O:\n" << output;
        }
        return lines;
    }

    std::map<std::string, std::vector<float>> exports (const std::vector<Line>& lines) const
    {
        std::map<std::string, std::vector<float>> audio;
        for (const auto& line : tagged (lines, "export"))
            audio[line.at (0)] = exported (line.at (1));
        return audio;
    }

    bool isVst3() const { return std::string (GetParam()) == "VST3"; }

    juce::File folder, home;

private:
    std::string logFile (const std::string& step) const
    {
        return folder.getChildFile (step + ".log").getFullPathName().toStdString();
    }

    ProcessOptions options (const std::string& step) const
    {
        ProcessOptions result;
        result.environment = {
            { "HOME", home.getFullPathName().toStdString() },
            { "XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toStdString() },
            { "XDG_CACHE_HOME", home.getChildFile (".cache").getFullPathName().toStdString() },
            { "XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName().toStdString() },
            { "VST3_PATH", juce::File (ORVALEN_TEST_VST3_BUNDLE).getParentDirectory().getFullPathName().toStdString() },
            { "LV2_PATH", ORVALEN_TEST_LV2_PATH },
            { "LD_LIBRARY_PATH", ORVALEN_ARDOUR_LIBRARY_DIR }
        };
        result.outputFile = logFile (step);
        return result;
    }
};

TEST_P (ArdourSession, ListsExactlyTheFactoryPresetsAndAppliesEachByName)
{
    const auto lines = run ("presets");

    std::multiset<std::string> listed, expected;
    for (const auto& line : tagged (lines, "preset"))
        listed.insert (line.at (0));
    for (const auto& preset : parameters::factoryPresets)
        expected.insert (preset.name);
    EXPECT_EQ (listed, expected);

    const auto applied = tagged (lines, "applied");
    ASSERT_EQ (applied.size(), expected.size());
    for (const auto& line : applied)
        EXPECT_EQ (line.at (1), line.at (0)) << "Ardour's current preset";

    // Ardour reads a VST3's values back from its controller; it knows an LV2's only from the messages
    // the plug-in sends its own window, which a session without windows does not open.
    if (isVst3())
        for (const auto& line : tagged (lines, "values"))
            expectValues (plainValues ({ line.begin() + 1, line.end() }), factoryPreset (line.at (0)), line.at (0));
}

TEST_P (ArdourSession, ExportedNoteHasTheSubOctaveOnlyWithFullOrganAndPassesUnchangedAtMixZero)
{
    std::map<std::string, std::vector<float>> audio;
    for (const auto* step : { "dry", "default", "full-organ", "mix-0" })
        audio.merge (exports (run (step)));
    for (const auto* name : { "dry", "default", "full-organ", "mix-0" })
        ASSERT_EQ (audio[name].size(), static_cast<std::size_t> (3 * sampleRate)) << name;
    const auto& dry = audio["dry"];

    // Over the sounding part of the note, after its attack.
    const auto from = static_cast<std::size_t> (0.1 * sampleRate);
    const auto count = static_cast<std::size_t> (0.8 * sampleRate);
    const auto subOctave = [&] (const std::vector<float>& samples)
    { return dftMagnitude (samples, from, notePitchHz / 2.0, sampleRate, count); };
    const auto fundamental = [&] (const std::vector<float>& samples)
    { return dftMagnitude (samples, from, notePitchHz, sampleRate, count); };
    ASSERT_GT (rms (dry, from, from + count), 0.01);

    // The organ plays the note's own pitch either way; only "Full organ" adds the octave below.
    const auto& withFullOrgan = audio["full-organ"];
    const auto& withDefaults = audio["default"];
    EXPECT_GT (fundamental (withDefaults), 0.01);
    EXPECT_GT (subOctave (withFullOrgan), 0.1 * fundamental (withFullOrgan));
    EXPECT_LT (subOctave (withDefaults), 0.01 * fundamental (withDefaults));
    EXPECT_GT (subOctave (withFullOrgan), 10.0 * subOctave (withDefaults));

    EXPECT_EQ (firstDifference (audio["mix-0"], dry), -1) << "mix 0 changes the input";
}

TEST_P (ArdourSession, SavedSessionReopensWithItsValuesPresetAndAudio)
{
    const auto saved = run ("save");
    const auto reopened = run ("reopen");

    const auto current = tagged (reopened, "current");
    ASSERT_EQ (current.size(), 1u);
    EXPECT_EQ (current.front().at (0), "Organ under guitar");

    if (isVst3())
    {
        const auto values = tagged (reopened, "values");
        ASSERT_EQ (values.size(), 1u);
        expectValues (plainValues ({ values.front().begin() + 1, values.front().end() }),
                      factoryPreset ("Organ under guitar"), "reopened");
    }

    // The organ's partials start at phases of their own in each run, so the reopened session is compared
    // by its loudness over time and its spectrum at the note's pitch, not sample by sample.
    auto before = exports (saved)["saved"];
    auto after = exports (reopened)["reopened"];
    ASSERT_EQ (before.size(), static_cast<std::size_t> (3 * sampleRate));
    ASSERT_EQ (after.size(), before.size());
    const auto window = static_cast<std::size_t> (0.1 * sampleRate);
    for (std::size_t from = 0; from < static_cast<std::size_t> (sampleRate); from += window)
    {
        const auto level = rms (before, from, from + window);
        ASSERT_GT (level, 0.01) << "at " << from;
        EXPECT_NEAR (rms (after, from, from + window), level, 0.1 * level) << "at " << from;
        const auto atPitch = dftMagnitude (before, from, notePitchHz, sampleRate, window);
        EXPECT_NEAR (dftMagnitude (after, from, notePitchHz, sampleRate, window), atPitch, 0.1 * atPitch + 0.001)
            << "at " << from;
    }
}

INSTANTIATE_TEST_SUITE_P (Formats,
                          ArdourSession,
                          ::testing::Values ("VST3", "LV2"),
                          [] (const auto& testInfo) { return std::string (testInfo.param); });

} // namespace
} // namespace orvalen::test
