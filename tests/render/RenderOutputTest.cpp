// Outputs that are not regular files: a character device or FIFO is written in place, a symbolic link is
// written through only to a regular file, and anything else is refused with one line; nothing that was
// there is replaced or removed. The device is a null device made in the test's own folder, never the
// system's /dev/null.
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace
{

using namespace orvalen::test;

enum class Made
{
    nullDevice,
    fifo,
    folder,
    linkToFolder,
    danglingLink,
    linkToNullDevice
};

struct OutputCase
{
    const char* name;
    Made made;
    bool asStateFile;    // --save-state PATH --force alone, instead of a render into PATH
    std::string message; // empty when the render succeeds
};

void PrintTo (const OutputCase& output, std::ostream* os)
{
    *os << output.name;
}

mode_t kindOf (const std::string& path)
{
    struct stat status
    {
    };
    return ::lstat (path.c_str(), &status) == 0 ? (status.st_mode & S_IFMT) : 0;
}

// Reads a FIFO from its other end until the test stops it and no writer is left.
class FifoReader
{
public:
    explicit FifoReader (const std::string& path) : fd (::open (path.c_str(), O_RDONLY | O_NONBLOCK))
    {
        thread = std::thread (
            [this]
            {
                char chunk[65536];
                for (;;)
                {
                    const auto got = ::read (fd, chunk, sizeof (chunk));
                    if (got > 0)
                        bytes.append (chunk, static_cast<std::size_t> (got));
                    else if (got == 0 && stopping)
                        return;
                    else
                        std::this_thread::sleep_for (std::chrono::milliseconds (1));
                }
            });
    }

    ~FifoReader()
    {
        stop();
        ::close (fd);
    }

    // What arrived; the writer has to be gone.
    const std::string& stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
        return bytes;
    }

private:
    int fd;
    std::atomic<bool> stopping { false };
    std::string bytes;
    std::thread thread;
};

class RenderOutputTest : public ::testing::TestWithParam<OutputCase>
{
protected:
    RenderFixtureFolders folders;
};

TEST_P (RenderOutputTest, WritesInPlaceOrRefusesAndReplacesNothing)
{
    const auto& param = GetParam();
    const auto work = folders.work;
    Audio mono;
    mono.channels.push_back (steadyNote (110.0, 0.2, 48000.0, 0.3f));
    ASSERT_TRUE (writeAudio (work.getChildFile ("in.wav"), mono));

    const auto target = pathOf (work.getChildFile (param.asStateFile ? "out.state" : "out.wav"));
    const auto device = pathOf (work.getChildFile ("null"));
    const auto folder = pathOf (work.getChildFile ("folder"));
    const auto needsDevice = param.made == Made::nullDevice || param.made == Made::linkToNullDevice;
    // Needs the right to make device nodes, and a folder whose mount lets them be opened.
    if (needsDevice && (::mknod (device.c_str(), S_IFCHR | 0666, ::makedev (1, 3)) != 0 ||
                        ::close (::open (device.c_str(), O_WRONLY | O_CLOEXEC)) != 0))
        GTEST_SKIP() << "cannot make and open a device node here: " << std::strerror (errno);

    switch (param.made)
    {
        case Made::nullDevice:
            ASSERT_EQ (::rename (device.c_str(), target.c_str()), 0);
            break;
        case Made::fifo:
            ASSERT_EQ (::mkfifo (target.c_str(), 0666), 0);
            break;
        case Made::folder:
            ASSERT_EQ (::mkdir (target.c_str(), 0777), 0);
            break;
        case Made::linkToFolder:
            ASSERT_EQ (::mkdir (folder.c_str(), 0777), 0);
            ASSERT_EQ (::symlink ("folder", target.c_str()), 0);
            break;
        case Made::danglingLink:
            ASSERT_EQ (::symlink ("nowhere.wav", target.c_str()), 0);
            break;
        case Made::linkToNullDevice:
            ASSERT_EQ (::symlink ("null", target.c_str()), 0);
            break;
    }
    const auto kindBefore = kindOf (target);
    const auto before = fileNamesIn (work);

    std::optional<FifoReader> fifo;
    if (param.made == Made::fifo)
        fifo.emplace (target);
    const auto arguments = param.asStateFile ? std::vector<std::string> { "--save-state", target, "--force" }
                                             : std::vector<std::string> { pathOf (work.getChildFile ("in.wav")), target,
                                                                          "--force", "--no-tail", "-q" };
    const auto run = runRender (arguments, folders.logs);
    const auto received = fifo.has_value() ? fifo->stop() : std::string();

    if (param.message.empty())
    {
        EXPECT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.err, "");
    }
    else
    {
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE (run.err.find (target + " " + param.message), std::string::npos) << run.err;
    }
    EXPECT_EQ (kindOf (target), kindBefore);
    EXPECT_EQ (kindOf (device), needsDevice && param.made != Made::nullDevice ? S_IFCHR : 0u);
    EXPECT_EQ (fileNamesIn (work), before) << "files appeared or went";
    if (param.made == Made::fifo)
    {
        // The whole render went through the pipe: a WAV header and 24-bit samples of 0.2 s.
        EXPECT_EQ (received.rfind ("RIFF", 0), 0u);
        EXPECT_GE (received.size(), 9600u * 3u);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Table,
    RenderOutputTest,
    ::testing::Values (OutputCase { "NullDevice", Made::nullDevice, false, "" },
                       OutputCase { "NullDeviceAsStateFile", Made::nullDevice, true, "" },
                       OutputCase { "Fifo", Made::fifo, false, "" },
                       OutputCase { "Folder", Made::folder, false, "is a folder" },
                       OutputCase { "LinkToAFolder", Made::linkToFolder, false, "is a folder" },
                       OutputCase { "DanglingLink", Made::danglingLink, false, "is a symbolic link to" },
                       OutputCase { "LinkToADevice", Made::linkToNullDevice, false, "is a symbolic link to" },
                       OutputCase { "LinkToADeviceAsStateFile", Made::linkToNullDevice, true,
                                    "is a symbolic link to" }),
    [] (const auto& instance) { return std::string (instance.param.name); });

} // namespace
