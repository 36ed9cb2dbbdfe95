#include "DecoderProcess.h"

#include "OutputFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace orvalen::render
{

namespace
{

// What the decoder sends first, as it lies in memory: both ends are the same program. A message follows
// when the file cannot be read.
struct Header
{
    std::int32_t opened = 0;
    InputFacts facts;
};
static_assert (std::is_trivially_copyable_v<Header>);

// The longest message the renderer takes from its decoder.
constexpr std::int32_t longestMessage = 4096;

// A message: its length, then its bytes.
bool sendMessage (int descriptor, const std::string& text)
{
    const auto length = static_cast<std::int32_t> (text.size());
    return writeAll (descriptor, &length, sizeof (length)) && writeAll (descriptor, text.data(), text.size());
}

constexpr std::int64_t framesPerBlock = 4096;

// The decoder's whole life: the header, then blocks of frames, each after its frame count, and a count of
// 0 once the file is read to its end, or of -1 and a message where it cannot be decoded any further.
[[noreturn]] void decode (const std::string& path, int descriptor)
{
    std::string error;
    const auto reader = SoundFileReader::openFile (path, error);
    Header header;
    if (reader == nullptr)
        ::_exit (writeAll (descriptor, &header, sizeof (header)) && sendMessage (descriptor, error) ? 0 : 1);

    const auto& facts = reader->facts();
    header.opened = 1;
    header.facts = facts;
    if (! writeAll (descriptor, &header, sizeof (header)))
        ::_exit (1);
    // Nothing the renderer would refuse is decoded at all.
    if (! SoundFileReader::unsupported (facts, path).empty())
        ::_exit (0);

    std::vector<float> block (static_cast<std::size_t> (framesPerBlock * facts.channels));
    for (;;)
    {
        const std::int64_t count = reader->read (block.data(), framesPerBlock);
        if (count < framesPerBlock && ! reader->failure().empty())
        {
            // What was decoded is never rendered: a file that cannot be decoded is refused as a whole.
            const std::int64_t failed = -1;
            ::_exit (
                writeAll (descriptor, &failed, sizeof (failed)) && sendMessage (descriptor, reader->failure()) ? 0 : 1);
        }
        if (! writeAll (descriptor, &count, sizeof (count)) ||
            ! writeAll (descriptor, block.data(), static_cast<std::size_t> (count * facts.channels) * sizeof (float)))
            ::_exit (1);
        if (count == 0)
            ::_exit (0);
    }
}

std::string signalName (int signalNumber)
{
    const auto* abbreviation = sigabbrev_np (signalNumber);
    return abbreviation != nullptr ? "SIG" + std::string (abbreviation) : "signal " + std::to_string (signalNumber);
}

} // namespace

DecoderProcess::~DecoderProcess()
{
    if (fd >= 0)
        ::close (fd);
    if (pid > 0)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
    }
}

std::unique_ptr<DecoderProcess> DecoderProcess::start (const std::string& path, std::string& error)
{
    std::array<int, 2> ends {};
    if (::pipe2 (ends.data(), O_CLOEXEC) != 0)
    {
        error = "cannot read " + path + ": " + std::strerror (errno);
        return nullptr;
    }

    std::unique_ptr<DecoderProcess> decoder (new DecoderProcess (path));
    decoder->pid = ::fork();
    if (decoder->pid == 0)
    {
        restoreDefaultSignals();
        ::close (ends[0]);
        decode (path, ends[1]);
    }
    ::close (ends[1]);
    decoder->fd = ends[0];
    if (decoder->pid < 0)
    {
        error = "cannot read " + path + ": " + std::strerror (errno);
        return nullptr;
    }

    Header header;
    if (! decoder->receive (&header, sizeof (header)))
    {
        decoder->fail();
        error = decoder->problem;
        return nullptr;
    }
    if (header.opened == 0)
    {
        const auto reason = decoder->receiveMessage();
        error = "cannot read " + path + ": " + reason.value_or ("unreadable");
        return nullptr;
    }

    decoder->inputFacts = header.facts;
    if (error = SoundFileReader::unsupported (decoder->inputFacts, path); ! error.empty())
        return nullptr;
    return decoder;
}

std::int64_t DecoderProcess::read (float* interleaved, std::int64_t frames)
{
    const auto channels = static_cast<std::size_t> (inputFacts.channels);
    std::int64_t done = 0;
    while (done < frames && ! ended)
    {
        if (framesLeftInBlock == 0)
        {
            if (! receive (&framesLeftInBlock, sizeof (framesLeftInBlock)) || framesLeftInBlock < -1 ||
                framesLeftInBlock > framesPerBlock)
            {
                fail();
                break;
            }
            if (framesLeftInBlock == -1)
            {
                receiveFailure();
                break;
            }
            if (framesLeftInBlock == 0)
            {
                ended = true;
                break;
            }
        }
        const auto count = std::min (frames - done, framesLeftInBlock);
        if (! receive (interleaved + static_cast<std::size_t> (done) * channels,
                       static_cast<std::size_t> (count) * channels * sizeof (float)))
        {
            fail();
            break;
        }
        done += count;
        framesLeftInBlock -= count;
    }
    total += done;
    return done;
}

bool DecoderProcess::receive (void* destination, std::size_t size)
{
    auto* bytes = static_cast<char*> (destination);
    while (size > 0)
    {
        const auto got = ::read (fd, bytes, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<std::size_t> (got);
    }
    return true;
}

std::optional<std::string> DecoderProcess::receiveMessage()
{
    std::int32_t length = 0;
    if (! receive (&length, sizeof (length)))
        return std::nullopt;
    std::string text (static_cast<std::size_t> (std::clamp (length, 0, longestMessage)), '\0');
    if (! receive (text.data(), text.size()))
        return std::nullopt;
    return text;
}

// The decoder said why the file cannot be decoded any further.
void DecoderProcess::receiveFailure()
{
    const auto reason = receiveMessage();
    ended = true;
    framesLeftInBlock = 0;
    problem = "cannot read " + inputPath + ": " +
              (reason.has_value() && ! reason->empty() ? *reason : std::string ("undecodable"));
}

// The stream broke off: the decoder is gone, and its status says how.
void DecoderProcess::fail()
{
    ended = true;
    int status = 0;
    const auto reaped = pid > 0 && ::waitpid (pid, &status, 0) == pid;
    if (reaped)
        pid = -1;
    const auto how = reaped && WIFSIGNALED (status) ? "the decoder crashed (" + signalName (WTERMSIG (status)) + ")"
                                                    : std::string ("the decoder stopped");
    problem = "cannot read " + inputPath + ": " + how;
}

} // namespace orvalen::render
