/*
 * Builds an environment, an argument list and file redirections, then spawns a child whose pid and
 * wait status the other methods share. A child's end is noticed by polling: waitForExit runs
 * isRunning through waitFor, and isRunning reaps the child and stores its status. Once that status
 * is set, the pid is no longer signalled or waited for, since the system may give the number to
 * another process.
 */
#include "TestProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace orvalen::test
{

bool waitFor (const std::function<bool()>& done, int timeoutMs)
{
    // The steady clock keeps changes to the system time from shortening or stretching the wait.
    // The condition is tested before the deadline, so a timeout of 0 still gets one check.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! done())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return true;
}

TestProcess::TestProcess (const std::vector<std::string>& arguments, const ProcessOptions& options)
    : outputFile (options.outputFile)
{
    std::map<std::string, std::string> variables;
    for (auto** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text (*entry);
        // Splits at the first equals sign, so "A=b=c" gives the name "A" and the value "b=c".
        const auto equals = text.find ('=');
        if (equals != std::string::npos)
            variables[text.substr (0, equals)] = text.substr (equals + 1);
    }
    for (const auto& [name, value] : options.environment)
        variables[name] = value;

    std::vector<std::string> envStrings;
    for (const auto& [name, value] : variables)
        envStrings.push_back (name + "=" + value);
    // Pointers are taken only once the strings are all in place, because a growing vector would
    // move them.
    std::vector<char*> envp;
    for (auto& text : envStrings)
        envp.push_back (text.data());
    envp.push_back (nullptr);

    std::vector<std::string> argStrings (arguments);
    std::vector<char*> argv;
    for (auto& text : argStrings)
        argv.push_back (text.data());
    argv.push_back (nullptr);
    // Leaves pid at -1, so started() is false.
    if (argStrings.empty())
        return;

    const auto flags = O_WRONLY | O_CREAT | (options.appendToFiles ? O_APPEND : O_TRUNC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, outputFile.c_str(), flags, 0644);
    // Follows the opening of standard output, as actions run in order; both streams then share one
    // file offset and do not overwrite each other.
    if (options.errorFile.empty())
        posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, options.errorFile.c_str(), flags, 0644);
    if (options.inheritedFd >= 0)
        posix_spawn_file_actions_adddup2 (&actions, options.inheritedFd, 3);

    if (posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy (&actions);
}

TestProcess::~TestProcess()
{
    if (pid > 0 && isRunning())
    {
        ::kill (pid, SIGKILL);
        // SIGKILL cannot be caught, so this blocking wait only collects the dead child.
        int ignored = 0;
        ::waitpid (pid, &ignored, 0);
    }
}

bool TestProcess::isRunning()
{
    if (pid <= 0 || status.has_value())
        return false;
    int waitStatus = 0;
    // WNOHANG makes waitpid return 0 while the child runs.
    if (::waitpid (pid, &waitStatus, WNOHANG) == pid)
        status = waitStatus;
    return ! status.has_value();
}

void TestProcess::signal (int number) const
{
    if (pid > 0 && ! status.has_value())
        ::kill (pid, number);
}

std::optional<int> TestProcess::waitForExit (int timeoutMs)
{
    waitFor ([this] { return ! isRunning(); }, timeoutMs);
    return status;
}

int TestProcess::stop (int timeoutMs)
{
    signal (SIGTERM);
    if (const auto ended = waitForExit (timeoutMs))
        return *ended;
    signal (SIGKILL);
    // Each wait gets the full timeout, so stopping can take twice timeoutMs; -1 means no status
    // was obtained.
    return waitForExit (timeoutMs).value_or (-1);
}

std::string TestProcess::log() const
{
    return textOf (outputFile);
}

bool exitedCleanly (int waitStatus)
{
    return WIFEXITED (waitStatus) && WEXITSTATUS (waitStatus) == 0;
}

int exitCodeOf (int waitStatus)
{
    // Exit status 3 gives 3; death by SIGKILL, signal 9, gives 137.
    return WIFEXITED (waitStatus) ? WEXITSTATUS (waitStatus) : 128 + WTERMSIG (waitStatus);
}

std::string textOf (const std::string& path)
{
    std::ifstream stream (path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

} // namespace orvalen::test
