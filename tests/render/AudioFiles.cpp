#include "AudioFiles.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace orvalen::test::audiofiles
{

namespace
{

Bytes chunkBytes (const Chunk& c, bool bigEndian)
{
    const auto size =
        c.claimedSize >= 0 ? static_cast<std::uint32_t> (c.claimedSize) : static_cast<std::uint32_t> (c.body.size());
    auto bytes = c.name + (bigEndian ? be32 (size) : le32 (size)) + c.body;
    if (c.body.size() % 2 != 0)
        bytes += '\0';
    return bytes;
}

Bytes chunksBytes (const std::vector<Chunk>& chunks, bool bigEndian)
{
    Bytes bytes;
    for (const auto& c : chunks)
        bytes += chunkBytes (c, bigEndian);
    return bytes;
}

// An 80-bit IEEE extended float, as AIFF stores its sample rate.
Bytes extended (double value)
{
    if (value <= 0.0)
        return Bytes (10, '\0');
    int exponent = 0;
    const auto fraction = std::frexp (value, &exponent);
    const auto mantissa = static_cast<std::uint64_t> (std::ldexp (fraction, 64));
    return be16 (static_cast<std::uint32_t> (exponent - 1 + 16383)) +
           be32 (static_cast<std::uint32_t> (mantissa >> 32)) + be32 (static_cast<std::uint32_t> (mantissa));
}

// libsndfile's virtual I/O on a growing string.
struct MemoryFile
{
    Bytes bytes;
    sf_count_t position = 0;
};

SF_VIRTUAL_IO memoryIo()
{
    SF_VIRTUAL_IO io {};
    io.get_filelen = [] (void* user)
    { return static_cast<sf_count_t> (static_cast<MemoryFile*> (user)->bytes.size()); };
    io.seek = [] (sf_count_t offset, int whence, void* user)
    {
        auto& file = *static_cast<MemoryFile*> (user);
        const auto base = whence == SEEK_SET   ? 0
                          : whence == SEEK_CUR ? file.position
                                               : static_cast<sf_count_t> (file.bytes.size());
        file.position = std::max<sf_count_t> (0, base + offset);
        return file.position;
    };
    io.read = [] (void* destination, sf_count_t count, void* user)
    {
        auto& file = *static_cast<MemoryFile*> (user);
        const auto available = std::max<sf_count_t> (0, static_cast<sf_count_t> (file.bytes.size()) - file.position);
        const auto n = std::min (count, available);
        std::memcpy (destination, file.bytes.data() + file.position, static_cast<std::size_t> (n));
        file.position += n;
        return n;
    };
    io.write = [] (const void* source, sf_count_t count, void* user)
    {
        auto& file = *static_cast<MemoryFile*> (user);
        const auto end = static_cast<std::size_t> (file.position + count);
        if (file.bytes.size() < end)
            file.bytes.resize (end);
        std::memcpy (file.bytes.data() + file.position, source, static_cast<std::size_t> (count));
        file.position += count;
        return count;
    };
    io.tell = [] (void* user) { return static_cast<MemoryFile*> (user)->position; };
    return io;
}

Bytes encoded (int format, int channels, int sampleRate, int frames)
{
    MemoryFile file;
    auto io = memoryIo();
    SF_INFO info {};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    auto* sound = sf_open_virtual (&io, SFM_WRITE, &info, &file);
    if (sound == nullptr)
        throw std::runtime_error (std::string ("libsndfile cannot write the test file: ") + sf_strerror (nullptr));
    // As left-justified integers, which libsndfile narrows exactly; its float conversion would scale by
    // 2^(bits - 1) - 1 and change every sample.
    const auto signal = testSignal (channels, frames);
    std::vector<int> interleaved;
    for (int i = 0; i < frames; ++i)
        for (const auto& channel : signal)
            interleaved.push_back (
                static_cast<int> (std::lround (std::ldexp (channel[static_cast<std::size_t> (i)], 31))));
    sf_writef_int (sound, interleaved.data(), frames);
    sf_close (sound);
    return file.bytes;
}

// STREAMINFO's sample rate, channels, bits and total samples start at byte 18 of the file.
constexpr std::size_t streamInfoFields = 18;

} // namespace

Chunk chunk (const std::string& name, Bytes body, std::int64_t claimedSize)
{
    return { name, std::move (body), claimedSize };
}

Bytes le16 (std::uint32_t value)
{
    return { static_cast<char> (value), static_cast<char> (value >> 8) };
}

Bytes le32 (std::uint32_t value)
{
    return le16 (value) + le16 (value >> 16);
}

Bytes le64 (std::uint64_t value)
{
    return le32 (static_cast<std::uint32_t> (value)) + le32 (static_cast<std::uint32_t> (value >> 32));
}

Bytes be16 (std::uint32_t value)
{
    return { static_cast<char> (value >> 8), static_cast<char> (value) };
}

Bytes be32 (std::uint32_t value)
{
    return be16 (value >> 16) + be16 (value);
}

std::vector<std::vector<float>> testSignal (int channels, int frames)
{
    std::vector<std::vector<float>> signal (static_cast<std::size_t> (channels));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            signal[static_cast<std::size_t> (c)].push_back (static_cast<float> ((i * 7 + c * 31) % 256 - 128) / 128.0f);
    return signal;
}

int bytesPerSample (Encoding encoding)
{
    switch (encoding)
    {
        case Encoding::unsigned8:
        case Encoding::signed8:
            return 1;
        case Encoding::pcm16:
            return 2;
        case Encoding::pcm24:
            return 3;
        case Encoding::pcm32:
        case Encoding::float32:
            return 4;
        case Encoding::float64:
            return 8;
    }
    return 0;
}

Bytes encodeSamples (const std::vector<std::vector<float>>& channels, Encoding encoding, bool bigEndian)
{
    Bytes bytes;
    const auto frames = channels.empty() ? 0 : channels.front().size();
    const auto width = static_cast<std::size_t> (bytesPerSample (encoding));
    for (std::size_t i = 0; i < frames; ++i)
        for (const auto& channel : channels)
        {
            const auto x = static_cast<double> (channel[i]);
            std::uint64_t word = 0;
            switch (encoding)
            {
                case Encoding::unsigned8:
                    word = static_cast<std::uint64_t> (std::lround (x * 128.0) + 128);
                    break;
                case Encoding::signed8:
                case Encoding::pcm16:
                case Encoding::pcm24:
                case Encoding::pcm32:
                    word = static_cast<std::uint64_t> (std::llround (std::ldexp (x, static_cast<int> (width) * 8 - 1)));
                    break;
                case Encoding::float32:
                {
                    const auto f = static_cast<float> (x);
                    std::uint32_t b = 0;
                    std::memcpy (&b, &f, 4);
                    word = b;
                    break;
                }
                case Encoding::float64:
                    std::memcpy (&word, &x, 8);
                    break;
            }
            for (std::size_t b = 0; b < width; ++b)
                bytes += static_cast<char> (word >> (8 * (bigEndian ? width - 1 - b : b)));
        }
    return bytes;
}

Bytes wav (const WavLayout& layout)
{
    const auto blockAlign = layout.channels * layout.bitsPerSample / 8;
    auto format = le16 (layout.formatTag) + le16 (layout.channels) + le32 (layout.sampleRate) +
                  le32 (layout.sampleRate * blockAlign) + le16 (blockAlign) + le16 (layout.bitsPerSample);
    if (layout.formatTag == 0xfffe)
        format += le16 (22) + le16 (layout.bitsPerSample) + le32 (layout.channelMask) +
                  le32 (layout.floatSubformat ? 3 : 1) + Bytes ("\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 12);

    const auto dataSize =
        layout.claimedDataSize >= 0 ? layout.claimedDataSize : static_cast<std::int64_t> (layout.data.size());
    auto body = chunksBytes (layout.chunksBeforeData, false) + chunkBytes (chunk ("fmt ", format), false);
    if (layout.rf64)
        body += chunkBytes (chunk ("data", layout.data, 0xffffffff), false);
    else
        body += chunkBytes (chunk ("data", layout.data, dataSize), false);
    body += chunksBytes (layout.chunksAfterData, false);

    if (layout.rf64)
    {
        const auto ds64Data = layout.ds64DataSize != 0 ? layout.ds64DataSize : layout.data.size();
        const auto ds64 = chunk ("ds64", le64 (body.size() + 36 + 4) + le64 (ds64Data) +
                                             le64 (blockAlign != 0 ? ds64Data / blockAlign : 0) + le32 (0));
        return "RF64" + le32 (0xffffffff) + "WAVE" + chunkBytes (ds64, false) + body;
    }
    const auto riffSize = layout.claimedRiffSize >= 0 ? static_cast<std::uint32_t> (layout.claimedRiffSize)
                                                      : static_cast<std::uint32_t> (body.size() + 4);
    return "RIFF" + le32 (riffSize) + "WAVE" + body;
}

Bytes aiff (const AiffLayout& layout)
{
    const auto frameBytes = static_cast<std::size_t> (layout.channels) * ((layout.bitsPerSample + 7u) / 8u);
    const auto frames = layout.claimedFrames >= 0
                            ? static_cast<std::uint32_t> (layout.claimedFrames)
                            : static_cast<std::uint32_t> (frameBytes != 0 ? layout.sound.size() / frameBytes : 0);
    const auto common = be16 (layout.channels) + be32 (frames) + be16 (layout.bitsPerSample) +
                        (layout.sampleRateBytes.empty() ? extended (layout.sampleRate) : layout.sampleRateBytes);
    const auto soundBody = be32 (0) + be32 (0) + layout.sound;
    const auto body = chunksBytes (layout.chunksBeforeSound, true) + chunkBytes (chunk ("COMM", common), true) +
                      chunkBytes (chunk ("SSND", soundBody, layout.claimedSoundSize), true);
    return "FORM" + be32 (static_cast<std::uint32_t> (body.size() + 4)) + "AIFF" + body;
}

Bytes flac (int channels, int sampleRate, int frames, int bits)
{
    return encoded (SF_FORMAT_FLAC | (bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16), channels, sampleRate, frames);
}

Bytes oggVorbis (int channels, int sampleRate, int frames)
{
    return encoded (SF_FORMAT_OGG | SF_FORMAT_VORBIS, channels, sampleRate, frames);
}

void setFlacChannels (Bytes& file, int channels)
{
    auto& field = file[streamInfoFields + 2];
    field =
        static_cast<char> ((static_cast<unsigned char> (field) & ~0x0eu) | static_cast<unsigned> ((channels - 1) << 1));
}

void setFlacTotalSamples (Bytes& file, std::uint64_t samples)
{
    auto& high = file[streamInfoFields + 3];
    high = static_cast<char> ((static_cast<unsigned char> (high) & 0xf0u) | ((samples >> 32) & 0x0fu));
    file.replace (streamInfoFields + 4, 4, be32 (static_cast<std::uint32_t> (samples)));
}

} // namespace orvalen::test::audiofiles
