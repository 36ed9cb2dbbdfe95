#include "OutputFile.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace orvalen::render
{

namespace
{

// The temporaries in progress. The signal handler reads a path only while its slot is ready, and
// ready is set after the path is complete and cleared before the slot is reused, so a signal in the
// middle of a copy never sees half of one path and half of another.
struct PendingPath
{
    std::array<char, 4096> path {};
    volatile std::sig_atomic_t ready = 0;
    bool taken = false;
};
std::array<PendingPath, 4> pendingPaths {};

// A signal that comes while a set of files is being put in place waits until the set is complete or
// put back, so that it never leaves half of one.
volatile std::sig_atomic_t committingSet = 0;
volatile std::sig_atomic_t deferredSignal = 0;

extern "C"
{
    static void removePendingFilesAndExit (int signalNumber)
    {
        if (committingSet != 0)
        {
            deferredSignal = signalNumber;
            return;
        }
        for (const auto& slot : pendingPaths)
            if (slot.ready != 0)
                ::unlink (slot.path.data());
        std::signal (signalNumber, SIG_DFL);
        std::raise (signalNumber);
    }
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

// A hidden name beside target for this process's own use: ".NAME.PID.SUFFIX".
juce::File hiddenSibling (const juce::File& target, const char* suffix)
{
    return target.getSiblingFile ("." + target.getFileName() + "." + juce::String (::getpid()) + "." + suffix);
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

juce::File resolvedTarget (const juce::File& target)
{
    auto file = target;
    // A loop of links never ends; after this many steps the write itself reports it.
    for (int step = 0; step < 40 && file.isSymbolicLink(); ++step)
        file = file.getLinkedTarget();

    std::array<char, PATH_MAX> folder {};
    if (::realpath (file.getParentDirectory().getFullPathName().toRawUTF8(), folder.data()) == nullptr)
        return file;
    return juce::File (juce::String::fromUTF8 (folder.data())).getChildFile (file.getFileName());
}

bool isSameTarget (const juce::File& a, const juce::File& b)
{
    return isSameFile (a, b) || resolvedTarget (a) == resolvedTarget (b);
}

juce::Result checkWritable (const juce::File& target, const juce::File& input, bool overwrite, const juce::String& what)
{
    const auto path = target.getFullPathName();
    const auto real = resolvedTarget (target);

    if (input != juce::File() && isSameTarget (target, input))
        return juce::Result::fail ("the " + what + " " + path +
                                   " is the same file as the input; refusing to overwrite it");
    if (real.isDirectory())
        return juce::Result::fail ("the " + what + " " + path + " is a folder");
    if (! real.getParentDirectory().isDirectory())
        return juce::Result::fail ("the folder for the " + what +
                                   " does not exist: " + real.getParentDirectory().getFullPathName());
    if (real.exists() && ! overwrite)
        return juce::Result::fail ("the " + what + " " + path + " already exists; use --force to replace it");
    return juce::Result::ok();
}

// The temporary goes beside the file a link points to, so that the rename replaces that file and
// leaves the link in place.
PendingFile::PendingFile (const juce::File& targetFile)
    : target (resolvedTarget (targetFile)), temporary (hiddenSibling (target, "part"))
{
    installSignalCleanup();
    temporary.deleteFile();
    const auto utf8 = temporary.getFullPathName().toStdString();
    for (std::size_t i = 0; i < pendingPaths.size(); ++i)
    {
        auto& slot = pendingPaths[i];
        if (! slot.taken && utf8.size() < slot.path.size())
        {
            slot.taken = true;
            std::memcpy (slot.path.data(), utf8.c_str(), utf8.size() + 1);
            std::atomic_signal_fence (std::memory_order_seq_cst);
            slot.ready = 1;
            signalSlot = static_cast<int> (i);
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
    if (signalSlot < 0)
        return;
    auto& slot = pendingPaths[static_cast<std::size_t> (signalSlot)];
    slot.ready = 0;
    std::atomic_signal_fence (std::memory_order_seq_cst);
    slot.taken = false;
    signalSlot = -1;
}

juce::Result PendingFile::commit()
{
    const auto temporaryPath = temporary.getFullPathName();
    const auto targetPath = target.getFullPathName();

    // A file replaced with --force keeps the permissions it had.
    struct stat existing
    {
    };
    if (::stat (targetPath.toRawUTF8(), &existing) == 0)
        ::chmod (temporaryPath.toRawUTF8(), existing.st_mode & 07777);

    if (std::rename (temporaryPath.toRawUTF8(), targetPath.toRawUTF8()) != 0)
        return juce::Result::fail ("cannot move the finished file into place at " + targetPath + ": " +
                                   juce::String (std::strerror (errno)));
    committed = true;
    release();
    return juce::Result::ok();
}

juce::Result PendingFile::commitAll (const std::vector<PendingFile*>& files)
{
    // An earlier file is kept under a second name (a hard link) until the whole set is in place.
    struct Step
    {
        juce::File target;
        juce::File earlier;
    };
    std::vector<Step> steps;
    const auto putBack = [&steps]
    {
        for (auto step = steps.rbegin(); step != steps.rend(); ++step)
        {
            const auto targetPath = step->target.getFullPathName();
            if (step->earlier == juce::File())
                ::unlink (targetPath.toRawUTF8());
            else
                std::rename (step->earlier.getFullPathName().toRawUTF8(), targetPath.toRawUTF8());
        }
    };

    committingSet = 1;
    auto result = juce::Result::ok();
    for (auto* file : files)
    {
        const auto& target = file->target;
        const auto targetPath = target.getFullPathName();
        Step step { target, {} };
        struct stat existing
        {
        };
        if (::stat (targetPath.toRawUTF8(), &existing) == 0)
        {
            if (S_ISDIR (existing.st_mode))
            {
                result = juce::Result::fail ("cannot put " + targetPath + " in place: a folder is in the way");
                break;
            }
            step.earlier = hiddenSibling (target, "old");
            step.earlier.deleteFile();
            if (::link (targetPath.toRawUTF8(), step.earlier.getFullPathName().toRawUTF8()) != 0)
            {
                result = juce::Result::fail ("cannot keep the earlier " + targetPath +
                                             " while replacing it: " + juce::String (std::strerror (errno)));
                break;
            }
        }

        if (result = file->commit(); result.failed())
        {
            if (step.earlier != juce::File())
                step.earlier.deleteFile();
            break;
        }
        steps.push_back (step);
    }

    if (result.failed())
        putBack();
    else
        for (const auto& step : steps)
            if (step.earlier != juce::File())
                step.earlier.deleteFile();

    committingSet = 0;
    if (deferredSignal != 0)
        removePendingFilesAndExit (deferredSignal);
    return result;
}

} // namespace orvalen::render
