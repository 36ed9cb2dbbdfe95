#pragma once

// An input file decoded in a process of its own. The decoders behind libsndfile are system libraries that
// a damaged file can still crash (a division by zero, a wild read) or drive to exhaust memory; whatever
// they do ends that process only. The renderer sees the end of the stream of frames, learns from the
// process's status how it ended, and fails with one line, with its own state, its temporaries and its
// signal handling untouched. The process takes nothing of the renderer's with it: it restores the default
// signal actions at once and ends with _exit, and it is killed when this object goes away.
#include "SoundFile.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvalen::render
{

class DecoderProcess
{
public:
    ~DecoderProcess();

    // Opens path in a new decoder process. On failure returns nothing, with the whole message in error
    // ("cannot read PATH: ...", "PATH has 3 channels; ...").
    static std::unique_ptr<DecoderProcess> start (const std::string& path, std::string& error);

    const InputFacts& facts() const noexcept { return inputFacts; }

    // Up to `frames` interleaved frames; fewer only at the end of the input, 0 there or after a failure.
    std::int64_t read (float* interleaved, std::int64_t frames);

    // Once read has returned fewer frames than asked for: empty when the whole stream arrived, otherwise
    // the whole message saying why it did not.
    const std::string& failure() const noexcept { return problem; }

    std::int64_t framesRead() const noexcept { return total; }

    const std::string& path() const noexcept { return inputPath; }

private:
    explicit DecoderProcess (std::string pathToRead) : inputPath (std::move (pathToRead)) {}
    bool receive (void* destination, std::size_t size);
    // A message the decoder sent; nothing when the stream broke off.
    std::optional<std::string> receiveMessage();
    void fail();
    void receiveFailure();

    std::string inputPath;
    pid_t pid = -1;
    int fd = -1;
    InputFacts inputFacts;
    std::int64_t framesLeftInBlock = 0;
    std::int64_t total = 0;
    bool ended = false;
    std::string problem;
};

} // namespace orvalen::render
