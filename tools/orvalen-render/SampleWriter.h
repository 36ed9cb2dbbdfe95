#pragma once

#include "OutputFile.h"
#include "RenderOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace orvalen::render
{

// Writes rendered blocks into a pending file's temporary in the output's encoding. JUCE's writers scale
// floats to integers by 2^31 - 1 while its readers divide by 2^(bits - 1), so a sample read from a 24-bit
// file would come back one step lower near full scale. Rounding with the readers' scale instead keeps
// every such sample exactly; float and Ogg Vorbis output stay JUCE's.
class SampleWriter
{
public:
    explicit SampleWriter (juce::AudioFormatManager& formatsToUse) : formats (formatsToUse) {}

    // Opens the temporary for blocks of up to blockSize samples; target names the file in messages.
    juce::Result open (const PendingFile& pending,
                       const juce::File& target,
                       const Encoding& encoding,
                       double sampleRate,
                       int channels,
                       int blockSize);

    int getNumChannels() const noexcept { return static_cast<int> (integers.size()); }

    bool write (const juce::AudioBuffer<float>& block, int count);

    // Closes the file and reads it back, so that a file a full disk cut short is never put in place.
    juce::Result finish (juce::int64 expectedSamples);

private:
    juce::AudioFormatManager& formats;
    const PendingFile* pending = nullptr;
    juce::File target;
    OutputFormat format = OutputFormat::wav;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    int integerBits = 0;
    std::vector<std::vector<int>> integers;
};

// Writes audio as a 24-bit WAV file into the pending file's temporary, complete and checked.
juce::Result writeWav (juce::AudioFormatManager& formats,
                       const juce::AudioBuffer<float>& audio,
                       double sampleRate,
                       const PendingFile& pending,
                       const juce::File& target);

} // namespace orvalen::render
