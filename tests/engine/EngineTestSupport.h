#pragma once

#include "InProcess.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace orvalen::enginetest
{

// Raw parameter values in their own units; the defaults are the plug-in's own defaults.
struct Settings
{
    float input = 6.0f;
    float gate = -55.0f;
    float registration = 0.65f;
    float mix = 100.0f;
    float level = -6.0f;
    float fullOrgan = 0.0f;
};

enum class Layout
{
    mono,
    monoToStereo,
    stereo
};

inline int inputChannels (Layout layout)
{
    return layout == Layout::stereo ? 2 : 1;
}

inline int bufferChannels (Layout layout)
{
    return layout == Layout::mono ? 1 : 2;
}

inline const char* layoutName (Layout layout)
{
    switch (layout)
    {
        case Layout::mono:
            return "Mono";
        case Layout::monoToStereo:
            return "MonoToStereo";
        case Layout::stereo:
            return "Stereo";
    }
    return "";
}

// Rate-dependent values as the plug-in documents them: 90 ms hold rounded to nearest (ties to even),
// 20 ms and 40 ms parameter ramps and the 12 ms glide truncated to whole samples.
struct RateFacts
{
    double sampleRate;
    int holdSamples;
    int rampSamples;
    int fullOrganRampSamples;
    int glideSamples;
    int decimationFactor;
};

inline RateFacts factsFor (double sampleRate)
{
    return { sampleRate,
             static_cast<int> (std::nearbyint (sampleRate * 0.09)),
             static_cast<int> (std::floor (0.02 * sampleRate)),
             static_cast<int> (std::floor (0.04 * sampleRate)),
             static_cast<int> (std::floor (0.012 * sampleRate)),
             std::max (1, static_cast<int> (sampleRate / 12000.0)) };
}

// Sample index (counted from a reset) of the first pitch analysis: the push that stores the 512th
// decimated sample.
inline int firstAnalysisSample (const RateFacts& facts)
{
    return 512 * facts.decimationFactor - 1;
}

inline int analysisInterval (const RateFacts& facts)
{
    return 64 * facts.decimationFactor;
}

//==============================================================================
inline juce::RangedAudioParameter& findParameter (juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (ranged->getParameterID() == id)
                return *ranged;
    throw std::runtime_error ("no parameter " + id.toStdString());
}

inline void setParameter (juce::AudioProcessor& processor, const juce::String& id, float value)
{
    auto& parameter = findParameter (processor, id);
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
}

inline void applySettings (juce::AudioProcessor& processor, const Settings& settings)
{
    setParameter (processor, "input", settings.input);
    setParameter (processor, "gate", settings.gate);
    setParameter (processor, "registration", settings.registration);
    setParameter (processor, "mix", settings.mix);
    setParameter (processor, "level", settings.level);
    setParameter (processor, "fullorgan", settings.fullOrgan);
}

// The raw values the processor holds now, after JUCE has snapped them onto the parameters' steps.
inline Settings readSettings (juce::AudioProcessor& processor)
{
    const auto raw = [&processor] (const char* id)
    {
        auto& parameter = findParameter (processor, id);
        return parameter.convertFrom0to1 (parameter.getValue());
    };
    return { raw ("input"), raw ("gate"), raw ("registration"), raw ("mix"), raw ("level"), raw ("fullorgan") };
}

inline bool setLayout (juce::AudioProcessor& processor, Layout layout)
{
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (inputChannels (layout)));
    buses.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (bufferChannels (layout)));
    return processor.setBusesLayout (buses);
}

//==============================================================================
// One vector per channel.
using Signal = std::vector<std::vector<float>>;

struct Rendered
{
    Signal output;
    // The published pitch after every block; with one-sample blocks, one value per sample.
    std::vector<float> tracked;
};

// A processor with a layout, settings and a sample rate, fed block by block.
class Engine
{
public:
    Engine (Layout layoutToUse, double sampleRate, const Settings& settings = {}, int maximumBlockSize = 512)
        : layout (layoutToUse), processor (orvalen::test::createOrvalen())
    {
        if (! setLayout (*processor, layout))
            throw std::runtime_error ("layout refused");
        applySettings (*processor, settings);
        processor->prepareToPlay (sampleRate, maximumBlockSize);
    }

    juce::AudioProcessor& get() { return *processor; }
    float tracked() const { return orvalenTrackedFrequency (*processor).load(); }

    // Processes `input` (one vector per input channel, or just channel 0 for a mono input) in blocks of
    // `blockSize`. For mono in to stereo out, channel 1 of every block is filled with `channel1Filler`.
    Rendered process (const Signal& input,
                      int blockSize,
                      float channel1Filler = 0.0f,
                      const std::function<void (int startSample)>& beforeBlock = {})
    {
        return process (input, std::vector<int> { blockSize }, channel1Filler, beforeBlock);
    }

