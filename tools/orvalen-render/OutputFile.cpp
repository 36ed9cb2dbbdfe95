#include "OutputFile.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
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

// Every signal whose default action ends the program: the ones a user or the system sends, and the ones a
// fault raises, so that a crash leaves no temporary behind either.
constexpr std::array<int, 15> endingSignals { SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                                              SIGXCPU, SIGXFSZ, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT };

extern "C"
{
    static void removePendingFilesAndExit (int signalNumber)
    {
        if (committingSet != 0 && signalNumber != SIGSEGV && signalNumber != SIGBUS && signalNumber != SIGFPE &&
            signalNumber != SIGILL)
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
        for (const auto signalNumber : endingSignals)
            sigaction (signalNumber, &action, nullptr);
        return true;
    }();
    juce::ignoreUnused (installed);
}

std::string pathText (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

// A hidden name beside target for this process's own use: ".NAME.PID.SUFFIX", or with a number before the
// suffix when a file of that name is already there, which is never touched.
juce::File hiddenSibling (const juce::File& target, const char* suffix, int attempt)
{
    const auto number = attempt == 0 ? juce::String() : "." + juce::String (attempt);
    return target.getSiblingFile ("." + target.getFileName() + "." + juce::String (::getpid()) + number + "." + suffix);
}

bool isInPlaceKind (mode_t mode)
{
    return S_ISCHR (mode) || S_ISFIFO (mode);
}

juce::String errorText()
{
    return juce::String (std::strerror (errno));
}

} // namespace

void restoreDefaultSignals()
{
    for (const auto signalNumber : endingSignals)
        std::signal (signalNumber, SIG_DFL);
}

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

bool isWrittenInPlace (const juce::File& target)
{
    struct stat status
    {
    };
    return ::lstat (pathText (target).c_str(), &status) == 0 && isInPlaceKind (status.st_mode);
}

juce::Result checkWritable (
    const juce::File& target, const juce::File& input, bool overwrite, const juce::String& what, bool inPlaceAllowed)
{
    const auto path = target.getFullPathName();
    const auto fail = [&] (const juce::String& problem)
    { return juce::Result::fail ("the " + what + " " + path + " " + problem); };

    if (input != juce::File() && isSameTarget (target, input))
        return fail ("is the same file as the input; refusing to overwrite it");

    struct stat status
    {
    };
    if (::lstat (path.toRawUTF8(), &status) != 0)
    {
        const auto folder = resolvedTarget (target).getParentDirectory();
        if (! folder.isDirectory())
            return juce::Result::fail ("the folder for the " + what + " does not exist: " + folder.getFullPathName());
        return juce::Result::ok();
    }

    if (S_ISLNK (status.st_mode))
    {
        const auto linked = resolvedTarget (target).getFullPathName();
        struct stat end
        {
        };
        if (::stat (path.toRawUTF8(), &end) != 0)
            return fail ("is a symbolic link to " + linked + ", which does not exist; refusing to write through it");
        if (S_ISDIR (end.st_mode))
            return fail ("is a folder");
        if (! S_ISREG (end.st_mode))
            return fail ("is a symbolic link to " + linked +
                         ", which is not a regular file; refusing to write through it");
        status = end;
    }

    if (S_ISDIR (status.st_mode))
        return fail ("is a folder");
    if (isInPlaceKind (status.st_mode))
        return inPlaceAllowed ? juce::Result::ok() : fail ("is not a regular file");
    if (! S_ISREG (status.st_mode))
        return fail ("is not a regular file, character device or FIFO; refusing to replace it");
    if (! overwrite)
        return fail ("already exists; use --force to replace it");
    return juce::Result::ok();
}

// The temporary goes beside the file a link points to, so that the rename replaces that file and
// leaves the link in place.
PendingFile::PendingFile (const juce::File& targetFile)
    : inPlace (isWrittenInPlace (targetFile)), target (inPlace ? targetFile : resolvedTarget (targetFile))
{
    installSignalCleanup();
}

PendingFile::~PendingFile()
{
    closeDescriptor();
    // Removed before the handler forgets it, so that no signal in between leaves it behind.
    if (! committed && temporary != juce::File())
        ::unlink (pathText (temporary).c_str());
    release();
}

