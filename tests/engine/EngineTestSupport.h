#pragma once

#include "BlockProcessing.h"
#include "InProcess.h"
#include "ParameterLookup.h"
#include "Signals.h"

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

using namespace orvalen::test;

// Raw parameter values in their own units; the defaults are the plug-in's own defaults.
struct Settings
{
    float input = defaultValueOf ("input");
    float gate = defaultValueOf ("gate");
    float registration = defaultValueOf ("registration");
    float mix = defaultValueOf ("mix");
    float level = defaultValueOf ("level");
    float fullOrgan = defaultValueOf ("fullorgan");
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

// Rate-dependent values by the plug-in's rules: the 90 ms hold rounded to nearest with ties to even,
// the 20 ms and 40 ms parameter ramps and the 12 ms glide truncated to whole samples.
struct RateFacts
{
    double sampleRate;
    int holdSamples;
    int rampSamples;
    int fullOrganRampSamples;
    int glideSamples;
    int decimationFactor;
};

// Conversion to int truncates, which is floor for the positive values here.
constexpr int nearestEven (double value)
{
    const auto whole = static_cast<int> (value);
    const auto fraction = value - whole;
    return fraction > 0.5 || (fraction >= 0.5 && whole % 2 != 0) ? whole + 1 : whole;
}

constexpr RateFacts factsFor (double sampleRate)
{
    return { sampleRate,
             nearestEven (sampleRate * 0.09),
             static_cast<int> (0.02 * sampleRate),
             static_cast<int> (0.04 * sampleRate),
             static_cast<int> (0.012 * sampleRate),
             std::max (1, static_cast<int> (sampleRate / 12000.0)) };
}

constexpr bool sameCounts (const RateFacts& a, const RateFacts& b)
{
    return a.holdSamples == b.holdSamples && a.rampSamples == b.rampSamples &&
           a.fullOrganRampSamples == b.fullOrganRampSamples && a.glideSamples == b.glideSamples &&
           a.decimationFactor == b.decimationFactor;
}

// Sample index (counted from a reset) of the first pitch analysis: the push that stores the 512th
// decimated sample.
constexpr int firstAnalysisSample (const RateFacts& facts)
{
    return 512 * facts.decimationFactor - 1;
}

constexpr int analysisInterval (const RateFacts& facts)
{
    return 64 * facts.decimationFactor;
}

//==============================================================================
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
    const auto raw = [&processor] (const char* id) { return orvalen::test::plainValue (processor, id); };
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
        orvalen::test::processBlocks (
            *processor, numChannels, numSamples, blockPattern,
            [&] (juce::AudioBuffer<float>& block, int start)
            {
                if (beforeBlock)
                    beforeBlock (start);
                for (int channel = 0; channel < numChannels; ++channel)
                {
                    const auto source = std::min<std::size_t> (static_cast<std::size_t> (channel), input.size() - 1);
                    if (channel == 1 && layout == Layout::monoToStereo)
                        juce::FloatVectorOperations::fill (block.getWritePointer (1), channel1Filler,
                                                           block.getNumSamples());
                    else
                        block.copyFrom (channel, 0, input[source].data() + start, block.getNumSamples());
                }
            },
            [&] (const juce::AudioBuffer<float>& block, int start)
            {
                orvalen::test::copyFromBlock (block, result.output, start);
                result.tracked.push_back (tracked());
            });
        return result;
    }

private:
    Layout layout;
    std::unique_ptr<juce::AudioProcessor> processor;
};

} // namespace orvalen::enginetest
