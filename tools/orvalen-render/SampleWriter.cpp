/*
 * Turns blocks of per-channel float samples into interleaved frames and passes them to libsndfile
 * in the chosen encoding. The calls go open(), then write() for each block, then finish(), and
 * writeWav() runs that sequence for one whole buffer. open() settles whether samples travel as
 * integers or floats, and write() branches on that choice. finish() closes the file and compares
 * its length with what the caller expected.
 */
#include "SampleWriter.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace orvalen::render
{

namespace
{

SoundFileType typeOf (OutputFormat format)
{
    switch (format)
    {
        case OutputFormat::wav:
            return SoundFileType::wav;
        case OutputFormat::aiff:
            return SoundFileType::aiff;
        case OutputFormat::flac:
            return SoundFileType::flac;
        case OutputFormat::ogg:
            return SoundFileType::oggVorbis;
    }
    return SoundFileType::wav;
}

// What Ogg Vorbis output has always handed the encoder: the sample clipped to full scale and carried
// through a 32-bit integer, as JUCE's writer did, so that the encoded file decodes to the same samples.
float asOggVorbisEncoderInput (float sample)
{
    const auto x = static_cast<double> (sample);
    // NaN becomes silence, and both ends are picked out before rounding so the conversion cannot
    // overflow an int. For example, 0.5 becomes 1073741824, which the division by 2^31 turns back
    // into 0.5.
    const auto integer = std::isnan (x) ? 0
                         : x <= -1.0    ? std::numeric_limits<int>::min()
                         : x >= 1.0     ? std::numeric_limits<int>::max()
                                        : juce::roundToInt (std::numeric_limits<int>::max() * x);
    return static_cast<float> (integer * (1.0 / 0x80000000u));
}

} // namespace

juce::Result SampleWriter::open (PendingFile& pendingFile,
                                 const juce::File& targetFile,
                                 const Encoding& encoding,
                                 double sampleRate,
                                 int channels,
                                 int blockSize)
{
    // Only the pointer is kept, and finish() uses it again, so the caller's pending file must
    // outlive this writer's work.
    pending = &pendingFile;
    target = targetFile;
    format = encoding.format;
    channelCount = channels;

    std::string error;
    writer = SoundFileWriter::open (pending->descriptor(), typeOf (encoding.format), encoding.bitsPerSample,
                                    juce::roundToInt (sampleRate), channels, error);
    if (writer == nullptr)
        return juce::Result::fail ("cannot write a " + channelName (channels) + " " + encoding.describe() +
                                   " file at " + juce::String (sampleRate) + " Hz to " + target.getFullPathName() +
                                   ": " + error);

    // Zero selects the float path in write(): Ogg Vorbis whatever its bit depth, and 32-bit, which
    // SoundFileWriter::open stores as float.
    integerBits = encoding.format == OutputFormat::ogg || encoding.bitsPerSample == 32 ? 0 : encoding.bitsPerSample;
    const auto samples = static_cast<std::size_t> (channels) * static_cast<std::size_t> (blockSize);
    // Only the buffer for the chosen path gets any size. write() never grows it, so a count above
    // blockSize would run past its end.
    integers.assign (integerBits != 0 ? samples : 0, 0);
    floats.assign (integerBits == 0 ? samples : 0, 0.0f);
    return juce::Result::ok();
}

bool SampleWriter::write (const juce::AudioBuffer<float>& block, int count)
{
    const auto channels = static_cast<std::size_t> (channelCount);
    if (integerBits == 0)
    {
        // Interleaves the channels: in stereo, frame 3 of channel 1 lands at index 3 * 2 + 1 = 7.
        for (std::size_t c = 0; c < channels; ++c)
        {
            const auto* source = block.getReadPointer (static_cast<int> (c));
            for (int i = 0; i < count; ++i)
                floats[static_cast<std::size_t> (i) * channels + c] =
                    format == OutputFormat::ogg ? asOggVorbisEncoderInput (source[i]) : source[i];
        }
        return writer->writeFloats (floats.data(), count);
    }

    const auto scale = static_cast<double> (std::int64_t { 1 } << (integerBits - 1));
    // libsndfile takes integer samples at the full 32-bit scale, so the value moves to the top
    // bits. At 24 bits, 0.5 rounds to 4194304 and times 256 gives 1073741824.
    const auto leftJustify = std::int64_t { 1 } << (32 - integerBits);
    for (std::size_t c = 0; c < channels; ++c)
    {
        const auto* source = block.getReadPointer (static_cast<int> (c));
        for (int i = 0; i < count; ++i)
        {
            // NaN would pass through the limit below, and converting it to an integer is
            // undefined.
            const auto x = std::isnan (source[i]) ? 0.0 : static_cast<double> (source[i]);
            // The positive end stops one step short: at 24 bits, 1.0 scales to 8388608 and is held
            // at 8388607, while -1.0 fits exactly.
            const auto level = juce::jlimit (-scale, scale - 1.0, std::round (x * scale));
            integers[static_cast<std::size_t> (i) * channels + c] =
                static_cast<int> (static_cast<std::int64_t> (level) * leftJustify);
        }
    }
    return writer->writeIntegers (integers.data(), count);
}

juce::Result SampleWriter::finish (juce::int64 expectedSamples)
{
    // Closing comes first because libsndfile completes the file then, and the length read back
    // below depends on it.
    const auto closed = writer->close();
    writer.reset();
    if (closed && pending->writesInPlace())
        return juce::Result::ok();

    // A failed close or an unreadable file gives -1, which fails the check below for every format.
    const auto frames = closed ? framesInFile (pending->getTemporary().getFullPathName().toStdString()) : -1;
    // Ogg Vorbis reports its length only to within a packet.
    const auto complete =
        format == OutputFormat::ogg ? frames > 0 || (frames == 0 && expectedSamples == 0) : frames == expectedSamples;
    if (! complete)
        return juce::Result::fail ("writing " + target.getFullPathName() + " did not complete (disk full?)");
    return juce::Result::ok();
}

juce::Result writeWav (const juce::AudioBuffer<float>& audio,
                       double sampleRate,
                       PendingFile& pending,
                       const juce::File& target)
{
    // The whole buffer goes through as a single block, so its length serves as block size, count
    // and expected length.
    SampleWriter samples;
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
