#pragma once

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
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const auto increment = juce::MathConstants<double>::twoPi * frequencyHz / sampleRate;
    double phase = 0.0;

    for (int block = 0; block < maxBlocks; ++block)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const auto sample = static_cast<float> (0.3 * std::sin (phase));
            phase = std::fmod (phase + increment, juce::MathConstants<double>::twoPi);
            buffer.setSample (0, i, sample);
            buffer.setSample (1, i, sample);
        }
        processor.processBlock (buffer, midi);
        if (afterBlock())
            return;
    }
}

} // namespace orvalen::test
