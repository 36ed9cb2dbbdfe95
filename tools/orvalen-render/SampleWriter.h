#pragma once

#include "OutputFile.h"
#include "RenderOptions.h"
#include "SoundFile.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

namespace orvalen::render
{

// Writes rendered blocks through an open pending file in the output's encoding. Integer encodings are
// rounded here with the scale readers divide by, 2^(bits - 1), so that a sample read from a 24-bit file
// comes back exactly, even near full scale; float output takes the floats as they are, and Ogg Vorbis
// output clips them to full scale first.
class SampleWriter
{
public:
    // Starts the file for blocks of up to blockSize samples; target names the file in messages.
    juce::Result open (PendingFile& pending,
                       const juce::File& target,
                       const Encoding& encoding,
                       double sampleRate,
                       int channels,
                       int blockSize);

    int getNumChannels() const noexcept { return channelCount; }

    bool write (const juce::AudioBuffer<float>& block, int count);

    // Completes the file and, unless it went to a device or FIFO, reads it back, so that a file a full disk
    // cut short is never put in place.
    juce::Result finish (juce::int64 expectedSamples);

private:
    PendingFile* pending = nullptr;
    juce::File target;
    OutputFormat format = OutputFormat::wav;
    std::unique_ptr<SoundFileWriter> writer;
    int channelCount = 0;
    int integerBits = 0;
    std::vector<int> integers;
    std::vector<float> floats;
};

// Writes audio as a 24-bit WAV file through the open pending file, complete and checked.
juce::Result writeWav (const juce::AudioBuffer<float>& audio,
                       double sampleRate,
                       PendingFile& pending,
                       const juce::File& target);

} // namespace orvalen::render