    // As above, with block sizes taken from `blockPattern` in turn.
    Rendered process (const Signal& input,
                      const std::vector<int>& blockPattern,
                      float channel1Filler = 0.0f,
                      const std::function<void (int startSample)>& beforeBlock = {})
    {
        const auto numSamples = static_cast<int> (input.front().size());
        const auto numChannels = bufferChannels (layout);
        Rendered result;
        result.output.assign (static_cast<std::size_t> (numChannels),
                              std::vector<float> (static_cast<std::size_t> (numSamples)));
        juce::AudioBuffer<float> buffer (numChannels, *std::max_element (blockPattern.begin(), blockPattern.end()));
        juce::MidiBuffer midi;

        std::size_t blockIndex = 0;
        for (int start = 0; start < numSamples;)
        {
            if (beforeBlock)
                beforeBlock (start);
            const auto length = std::min (blockPattern[blockIndex++ % blockPattern.size()], numSamples - start);
            buffer.setSize (numChannels, length, false, false, true);
            for (int channel = 0; channel < numChannels; ++channel)
            {
                const auto source = std::min<std::size_t> (static_cast<std::size_t> (channel), input.size() - 1);
                if (channel == 1 && layout == Layout::monoToStereo)
                    juce::FloatVectorOperations::fill (buffer.getWritePointer (1), channel1Filler, length);
                else
                    buffer.copyFrom (channel, 0, input[source].data() + start, length);
            }

            processor->processBlock (buffer, midi);

            for (int channel = 0; channel < numChannels; ++channel)
                std::copy_n (buffer.getReadPointer (channel), length,
                             result.output[static_cast<std::size_t> (channel)].begin() + start);
            result.tracked.push_back (tracked());
            start += length;
        }
        return result;
    }

private:
    Layout layout;
    std::unique_ptr<juce::AudioProcessor> processor;
};

//==============================================================================
// Signal generators. Everything is deterministic.
inline std::vector<float> silence (int numSamples)
{
    return std::vector<float> (static_cast<std::size_t> (numSamples), 0.0f);
}

inline std::vector<float> constant (int numSamples, float value)
{
    return std::vector<float> (static_cast<std::size_t> (numSamples), value);
}

struct Segment
{
    double frequencyHz;
    float amplitude;
    double seconds;
};

// Phase-continuous sine segments; a frequency of 0 gives silence for that segment.
inline std::vector<float> sineSegments (double sampleRate, const std::vector<Segment>& segments)
{
    std::vector<float> out;
    double phase = 0.0;
    for (const auto& segment : segments)
    {
        const auto length = static_cast<int> (std::lround (segment.seconds * sampleRate));
        for (int i = 0; i < length; ++i)
        {
            out.push_back (
                static_cast<float> (segment.amplitude * std::sin (juce::MathConstants<double>::twoPi * phase)));
            phase += segment.frequencyHz / sampleRate;
            phase -= std::floor (phase);
        }
    }
    return out;
}

inline std::vector<float> sine (double sampleRate, double frequencyHz, float amplitude, double seconds)
{
    return sineSegments (sampleRate, { { frequencyHz, amplitude, seconds } });
}

inline std::vector<float> noise (int numSamples, float amplitude, std::int64_t seed)
{
    juce::Random random (seed);
    std::vector<float> out (static_cast<std::size_t> (numSamples));
    for (auto& sample : out)
        sample = amplitude * (2.0f * random.nextFloat() - 1.0f);
    return out;
}

// A plucked string (Karplus-Strong): a noise burst circulating through a delay line with a two-point
// average, so it decays and loses its upper harmonics like a guitar note. Its pitch is
// sampleRate / (delay + 0.5).
inline std::vector<float> pluck (
    double sampleRate, double frequencyHz, float amplitude, double seconds, std::int64_t seed)
{
    const auto delay = std::max (2, static_cast<int> (std::lround (sampleRate / frequencyHz - 0.5)));
    auto line = noise (delay, amplitude, seed);
    const auto length = static_cast<int> (std::lround (seconds * sampleRate));
    std::vector<float> out (static_cast<std::size_t> (length));
    std::size_t position = 0;
    for (auto& sample : out)
    {
        const auto next = (position + 1) % line.size();
        sample = line[position];
        line[position] = 0.498f * (line[position] + line[next]);
        position = next;
    }
    return out;
}

inline double pluckPitch (double sampleRate, double frequencyHz)
{
    const auto delay = std::max (2, static_cast<int> (std::lround (sampleRate / frequencyHz - 0.5)));
    return sampleRate / (delay + 0.5);
}

inline std::vector<float> concatenate (std::initializer_list<std::vector<float>> parts)
{
    std::vector<float> out;
    for (const auto& part : parts)
        out.insert (out.end(), part.begin(), part.end());
    return out;
}

// Magnitude of the Hann-windowed DFT of `samples` at one frequency, normalised so that a full-scale
// sine at that frequency gives about 0.5.
inline double dftMagnitude (const float* samples, int numSamples, double frequencyHz, double sampleRate)
{
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const auto window = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (numSamples - 1));
        const auto angle = juce::MathConstants<double>::twoPi * frequencyHz * i / sampleRate;
        re += window * samples[i] * std::cos (angle);
        im -= window * samples[i] * std::sin (angle);
        windowSum += window;
    }
    return std::hypot (re, im) / windowSum;
}

// Index of the first sample where two renders differ, or -1 when they are equal sample for sample.
inline long firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return static_cast<long> (std::min (a.size(), b.size()));
    const auto mismatch = std::mismatch (a.begin(), a.end(), b.begin());
    return mismatch.first == a.end() ? -1L : static_cast<long> (mismatch.first - a.begin());
}

inline long firstDifference (const Signal& a, const Signal& b)
{
    if (a.size() != b.size())
        return 0;
    for (std::size_t channel = 0; channel < a.size(); ++channel)
        if (const auto index = firstDifference (a[channel], b[channel]); index >= 0)
            return index;
    return -1;
}

inline double rms (const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (auto i = from; i < to; ++i)
        sum += static_cast<double> (samples[i]) * samples[i];
    return std::sqrt (sum / static_cast<double> (std::max<std::size_t> (1, to - from)));
}

} // namespace orvalen::enginetest
