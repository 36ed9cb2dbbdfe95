#pragma once

// Feeding a processor block by block, as a host's audio thread does, for the tests that drive one in
// process or through JUCE's VST3 hosting.
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

namespace orvalen::test
{

// Runs numSamples samples through process(block, midi) in blocks whose lengths blockLengths gives in turn
// (the last block cut short at the end), on numChannels channels. Every block refers to one buffer
// allocated up front, so nothing is allocated between blocks. Before each block fill(block, start) writes
// its input; after it read(block, start) takes its output, and may return false to stop there.
template <typename Fill, typename Process, typename Read>
void runBlocks (
    int numChannels, int numSamples, const std::vector<int>& blockLengths, Fill&& fill, Process&& process, Read&& read)
{
    juce::AudioBuffer<float> storage (numChannels,
                                      std::max (1, *std::max_element (blockLengths.begin(), blockLengths.end())));
    juce::MidiBuffer midi;
    std::size_t blockIndex = 0;
    for (int start = 0; start < numSamples;)
    {
        const auto length = std::min (blockLengths[blockIndex++ % blockLengths.size()], numSamples - start);
        juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), numChannels, length);
        fill (block, start);
        process (block, midi);
        if constexpr (std::is_void_v<decltype (read (block, start))>)
            read (block, start);
        else if (! read (block, start))
            return;
        start += length;
    }
}

// As runBlocks, with the processor's own processBlock.
template <typename Fill, typename Read>
void processBlocks (juce::AudioProcessor& processor,
                    int numChannels,
                    int numSamples,
                    const std::vector<int>& blockLengths,
                    Fill&& fill,
                    Read&& read)
{
    runBlocks (
        numChannels, numSamples, blockLengths, fill,
        [&processor] (juce::AudioBuffer<float>& block, juce::MidiBuffer& midi)
        { processor.processBlock (block, midi); },
        read);
}

// Copies the block's channels into the output signals (one per channel) from start on.
inline void copyFromBlock (const juce::AudioBuffer<float>& block, std::vector<std::vector<float>>& output, int start)
{
    for (std::size_t channel = 0; channel < output.size(); ++channel)
        std::copy_n (block.getReadPointer (static_cast<int> (channel)), block.getNumSamples(),
                     output[channel].begin() + start);
}

// Plays left (and right, when given, on channel 1) through the processor in whole blocks of blockSize on
// numChannels channels, as a host with a fixed block size does; returns every channel, silent past the
// last whole block.
inline std::vector<std::vector<float>> processWholeBlocks (juce::AudioProcessor& processor,
                                                           int numChannels,
                                                           int blockSize,
                                                           const std::vector<float>& left,
                                                           const std::vector<float>* right = nullptr)
{
    std::vector<std::vector<float>> out (static_cast<std::size_t> (numChannels), std::vector<float> (left.size()));
    processBlocks (
        processor, numChannels, static_cast<int> (left.size()) / blockSize * blockSize, { blockSize },
        [&] (juce::AudioBuffer<float>& block, int start)
        {
            block.clear();
            block.copyFrom (0, 0, left.data() + start, blockSize);
            if (right != nullptr)
                block.copyFrom (1, 0, right->data() + start, blockSize);
        },
        [&] (const juce::AudioBuffer<float>& block, int start) { copyFromBlock (block, out, start); });
    return out;
}

} // namespace orvalen::test
