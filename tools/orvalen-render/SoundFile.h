#pragma once

// Audio files through libsndfile, for the renderer alone: the reader of what a user hands in (WAV and RF64,
// AIFF, FLAC and Ogg Vorbis, in the sample encodings recorders and DAWs write), and the writer of its
// outputs. Free of JUCE, so that the decoder process and the audio fuzz target use exactly this code.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct sf_private_tag SNDFILE;

namespace orvalen::render
{

// What an input file holds, as its header says and as far as its bytes bear it out.
struct InputFacts
{
    int channels = 0;
    double sampleRate = 0.0;
    // The frames the header promises, 0 when it does not say; more than the file holds when it was cut
    // short.
    std::int64_t claimedFrames = 0;
    // The header claims more audio than the bytes after it can hold (a recording cut short, or a stream
    // whose size was never filled in).
    bool claimsMoreThanItHolds = false;
};

// Reads an input file frame by frame, never more than its bytes hold: libsndfile bounds what it reads by
// the file's length, whatever sizes and counts the header gives. Only the formats and encodings the
// renderer accepts are opened at all; others are refused before libsndfile parses more than their first
// bytes.
class SoundFileReader
{
public:
    ~SoundFileReader();

    // On failure returns nothing and says why in error, in words for "cannot read FILE: ...".
    static std::unique_ptr<SoundFileReader> openFile (const std::string& path, std::string& error);
    static std::unique_ptr<SoundFileReader> openMemory (const void* data, std::size_t size, std::string& error);

    const InputFacts& facts() const noexcept { return inputFacts; }

    // Up to `frames` interleaved frames; fewer only at the end of what the file holds or where it cannot be
    // decoded any further, 0 there.
    std::int64_t read (float* interleaved, std::int64_t frames);

    // Once read has returned fewer frames than asked for: empty at the end of the file, otherwise why the
    // rest cannot be decoded.
    const std::string& failure() const noexcept { return problem; }

    // Empty when the renderer can render what the facts describe, otherwise the message saying why not.
    static std::string unsupported (const InputFacts& facts, const std::string& path);

private:
    struct Memory;
    SoundFileReader() = default;
    static std::unique_ptr<SoundFileReader> opened (std::unique_ptr<SoundFileReader> reader,
                                                    SNDFILE* file,
                                                    std::string& error);

    SNDFILE* file = nullptr;
    std::unique_ptr<Memory> memory;
    InputFacts inputFacts;
    std::string problem;
};

// The output encodings: the container and the bits per sample (32 means float; ignored for Ogg Vorbis).
enum class SoundFileType
{
    wav,
    aiff,
    flac,
    oggVorbis
};

// Writes an output through a descriptor it keeps open until closed. Integer encodings are written from
// left-justified 32-bit integers, which libsndfile narrows by dropping the low bits, so the caller's
// rounding is exactly what the file holds; float encodings take the floats as they are.
class SoundFileWriter
{
public:
    ~SoundFileWriter();

    static std::unique_ptr<SoundFileWriter> open (
        int descriptor, SoundFileType type, int bitsPerSample, int sampleRate, int channels, std::string& error);

    bool writeIntegers (const int* interleaved, std::int64_t frames);
    bool writeFloats (const float* interleaved, std::int64_t frames);

    // Completes the header; false when that failed.
    bool close();

private:
    SoundFileWriter() = default;
    SNDFILE* file = nullptr;
};

// The frames a finished output file holds, or -1 when it cannot be read back.
std::int64_t framesInFile (const std::string& path);

} // namespace orvalen::render