juce::Result PendingFile::open()
{
    if (inPlace)
    {
        // An unnamed file, gone however the program ends; its bytes go to the device or FIFO on commit.
        const auto* folder = std::getenv ("TMPDIR");
        fd = ::open (folder != nullptr && *folder != '\0' ? folder : "/tmp", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
        if (fd < 0)
            fd = ::memfd_create ("orvalen-render", MFD_CLOEXEC);
        return fd >= 0 ? juce::Result::ok()
                       : juce::Result::fail ("cannot write " + target.getFullPathName() + ": " + errorText());
    }

    // The name is handed to the signal handler before the file exists and taken back only if the file
    // could not be made: a signal at any moment in between finds every temporary it must remove.
    for (int attempt = 0; fd < 0; ++attempt)
    {
        const auto candidate = hiddenSibling (target, "part", attempt);
        if (! watch (candidate))
            return juce::Result::fail ("cannot write " + target.getFullPathName() + ": too many files in progress");
        fd = ::open (pathText (candidate).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0)
        {
            temporary = candidate;
            break;
        }
        const auto openError = errno;
        release();
        errno = openError;
        if (errno != EEXIST || attempt > 100)
            return juce::Result::fail ("cannot write " + target.getFullPathName() + ": " + errorText());
    }
    return juce::Result::ok();
}

bool writeAll (int descriptor, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        const auto written = ::write (descriptor, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<std::size_t> (written);
    }
    return true;
}

bool PendingFile::writeAll (const void* data, std::size_t size)
{
    return render::writeAll (fd, data, size);
}

juce::Result PendingFile::copyInPlace()
{
    // Only what is there now, and never through a link put in its place meanwhile.
    const auto out = ::open (pathText (target).c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    struct stat status
    {
    };
    auto problem = out < 0 ? errorText()
                   : ::fstat (out, &status) != 0 || ! isInPlaceKind (status.st_mode)
                       ? juce::String ("it is no longer a character device or FIFO")
                       : juce::String();
    std::array<char, 65536> chunk {};
    for (auto offset = static_cast<off_t> (0); problem.isEmpty();)
    {
        const auto got = ::pread (fd, chunk.data(), chunk.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0)
            break;
        if (got < 0 || ! render::writeAll (out, chunk.data(), static_cast<std::size_t> (got)))
            problem = errorText();
        offset += got;
    }
    if (out >= 0 && ::close (out) != 0 && problem.isEmpty())
        problem = errorText();
    return problem.isEmpty() ? juce::Result::ok()
                             : juce::Result::fail ("cannot write " + target.getFullPathName() + ": " + problem);
}

void PendingFile::closeDescriptor() noexcept
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}

bool PendingFile::watch (const juce::File& file)
{
    const auto utf8 = pathText (file);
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
            return true;
        }
    }
    return false;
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
    const auto targetPath = target.getFullPathName();
    if (inPlace)
    {
        const auto result = copyInPlace();
        closeDescriptor();
        committed = result.wasOk();
        return result;
    }

    const auto closed = fd < 0 || ::close (fd) == 0;
    fd = -1;
    if (! closed)
        return juce::Result::fail ("cannot write " + targetPath + ": " + errorText());

    const auto temporaryPath = temporary.getFullPathName();
    // A file replaced with --force keeps the permissions it had; anything but a regular file that took its
    // place meanwhile is never replaced.
    struct stat existing
    {
    };
    if (::lstat (targetPath.toRawUTF8(), &existing) == 0)
    {
        if (! S_ISREG (existing.st_mode))
            return juce::Result::fail (
                "cannot move the finished file into place at " + targetPath + ": " +
                (S_ISDIR (existing.st_mode) ? "a folder is in the way" : "it is no longer a regular file"));
        ::chmod (temporaryPath.toRawUTF8(), existing.st_mode & 07777);
    }

    if (std::rename (temporaryPath.toRawUTF8(), targetPath.toRawUTF8()) != 0)
        return juce::Result::fail ("cannot move the finished file into place at " + targetPath + ": " + errorText());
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
        if (::lstat (targetPath.toRawUTF8(), &existing) == 0)
        {
            if (S_ISDIR (existing.st_mode))
            {
                result = juce::Result::fail ("cannot put " + targetPath + " in place: a folder is in the way");
                break;
            }
            for (int attempt = 0; step.earlier == juce::File(); ++attempt)
            {
                const auto candidate = hiddenSibling (target, "old", attempt);
                if (::link (targetPath.toRawUTF8(), candidate.getFullPathName().toRawUTF8()) == 0)
                    step.earlier = candidate;
                else if (errno != EEXIST || attempt > 100)
                    break;
            }
            if (step.earlier == juce::File())
            {
                result = juce::Result::fail ("cannot keep the earlier " + targetPath +
                                             " while replacing it: " + errorText());
                break;
            }
        }

        if (result = file->commit(); result.failed())
        {
            if (step.earlier != juce::File())
                ::unlink (step.earlier.getFullPathName().toRawUTF8());
            break;
        }
        steps.push_back (step);
    }

    if (result.failed())
        putBack();
    else
        for (const auto& step : steps)
            if (step.earlier != juce::File())
                ::unlink (step.earlier.getFullPathName().toRawUTF8());

    committingSet = 0;
    if (deferredSignal != 0)
        removePendingFilesAndExit (deferredSignal);
    return result;
}

} // namespace orvalen::render
