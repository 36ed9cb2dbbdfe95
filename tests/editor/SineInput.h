#pragma once

#include "BlockProcessing.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <functional>

namespace orvalen::test
{

// Prepares the processor at 48 kHz and plays a steady 0.3-amplitude sine through its audio path in
// 512-sample stereo blocks, until afterBlock() returns true or maxBlocks have been processed.
inline void playSine (juce::AudioProcessor& processor,
                      double frequencyHz,
                      int maxBlocks,
                      const std::function<bool()>& afterBlock)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    processor.prepareToPlay (sampleRate, blockSize);
    const auto increment = juce::MathConstants<double>::twoPi * frequencyHz / sampleRate;
    double phase = 0.0;

    processBlocks (
        processor, 2, maxBlocks * blockSize, { blockSize },
        [&] (juce::AudioBuffer<float>& block, int)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const auto sample = static_cast<float> (0.3 * std::sin (phase));
                phase = std::fmod (phase + increment, juce::MathConstants<double>::twoPi);
                block.setSample (0, i, sample);
                block.setSample (1, i, sample);
            }
        },
        [&] (const juce::AudioBuffer<float>&, int) { return ! afterBlock(); });
}

} // namespace orvalen::test
