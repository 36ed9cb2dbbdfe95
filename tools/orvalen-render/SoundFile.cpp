#include "SoundFile.h"

#include "OrvalenIdentity.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace orvalen::render
{

namespace
{

// The first bytes of the containers the renderer reads; libsndfile would also guess at two dozen other
// formats, whose header parsers no input of ours needs to reach. FLAC may start with an ID3v2 tag.
bool hasAcceptedMagic (const unsigned char* start, std::size_t size)
{
    const auto is = [start, size] (std::size_t offset, const char* tag)
    { return size >= offset + std::strlen (tag) && std::memcmp (start + offset, tag, std::strlen (tag)) == 0; };
    return ((is (0, "RIFF") || is (0, "RF64")) && is (8, "WAVE")) ||
           (is (0, "FORM") && (is (8, "AIFF") || is (8, "AIFC"))) || is (0, "fLaC") || is (0, "OggS") || is (0, "ID3");
}

constexpr auto notAnAcceptedFile = "not a WAV, AIFF, FLAC or Ogg Vorbis file";

// What the renderer reads: the containers above with plain PCM or float samples, FLAC and Ogg Vorbis.
bool isAcceptedFormat (int format)
{
    const auto container = format & SF_FORMAT_TYPEMASK;
    const auto encoding = format & SF_FORMAT_SUBMASK;
    switch (container)
    {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64:
        case SF_FORMAT_AIFF:
            return encoding == SF_FORMAT_PCM_U8 || encoding == SF_FORMAT_PCM_S8 || encoding == SF_FORMAT_PCM_16 ||
                   encoding == SF_FORMAT_PCM_24 || encoding == SF_FORMAT_PCM_32 || encoding == SF_FORMAT_FLOAT;
        case SF_FORMAT_FLAC:
            return encoding == SF_FORMAT_PCM_S8 || encoding == SF_FORMAT_PCM_16 || encoding == SF_FORMAT_PCM_24;
        case SF_FORMAT_OGG:
            return encoding == SF_FORMAT_VORBIS;
        default:
            return false;
    }
}

// libsndfile clamps the audio a WAV, RF64 or AIFF header claims to what the file holds, and says so in its
// log: "data : 9600 (should be 2400)", or a seek past the end for a size beyond the file. A metadata chunk
// claiming too much is logged too, but leaves the audio whole.
bool headerClaimsMore (const char* log)
{
    std::istringstream lines (log);
    for (std::string line; std::getline (lines, line);)
    {
        line.erase (0, line.find_first_not_of (' '));
        const auto isAudioChunk = line.rfind ("data :", 0) == 0 || line.rfind ("SSND :", 0) == 0;
        if ((isAudioChunk && line.find ("(should be") != std::string::npos) ||
            line.find ("past end") != std::string::npos)
            return true;
    }
    return false;
}

std::string describeRate (double rate)
{
    std::ostringstream text;
    text.precision (15);
    text << rate;
    return text.str();
}

} // namespace

struct SoundFileReader::Memory
{
    const unsigned char* data = nullptr;
    sf_count_t size = 0;
    sf_count_t position = 0;
    SF_VIRTUAL_IO io {};
};

SoundFileReader::~SoundFileReader()
{
    if (file != nullptr)
        sf_close (file);
}

std::unique_ptr<SoundFileReader> SoundFileReader::opened (std::unique_ptr<SoundFileReader> reader,
                                                          SNDFILE* sound,
                                                          std::string& error)
{
    if (sound == nullptr)
    {
        // libsndfile's own words alone can be as bare as "Unspecified internal error."
        std::string reason = sf_strerror (nullptr);
        while (! reason.empty() && (reason.back() == '.' || reason.back() == '\n'))
            reason.pop_back();
        error = "damaged, or " + std::string (notAnAcceptedFile) + " (" + reason + ")";
        return nullptr;
    }
    reader->file = sound;

    SF_INFO info {};
    sf_command (sound, SFC_GET_CURRENT_SF_INFO, &info, sizeof (info));
    if (! isAcceptedFormat (info.format))
    {
        error = notAnAcceptedFile;
        return nullptr;
    }

    // libsndfile stops at the end of the file, and says so in its log when the header claimed more.
    std::array<char, 16384> log {};
    sf_command (sound, SFC_GET_LOG_INFO, log.data(), static_cast<int> (log.size()));
    auto& facts = reader->inputFacts;
    facts.channels = info.channels;
    facts.sampleRate = info.samplerate;
    // A FLAC stream whose length was never filled in says 0, which libsndfile makes the largest count.
    facts.claimedFrames = info.frames == SF_COUNT_MAX ? 0 : info.frames;
    facts.claimsMoreThanItHolds = headerClaimsMore (log.data());
    return reader;
}

std::unique_ptr<SoundFileReader> SoundFileReader::openFile (const std::string& path, std::string& error)
{
    const auto descriptor = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
    {
        error = std::strerror (errno);
        return nullptr;
    }
    struct stat status
    {
    };
    std::array<unsigned char, 12> start {};
    const auto isFile = ::fstat (descriptor, &status) == 0 && S_ISREG (status.st_mode);
    const auto got = isFile ? ::read (descriptor, start.data(), start.size()) : -1;
    if (! isFile || got < 0 || ! hasAcceptedMagic (start.data(), static_cast<std::size_t> (got)) ||
        ::lseek (descriptor, 0, SEEK_SET) != 0)
    {
        error = isFile ? notAnAcceptedFile : "not a regular file";
        ::close (descriptor);
        return nullptr;
    }

    SF_INFO info {};
    return opened (std::unique_ptr<SoundFileReader> (new SoundFileReader()),
                   sf_open_fd (descriptor, SFM_READ, &info, SF_TRUE), error);
}

std::unique_ptr<SoundFileReader> SoundFileReader::openMemory (const void* data, std::size_t size, std::string& error)
{
    if (! hasAcceptedMagic (static_cast<const unsigned char*> (data), size))
    {
        error = notAnAcceptedFile;
        return nullptr;
    }

    std::unique_ptr<SoundFileReader> reader (new SoundFileReader());
    reader->memory = std::make_unique<Memory>();
    auto& memory = *reader->memory;
    memory.data = static_cast<const unsigned char*> (data);
    memory.size = static_cast<sf_count_t> (size);
    memory.io.get_filelen = [] (void* user) { return static_cast<Memory*> (user)->size; };
    memory.io.seek = [] (sf_count_t offset, int whence, void* user)
    {
        auto& m = *static_cast<Memory*> (user);
        const auto base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m.position : m.size;
        if (offset < -base || offset > m.size - base)
            return static_cast<sf_count_t> (-1);
        m.position = base + offset;
        return m.position;
    };
    memory.io.read = [] (void* destination, sf_count_t count, void* user)
    {
        auto& m = *static_cast<Memory*> (user);
        const auto n = std::clamp<sf_count_t> (count, 0, m.size - m.position);
        std::memcpy (destination, m.data + m.position, static_cast<std::size_t> (n));
        m.position += n;
        return n;
    };
    memory.io.write = [] (const void*, sf_count_t, void*) { return static_cast<sf_count_t> (0); };
    memory.io.tell = [] (void* user) { return static_cast<Memory*> (user)->position; };

    SF_INFO info {};
    auto* sound = sf_open_virtual (&memory.io, SFM_READ, &info, &memory);
    return opened (std::move (reader), sound, error);
}

std::int64_t SoundFileReader::read (float* interleaved, std::int64_t frames)
{
    const auto count = std::max<sf_count_t> (0, sf_readf_float (file, interleaved, frames));
    if (count < frames && sf_error (file) != SF_ERR_NO_ERROR)
        problem = sf_strerror (file);
    return count;
}

std::string SoundFileReader::unsupported (const InputFacts& facts, const std::string& path)
{
    if (facts.channels != 1 && facts.channels != 2)
        return path + " has " + std::to_string (facts.channels) +
               " channels; only mono and stereo files can be rendered";
    // The plug-in ignores a prepare outside its rates and would pass such a file through without the organ.
    using orvalen::identity::highestSampleRate, orvalen::identity::lowestSampleRate;
    if (! std::isfinite (facts.sampleRate) || facts.sampleRate < lowestSampleRate ||
        facts.sampleRate > highestSampleRate)
        return path + ": sample rate " + describeRate (facts.sampleRate) + " Hz is outside what Orvalen runs at (" +
               describeRate (lowestSampleRate) + " to " + describeRate (highestSampleRate) + " Hz)";
    return {};
}

SoundFileWriter::~SoundFileWriter()
{
    close();
}

std::unique_ptr<SoundFileWriter> SoundFileWriter::open (
    int descriptor, SoundFileType type, int bitsPerSample, int sampleRate, int channels, std::string& error)
{
    const auto encoding = bitsPerSample == 32   ? SF_FORMAT_FLOAT
                          : bitsPerSample == 16 ? SF_FORMAT_PCM_16
                                                : SF_FORMAT_PCM_24;
    SF_INFO info {};
    info.samplerate = sampleRate;
    info.channels = channels;
    switch (type)
    {
        case SoundFileType::wav:
            info.format = SF_FORMAT_WAV | encoding;
            break;
        case SoundFileType::aiff:
            info.format = SF_FORMAT_AIFF | encoding;
            break;
        case SoundFileType::flac:
            info.format = SF_FORMAT_FLAC | encoding;
            break;
        case SoundFileType::oggVorbis:
            info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
            break;
    }

    std::unique_ptr<SoundFileWriter> writer (new SoundFileWriter());
    writer->file = sf_open_fd (descriptor, SFM_WRITE, &info, SF_FALSE);
    if (writer->file == nullptr)
    {
        error = sf_strerror (nullptr);
        return nullptr;
    }
    // No PEAK chunk: it would be filled in by seeking back at the end, which a pipe cannot do.
    sf_command (writer->file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (type == SoundFileType::oggVorbis)
    {
        // Vorbis quality 0.6, about 192 kbps for stereo at 44.1 kHz.
        double compression = 0.4;
        sf_command (writer->file, SFC_SET_COMPRESSION_LEVEL, &compression, sizeof (compression));
    }
    return writer;
}

bool SoundFileWriter::writeIntegers (const int* interleaved, std::int64_t frames)
{
    return sf_writef_int (file, interleaved, frames) == frames;
}

bool SoundFileWriter::writeFloats (const float* interleaved, std::int64_t frames)
{
    return sf_writef_float (file, interleaved, frames) == frames;
}

bool SoundFileWriter::close()
{
    if (file == nullptr)
        return true;
    const auto closed = sf_close (file) == 0;
    file = nullptr;
    return closed;
}

std::int64_t framesInFile (const std::string& path)
{
    SF_INFO info {};
    auto* sound = sf_open (path.c_str(), SFM_READ, &info);
    if (sound == nullptr)
        return -1;
    sf_close (sound);
    return info.frames;
}

} // namespace orvalen::render
