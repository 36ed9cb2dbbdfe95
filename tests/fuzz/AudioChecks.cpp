/*
 * Bytes go from the reader into an interleaved scratch vector, are split by channel, and are
 * processed in place block by block. Input that cannot be opened or is unsupported returns early
 * with no failure, so rejection is a normal result. The caller's processor is prepared again for
 * each accepted input.
 */
#include "AudioChecks.h"

#include "SoundFile.h"

#include <vector>

namespace orvalen::fuzz
{

AudioOutcome renderFirstSecond (juce::AudioProcessor& processor, const std::uint8_t* data, std::size_t size)
{
    AudioOutcome outcome;
    std::string error;
    const auto reader = render::SoundFileReader::openMemory (data, size, error);
    if (reader == nullptr)
        return outcome;
    const auto facts = reader->facts();
    if (! render::SoundFileReader::unsupported (facts, "input").empty())
        return outcome;
    outcome.opened = true;

    constexpr int blockSize = 512;
    const auto channels = facts.channels;
    const auto second = static_cast<std::int64_t> (facts.sampleRate);
    processor.setPlayConfigDetails (channels, channels, facts.sampleRate, blockSize);
    processor.prepareToPlay (facts.sampleRate, blockSize);

    std::vector<float> interleaved (static_cast<std::size_t> (channels * blockSize));
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    while (outcome.framesRendered < second)
    {
        // The last request shrinks to what is left: at 44100 Hz, 86 full blocks give 44032 frames,
        // so the next asks for 68.
        const auto wanted = juce::jmin<std::int64_t> (blockSize, second - outcome.framesRendered);
        const auto count = reader->read (interleaved.data(), wanted);
        // Tested before the copy below, where a count above 512 would index past both buffers.
        if (count < 0 || count > wanted)
        {
            outcome.failure = "read " + std::to_string (count) + " frames when asked for " + std::to_string (wanted);
            break;
        }
        if (count == 0)
            break;
        for (int c = 0; c < channels; ++c)
            for (std::int64_t i = 0; i < count; ++i)
                buffer.setSample (c, static_cast<int> (i), interleaved[static_cast<std::size_t> (i * channels + c)]);
        // Refers to buffer's samples without copying, so after a short read the processor sees
        // count frames and no leftovers from the previous block.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, static_cast<int> (count));
        processor.processBlock (block, midi);
        outcome.framesRendered += count;
    }
    processor.releaseResources();
    // An earlier read failure is kept.
    if (outcome.failure.empty() && reader->facts().channels != channels)
        outcome.failure = "the reader's channel count changed while reading";
    return outcome;
}

} // namespace orvalen::fuzz
