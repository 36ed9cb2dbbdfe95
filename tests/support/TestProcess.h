#pragma once

// The one way the tests start a program of their own (the app, the renderer, the snapshot program, the
// VST3 validator, X and JACK servers): posix_spawn, with its output in files that the test reads and
// keeps as artefacts, stopped and reaped by its process id so that no test leaves one behind. Free of
// JUCE, so that the tests built without it use it too.
#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::test
{

// Polls `done` every few milliseconds until it holds or `timeoutMs` has passed; true when it held.
bool waitFor (const std::function<bool()>& done, int timeoutMs);

struct ProcessOptions
{
    // Set in, or added to, the test's own environment.
    std::map<std::string, std::string> environment;
    // Its standard output, and its standard error unless errorFile names another file.
    std::string outputFile;
    std::string errorFile;
    // Keeps what earlier processes wrote to the same files instead of starting them empty.
    bool appendToFiles = false;
    // A descriptor of the test's that the process gets as its descriptor 3.
    int inheritedFd = -1;
};

// A child process, its standard input /dev/null. The destructor kills it by its process id if it still
// runs and reaps it.
class TestProcess
{
public:
    // arguments[0] is looked up on PATH when it holds no slash.
    TestProcess (const std::vector<std::string>& arguments, const ProcessOptions& options);
    ~TestProcess();
    TestProcess (const TestProcess&) = delete;
    TestProcess& operator= (const TestProcess&) = delete;

    bool started() const { return pid > 0; }
    pid_t processId() const { return pid; }
    bool isRunning();
    void signal (int number) const;

    // The wait status once it has ended within `timeoutMs`, nothing while it still runs.
    std::optional<int> waitForExit (int timeoutMs);

    // SIGTERM, then SIGKILL if it has not ended within `timeoutMs`; its wait status.
    int stop (int timeoutMs);

    // What it has written to its output file so far.
    std::string log() const;

private:
    pid_t pid = -1;
    std::optional<int> status;
    std::string outputFile;
};

// True when a wait status says the process exited by itself with status 0.
bool exitedCleanly (int waitStatus);

// A wait status as a shell reports it: the exit status, or 128 plus the signal that ended it.
int exitCodeOf (int waitStatus);

// The whole text of a file; empty when it cannot be read.
std::string textOf (const std::string& path);

} // namespace orvalen::test
