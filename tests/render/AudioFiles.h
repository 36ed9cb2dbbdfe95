#pragma once

// Audio files made byte by byte, good and damaged, for the renderer's input tests and the audio fuzz
// target's corpus. WAV and AIFF are laid out here field by field, so that every size, count and rate can
// say what a test needs; FLAC and Ogg Vorbis come from libsndfile's encoders and are damaged afterwards.
#include <cstdint>
#include <string>
#include <vector>

namespace orvalen::test::audiofiles
{

using Bytes = std::string;

// A chunk as it stands in the file: its four-letter name, the size its header claims and the bytes
// that follow. claimedSize defaults to the real size.
struct Chunk
{
    std::string name;
    Bytes body;
    std::int64_t claimedSize = -1;
};

Chunk chunk (const std::string& name, Bytes body, std::int64_t claimedSize = -1);

// Little- and big-endian fields.
Bytes le16 (std::uint32_t value);
Bytes le32 (std::uint32_t value);
Bytes le64 (std::uint64_t value);
Bytes be16 (std::uint32_t value);
Bytes be32 (std::uint32_t value);

// Samples of a test signal, the same in every encoding up to its resolution: a ramp through the whole
// range in steps that every integer size holds exactly, different for each channel.
std::vector<std::vector<float>> testSignal (int channels, int frames);

enum class Encoding
{
    unsigned8,
    signed8,
    pcm16,
    pcm24,
    pcm32,
    float32,
    float64
};

int bytesPerSample (Encoding encoding);

// The signal's samples as the encoding stores them, interleaved, little- or big-endian.
Bytes encodeSamples (const std::vector<std::vector<float>>& channels, Encoding encoding, bool bigEndian);

struct WavLayout
{
    std::uint16_t formatTag = 1; // 1 PCM, 3 float, 0xfffe extensible
    std::uint32_t channels = 1;
    std::uint32_t sampleRate = 48000;
    std::uint16_t bitsPerSample = 16;
    std::uint32_t channelMask = 0x4; // extensible only
    bool floatSubformat = false;     // extensible only: IEEE float rather than PCM
    std::vector<Chunk> chunksBeforeData;
    Bytes data;
    std::int64_t claimedDataSize = -1;
    std::vector<Chunk> chunksAfterData;
    std::int64_t claimedRiffSize = -1;
    // RF64: the RIFF and data sizes are 0xffffffff and the real ones in a ds64 chunk.
    bool rf64 = false;
    std::uint64_t ds64DataSize = 0; // 0: the real size
};

Bytes wav (const WavLayout& layout);

struct AiffLayout
{
    std::uint16_t channels = 1;
    double sampleRate = 48000.0; // written as an 80-bit extended float
    Bytes sampleRateBytes;       // when not empty, the 10 bytes written instead
    std::uint16_t bitsPerSample = 16;
    std::vector<Chunk> chunksBeforeSound;
    Bytes sound;
    std::int64_t claimedFrames = -1;
    std::int64_t claimedSoundSize = -1;
};

Bytes aiff (const AiffLayout& layout);

// A FLAC or Ogg Vorbis file of the test signal from libsndfile's encoder; bits 16 or 24 for FLAC.
Bytes flac (int channels, int sampleRate, int frames, int bits = 16);
Bytes oggVorbis (int channels, int sampleRate, int frames);

// FLAC's STREAMINFO block, which starts every file the encoder writes: the fields a test damages.
void setFlacChannels (Bytes& file, int channels);
void setFlacTotalSamples (Bytes& file, std::uint64_t samples);

} // namespace orvalen::test::audiofiles
