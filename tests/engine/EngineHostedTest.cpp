// The built Orvalen.vst3, loaded through JUCE's VST3 hosting as a DAW would load it.
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

constexpr double rate = 48000.0;
constexpr int blockSize = 256;

std::vector<float> sine (double frequencyHz, float amplitude, int numSamples)
{
    std::vector<float> out (static_cast<std::size_t> (numSamples));
    for (int i = 0; i < numSamples; ++i)
        out[static_cast<std::size_t> (i)] =
            amplitude * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * frequencyHz * i / rate));
    return out;
}

double dftMagnitude (const std::vector<float>& samples, std::size_t from, double frequencyHz)
{
    const auto count = samples.size() - from;
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (std::size_t i = 0; i < count; ++i)
    {
        const auto window = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * static_cast<double> (i) /
                                                  static_cast<double> (count - 1));
        const auto angle = juce::MathConstants<double>::twoPi * frequencyHz * static_cast<double> (i) / rate;
        re += window * samples[from + i] * std::cos (angle);
        im -= window * samples[from + i] * std::sin (angle);
        windowSum += window;
    }
    return std::hypot (re, im) / windowSum;
}

long firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    const auto mismatch = std::mismatch (a.begin(), a.end(), b.begin(), b.end());
    return mismatch.first == a.end() && mismatch.second == b.end() ? -1L
                                                                   : static_cast<long> (mismatch.first - a.begin());
}

class HostedEngine : public ::testing::Test
{
protected:
    void load (int inputs, int outputs)
    {
        juce::String error;
        plugin = orvalen::host::loadPlugin (orvalen::host::defaultBundle(), rate, blockSize, error);
        ASSERT_NE (plugin, nullptr) << error;
        ASSERT_TRUE (orvalen::host::setMainLayout (*plugin, inputs, outputs));
        plugin->prepareToPlay (rate, blockSize);
        channels = std::max (inputs, outputs);
    }

    void set (const juce::String& name, float normalisedValue)
    {
        for (auto* parameter : plugin->getParameters())
            if (parameter->getName (64) == name)
            {
                parameter->setValueNotifyingHost (normalisedValue);
                return;
            }
        FAIL() << "no parameter " << name;
    }

    // Processes `input` on channel 0 (and, for stereo input, `right` on channel 1); returns every channel.
    std::vector<std::vector<float>> process (const std::vector<float>& input, const std::vector<float>* right = nullptr)
    {
        std::vector<std::vector<float>> out (static_cast<std::size_t> (channels), std::vector<float> (input.size()));
        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::MidiBuffer midi;
        for (std::size_t start = 0; start + blockSize <= input.size(); start += blockSize)
        {
            buffer.clear();
            buffer.copyFrom (0, 0, input.data() + start, blockSize);
            if (right != nullptr)
                buffer.copyFrom (1, 0, right->data() + start, blockSize);
            plugin->processBlock (buffer, midi);
            for (int channel = 0; channel < channels; ++channel)
                std::copy_n (buffer.getReadPointer (channel), blockSize,
                             out[static_cast<std::size_t> (channel)].begin() + static_cast<long> (start));
        }
        return out;
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    int channels = 0;
};

TEST_F (HostedEngine, SineBecomesAnOrganAtItsPitch)
{
    load (2, 2);
    const auto input = sine (330.0, 0.25f, 96 * blockSize);
    const auto out = process (input, &input);
    const std::size_t from = out[0].size() / 2;

    for (const auto& channel : out)
    {
        const auto fundamental = dftMagnitude (channel, from, 330.0);
        EXPECT_GT (fundamental, 0.01);
        // Nothing at the organ's resting pitch, and an octave partial the guitar sine does not have.
        EXPECT_LT (dftMagnitude (channel, from, 220.0), 0.1 * fundamental);
        EXPECT_GT (dftMagnitude (channel, from, 660.0), 0.1 * fundamental);
        EXPECT_LT (dftMagnitude (input, from, 660.0), 1.0e-4);
    }
}

TEST_F (HostedEngine, MixZeroPassesTheGuitarThroughBitExact)
{
    for (const auto& [inputs, outputs] : { std::pair { 2, 2 }, std::pair { 1, 2 } })
    {
        load (inputs, outputs);
        set ("Mix (%)", 0.0f);
        // Let the 20 ms ramp from the default 100 % finish on silence.
        process (std::vector<float> (static_cast<std::size_t> (blockSize) * 8));

        const auto input = sine (262.0, 0.3f, 48 * blockSize);
        const auto right = sine (415.0, 0.2f, 48 * blockSize);
        const auto out = process (input, inputs == 2 ? &right : nullptr);
        EXPECT_EQ (firstDifference (out[0], input), -1) << inputs << " in";
        EXPECT_EQ (firstDifference (out[1], inputs == 2 ? right : input), -1) << inputs << " in";
    }
}

TEST_F (HostedEngine, MonoInStereoOutPlaysTheOrganOnBothSides)
{
    load (1, 2);
    const auto input = sine (247.0, 0.25f, 96 * blockSize);
    const auto out = process (input);
    const std::size_t from = out[0].size() / 2;

    const auto left = dftMagnitude (out[0], from, 247.0);
    const auto right = dftMagnitude (out[1], from, 247.0);
    EXPECT_GT (left, 0.01);
    EXPECT_GT (right, 0.01);
    // The voice is centred with the full organ off; only the reverb's spread tells the sides apart.
    EXPECT_NEAR (left / right, 1.0, 0.25);
    EXPECT_GT (dftMagnitude (out[1], from, 494.0), 0.1 * right);
}

} // namespace
