/*
 * Encodes float blocks into a pending file's temporary and checks the result by reading it back.
 * open creates the JUCE writer and one integer buffer per channel, write converts and appends
 * blocks, and finish closes the file and compares its length. They must be called in that order,
 * since the later two use the writer and the pending pointer that open sets. writeWav runs the
 * whole sequence for a single buffer.
 */
#include "SampleWriter.h"

#include <cmath>
#include <cstdint>

namespace orvalen::render
{

juce::Result SampleWriter::open (const PendingFile& pendingFile,
                                 const juce::File& targetFile,
                                 const Encoding& encoding,
                                 double sampleRate,
                                 int channels,
                                 int blockSize)
{
    // Only the address is kept, so the pending file must outlive the call to finish.
    pending = &pendingFile;
    target = targetFile;
    format = encoding.format;

    auto* audioFormat = formats.findFormatForFileExtension (encoding.extension);
    if (audioFormat == nullptr)
        return juce::Result::fail ("this build cannot write " + encoding.formatName + " files");

    auto stream = std::make_unique<juce::FileOutputStream> (pending->getTemporary());
    if (stream->failedToOpen())
        return juce::Result::fail ("cannot write " + target.getFullPathName() + ": " +
                                   stream->getStatus().getErrorMessage());

    int quality = 0;
    // indexOf gives -1 when the quality is not offered; jmax turns that into 0, the first option.
    if (encoding.format == OutputFormat::ogg)
        quality = juce::jmax (0, audioFormat->getQualityOptions().indexOf ("192 kbps"));

    writer.reset (audioFormat->createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (channels),
                                                encoding.bitsPerSample, {}, quality));
    if (writer == nullptr)
        return juce::Result::fail ("cannot write a " + channelName (channels) + " " + encoding.describe() +
                                   " file at " + juce::String (sampleRate) + " Hz");
    // Released only after success: had the writer not been created, the unique_ptr would still own
    // the stream and delete it.
    stream.release(); // the writer owns it now

    // Zero means that write passes floats straight to JUCE, as for Ogg Vorbis and 32-bit output.
    integerBits = encoding.format == OutputFormat::ogg || encoding.bitsPerSample == 32 ? 0 : encoding.bitsPerSample;
    integers.assign (static_cast<std::size_t> (channels), std::vector<int> (static_cast<std::size_t> (blockSize)));
    return juce::Result::ok();
}

bool SampleWriter::write (const juce::AudioBuffer<float>& block, int count)
{
    if (integerBits == 0)
        return writer->writeFromAudioSampleBuffer (block, 0, count);

    // JUCE writers expect integers left-justified in 32 bits. For 24 bits scale is 8388608 and
    // leftJustify 256, so 0.5 becomes 4194304 and then 1073741824, while 1.0 is limited to
    // 8388607.
    const auto scale = static_cast<double> (std::int64_t { 1 } << (integerBits - 1));
    const auto leftJustify = std::int64_t { 1 } << (32 - integerBits);
    std::vector<const int*> channels;
    for (std::size_t c = 0; c < integers.size(); ++c)
    {
        const auto* source = block.getReadPointer (static_cast<int> (c));
        auto& destination = integers[c];
        for (int i = 0; i < count; ++i)
        {
            // NaN has no integer value and would pass through the limiter, so it becomes silence.
            // Infinities are limited like other loud samples.
            const auto x = std::isnan (source[i]) ? 0.0 : static_cast<double> (source[i]);
            const auto level = juce::jlimit (-scale, scale - 1.0, std::round (x * scale));
            destination[static_cast<std::size_t> (i)] =
                static_cast<int> (static_cast<std::int64_t> (level) * leftJustify);
        }
        channels.push_back (destination.data());
    }
    // The writer finds the end of the channel list by this null pointer.
    channels.push_back (nullptr);
    return writer->write (channels.data(), count);
}

juce::Result SampleWriter::finish (juce::int64 expectedSamples)
{
    // Destroying the writer completes the header and closes the stream, which has to happen before
    // the file is read back.
    writer.reset();
    const std::unique_ptr<juce::AudioFormatReader> reader (
        formats.createReaderFor (pending->getTemporary().createInputStream()));
    // Ogg Vorbis reports its length only to within a packet.
    const auto complete =
        reader != nullptr && (format == OutputFormat::ogg ? reader->lengthInSamples > 0 || expectedSamples == 0
                                                          : reader->lengthInSamples == expectedSamples);
    if (! complete)
        return juce::Result::fail ("writing " + target.getFullPathName() + " did not complete (disk full?)");
    return juce::Result::ok();
}

juce::Result writeWav (juce::AudioFormatManager& formats,
                       const juce::AudioBuffer<float>& audio,
                       double sampleRate,
                       const PendingFile& pending,
                       const juce::File& target)
{
    // The whole buffer goes out as one block, so its length serves as the block size.
    SampleWriter samples (formats);
    // The default encoding, 24-bit WAV.
    if (const auto result =
            samples.open (pending, target, Encoding {}, sampleRate, audio.getNumChannels(), audio.getNumSamples());
        result.failed())
        return result;
    if (! samples.write (audio, audio.getNumSamples()))
        return juce::Result::fail ("cannot write " + target.getFullPathName() + " (disk full?)");
    return samples.finish (audio.getNumSamples());
}

} // namespace orvalen::render
