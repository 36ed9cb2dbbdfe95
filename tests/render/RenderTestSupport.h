#pragma once

#include "TestProcess.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvalen::test
{

struct Audio
{
    double sampleRate = 48000.0;
    std::vector<std::vector<float>> channels;

    int numChannels() const { return static_cast<int> (channels.size()); }
    int numSamples() const { return channels.empty() ? 0 : static_cast<int> (channels.front().size()); }
};

// Writes with JUCE's own writers; bits 32 means 32-bit float WAV, quality is one of the format's quality
// options (its first when empty). Callers assert on the result.
::testing::AssertionResult writeAudio (const juce::File& file,
                                       const Audio& audio,
                                       int bitsPerSample = 24,
                                       const juce::String& quality = {});

// Reads with JUCE's own readers; fails the test when the file cannot be read.
Audio readAudio (const juce::File& file);
int bitsPerSampleOf (const juce::File& file);

// A note at a fixed pitch with a few harmonics, like a sustained guitar note without its decay.
std::vector<float> steadyNote (double frequencyHz, double seconds, double sampleRate, float peak);

struct RunResult
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

// A fresh folder for one test, removed afterwards; "work" holds the audio, "logs" the captured output.
class RenderFixtureFolders
{
public:
    RenderFixtureFolders();
    ~RenderFixtureFolders();

    juce::File work;
    juce::File logs;

    // A further folder beside those two, made on first use.
    juce::File folder (const juce::String& name) const;

private:
    juce::File root;
};

// Well beyond the longest render of the tests, under the sanitizers too.
inline constexpr int renderTimeoutMs = 300000;

// Which orvalen-render runs, and what is set in its environment.
struct RenderProgram
{
    std::string executable = ORVALEN_RENDER_TOOL;
    std::map<std::string, std::string> environment;
};

// Runs orvalen-render (the built one by default) with the given arguments, stdout and stderr captured,
// and waits.
RunResult runRender (const std::vector<std::string>& arguments,
                     const juce::File& logFolder,
                     const RenderProgram& program = {});

// Starts orvalen-render without waiting; stdout and stderr go to the log folder.
std::unique_ptr<TestProcess> startRender (const std::vector<std::string>& arguments,
                                          const juce::File& logFolder,
                                          const RenderProgram& program = {});

// orvalen-render as an installed copy sees the world: a copy of the built program outside the build
// tree, run with HOME at a home folder of its own that has no ~/.vst3 until a test makes one.
class InstalledCopy
{
public:
    // Makes bin/orvalen-render and home in the folder; callers assert on ready().
    explicit InstalledCopy (const juce::File& folder);

    bool ready() const { return copied; }
    RenderProgram program() const;
    juce::File userBundle() const { return home.getChildFile (".vst3").getChildFile ("Orvalen.vst3"); }

    juce::File home;

private:
    juce::File executable;
    bool copied = false;
};

// The places after ~/.vst3 where orvalen-render looks for the plug-in, which the tests cannot fill.
inline const std::vector<std::string> systemBundles { "/usr/local/lib/vst3/Orvalen.vst3",
                                                      "/usr/lib/vst3/Orvalen.vst3" };

// True when a system-wide Orvalen.vst3 is installed, which a test of "none found" cannot take away.
bool systemBundleInstalled();

// The names of everything in a folder, hidden ones too, sorted and separated by spaces.
std::string fileNamesIn (const juce::File& folder);

std::string pathOf (const juce::File& file);

} // namespace orvalen::test
