#include "OutputFile.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace orvalen::render
{

namespace
{

// Paths of the temporaries in progress; the signal handler may touch nothing but these buffers.
using PathBuffer = std::array<char, 4096>;
std::array<PathBuffer, 4> pendingPaths {};

extern "C" void removePendingFilesAndExit (int signalNumber)
{
    for (const auto& path : pendingPaths)
        if (path[0] != 0)
            ::unlink (path.data());
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}

void installSignalCleanup()
{
    static const bool installed = []
    {
        struct sigaction action
        {
        };
        action.sa_handler = removePendingFilesAndExit;
        sigemptyset (&action.sa_mask);
        for (const auto signalNumber : { SIGINT, SIGTERM, SIGHUP })
            sigaction (signalNumber, &action, nullptr);
        return true;
    }();
    juce::ignoreUnused (installed);
}

} // namespace

bool isSameFile (const juce::File& a, const juce::File& b)
{
    struct stat first
    {
    };
    struct stat second
    {
    };
    if (::stat (a.getFullPathName().toRawUTF8(), &first) != 0 || ::stat (b.getFullPathName().toRawUTF8(), &second) != 0)
        return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

juce::Result checkWritable (const juce::File& target, const juce::File& input, bool overwrite, const juce::String& what)
{
    const auto path = target.getFullPathName();

    if (input != juce::File() && isSameFile (target, input))
        return juce::Result::fail ("the " + what + " " + path +
                                   " is the same file as the input; refusing to overwrite it");
    if (target.isDirectory())
        return juce::Result::fail ("the " + what + " " + path + " is a folder");
    if (! target.getParentDirectory().isDirectory())
        return juce::Result::fail ("the folder for the " + what +
                                   " does not exist: " + target.getParentDirectory().getFullPathName());
    if (target.exists() && ! overwrite)
        return juce::Result::fail ("the " + what + " " + path + " already exists; use --force to replace it");
    return juce::Result::ok();
}

PendingFile::PendingFile (const juce::File& targetFile)
    : target (targetFile),
      temporary (targetFile.getSiblingFile ("." + targetFile.getFileName() + "." + juce::String (::getpid()) + ".part"))
{
    installSignalCleanup();
    temporary.deleteFile();
    const auto utf8 = temporary.getFullPathName().toStdString();
    for (auto& path : pendingPaths)
    {
        if (path[0] == 0 && utf8.size() < path.size())
        {
            std::memcpy (path.data(), utf8.c_str(), utf8.size() + 1);
            signalSlot = &path;
            break;
        }
    }
}

PendingFile::~PendingFile()
{
    release();
    if (! committed)
        temporary.deleteFile();
}

void PendingFile::release() noexcept
{
    if (signalSlot != nullptr)
        (*signalSlot)[0] = 0;
    signalSlot = nullptr;
}

juce::Result PendingFile::commit()
{
    if (std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return juce::Result::fail ("cannot move the finished file into place at " + target.getFullPathName() + ": " +
                                   juce::String (std::strerror (errno)));
    committed = true;
    release();
    return juce::Result::ok();
}

} // namespace orvalen::render
