// The built Orvalen.vst3, loaded through JUCE's VST3 hosting as a DAW would load it.
#include "BlockProcessing.h"
#include "ParameterLookup.h"
#include "PluginHost.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{

using namespace orvalen::test;

constexpr double rate = 48000.0;
constexpr int blockSize = 256;

// The bundle this build made, never an installed copy.
const juce::File bundle { ORVALEN_TEST_BUNDLE };

std::vector<float> sineBlocks (double frequencyHz, float amplitude, int numBlocks)
{
    return sine (rate, frequencyHz, amplitude, numBlocks * blockSize / rate);
}

class HostedEngine : public ::testing::Test
{
protected:
    // A fatal failure in these two ends only the helper, so tests call them through ASSERT_NO_FATAL_FAILURE.
    void load (int inputs, int outputs)
    {
        juce::String error;
        plugin = orvalen::host::loadPlugin (bundle, rate, blockSize, error);
        ASSERT_NE (plugin, nullptr) << error;
        ASSERT_TRUE (orvalen::host::setMainLayout (*plugin, inputs, outputs));
        plugin->prepareToPlay (rate, blockSize);
        channels = std::max (inputs, outputs);
    }

    // Processes `input` on channel 0 (and, for stereo input, `right` on channel 1); returns every channel.
    std::vector<std::vector<float>> process (const std::vector<float>& input, const std::vector<float>* right = nullptr)
    {
        return processWholeBlocks (*plugin, channels, blockSize, input, right);
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    int channels = 0;
};

TEST_F (HostedEngine, SineBecomesAnOrganAtItsPitch)
{
    ASSERT_NO_FATAL_FAILURE (load (2, 2));
    const auto input = sineBlocks (330.0, 0.25f, 96);
    const auto out = process (input, &input);
    const std::size_t from = out[0].size() / 2;

    for (const auto& channel : out)
    {
        const auto fundamental = dftMagnitude (channel, from, 330.0, rate);
        EXPECT_GT (fundamental, 0.01);
        // Nothing at the organ's resting pitch, and an octave partial the guitar sine does not have.
        EXPECT_LT (dftMagnitude (channel, from, 220.0, rate), 0.1 * fundamental);
        EXPECT_GT (dftMagnitude (channel, from, 660.0, rate), 0.1 * fundamental);
        EXPECT_LT (dftMagnitude (input, from, 660.0, rate), 1.0e-4);
    }
}

TEST_F (HostedEngine, MixZeroPassesTheGuitarThroughBitExact)
{
    for (const auto& [inputs, outputs] : { std::pair { 2, 2 }, std::pair { 1, 2 } })
    {
        ASSERT_NO_FATAL_FAILURE (load (inputs, outputs));
        ASSERT_NO_THROW (orvalen::test::findHostedParameter (*plugin, "mix").setValueNotifyingHost (0.0f));
        // Let the 20 ms ramp from the default 100 % finish on silence.
        process (std::vector<float> (static_cast<std::size_t> (blockSize) * 8));

        const auto input = sineBlocks (262.0, 0.3f, 48);
        const auto right = sineBlocks (415.0, 0.2f, 48);
        const auto out = process (input, inputs == 2 ? &right : nullptr);
        EXPECT_EQ (firstDifference (out[0], input), -1) << inputs << " in";
        EXPECT_EQ (firstDifference (out[1], inputs == 2 ? right : input), -1) << inputs << " in";
    }
}

TEST_F (HostedEngine, MonoInStereoOutPlaysTheOrganOnBothSides)
{
    ASSERT_NO_FATAL_FAILURE (load (1, 2));
    const auto input = sineBlocks (247.0, 0.25f, 96);
    const auto out = process (input);
    const std::size_t from = out[0].size() / 2;

    const auto left = dftMagnitude (out[0], from, 247.0, rate);
    const auto right = dftMagnitude (out[1], from, 247.0, rate);
    EXPECT_GT (left, 0.01);
    EXPECT_GT (right, 0.01);
    // The voice is centred with the full organ off; only the reverb's spread tells the sides apart.
    EXPECT_NEAR (left / right, 1.0, 0.25);
    EXPECT_GT (dftMagnitude (out[1], from, 494.0, rate), 0.1 * right);
}

} // namespace
