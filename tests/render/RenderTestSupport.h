#pragma once

#include "TestProcess.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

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

// Writes with JUCE's own writers; bits 32 means 32-bit float WAV. Callers assert on the result.
::testing::AssertionResult writeAudio (const juce::File& file, const Audio& audio, int bitsPerSample = 24);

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

private:
    juce::File root;
};

// Well beyond the longest render of the tests, under the sanitizers too.
inline constexpr int renderTimeoutMs = 300000;

// Runs the built orvalen-render with the given arguments, stdout and stderr captured, and waits.
RunResult runRender (const std::vector<std::string>& arguments, const juce::File& logFolder);

// Starts orvalen-render without waiting; stdout and stderr go to the log folder.
std::unique_ptr<TestProcess> startRender (const std::vector<std::string>& arguments, const juce::File& logFolder);

// The names of everything in a folder, hidden ones too, sorted and separated by spaces.
std::string fileNamesIn (const juce::File& folder);

std::string pathOf (const juce::File& file);

} // namespace orvalen::test
