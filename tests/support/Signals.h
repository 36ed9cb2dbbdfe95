#pragma once

// Deterministic test signals and comparisons, free of the processor, for every test that feeds or
// measures audio: in-process, hosted, rendered, LV2 and standalone.
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <vector>

namespace orvalen::test
{

// One vector per channel.
using Signal = std::vector<std::vector<float>>;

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

// Magnitude of the Hann-windowed DFT of `count` samples from index `from` (to the end by default) at one
// frequency, normalised so that a full-scale sine at that frequency gives about 0.5. The complex
// exponential is advanced by rotation, in double precision, instead of a sine and cosine per sample.
inline double dftMagnitude (const std::vector<float>& samples,
                            std::size_t from,
                            double frequencyHz,
                            double sampleRate,
                            std::size_t count = std::numeric_limits<std::size_t>::max())
{
    count = std::min (count, samples.size() - from);
    const auto step = juce::MathConstants<double>::twoPi * frequencyHz / sampleRate;
    const std::complex<double> rotation (std::cos (step), -std::sin (step));
    std::complex<double> phasor (1.0, 0.0);
    std::complex<double> sum;
    double windowSum = 0.0;
    for (std::size_t i = 0; i < count; ++i)
    {
        const auto window = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * static_cast<double> (i) /
                                                  static_cast<double> (count - 1));
        sum += window * static_cast<double> (samples[from + i]) * phasor;
        phasor *= rotation;
        windowSum += window;
    }
    return std::abs (sum) / windowSum;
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

} // namespace orvalen::test
