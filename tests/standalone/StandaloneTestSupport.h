#pragma once

// What the standalone app's tests start around it: processes they own and stop by their process id,
// a private X server, a private JACK server on the dummy back end, and JACK clients of their own
// that play a steady note into the app and record what it plays.
#include "TestProcess.h"

#include <juce_graphics/juce_graphics.h>

#include <jack/jack.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::standalonetest
{

using orvalen::test::exitedCleanly;
using orvalen::test::ProcessOptions;
using orvalen::test::TestProcess;
using orvalen::test::waitFor;

// An Xvfb server on a display number no other server holds, so servers of parallel tests never meet.
class VirtualDisplay
{
public:
    explicit VirtualDisplay (const juce::File& logFile);
    ~VirtualDisplay();
    VirtualDisplay (const VirtualDisplay&) = delete;
    VirtualDisplay& operator= (const VirtualDisplay&) = delete;

    bool isRunning() const { return display.isNotEmpty(); }
    const juce::String& name() const { return display; }

private:
    std::unique_ptr<TestProcess> server;
    juce::String display;
};

// jackd on the dummy back end under a name of its own: 48 kHz, two capture and two playback ports.
// Its name keeps its clients apart from other servers' clients; their sockets are another matter
// (see JackPatchbay).
class JackServer
{
public:
    JackServer (const juce::String& serverName, const juce::File& logFile);
    ~JackServer();
    JackServer (const JackServer&) = delete;
    JackServer& operator= (const JackServer&) = delete;

    bool isRunning() const { return ready; }
    const juce::String& name() const { return serverName; }
    int stop (int timeoutMs) { return process->stop (timeoutMs); }

private:
    juce::String serverName;
    std::unique_ptr<TestProcess> process;
    bool ready = false;
};

// A private PipeWire server as a desktop runs it (PipeWire, WirePlumber, a D-Bus session bus), all of it
// in a folder of its own: its runtime folder, its configuration and the bus's socket. It has no device of
// the machine's, only a null sink "Test Output" and a virtual source "Test Input", which are the defaults,
// and before them a null sink "Other Output"; the test plays into the source and records what the sink
// plays with PipeWire's own tools.
class PipeWireSession
{
public:
    static constexpr const char* otherSinkNode = "orvalen-test-other-output";
    static constexpr const char* sinkNode = "orvalen-test-output";
    static constexpr const char* sourceNode = "orvalen-test-input";
    static constexpr const char* playerNode = "orvalen-test-note";
    static constexpr const char* recorderNode = "orvalen-test-recorder";

    PipeWireSession (const juce::File& folder, const juce::File& logFolder);
    ~PipeWireSession();
    PipeWireSession (const PipeWireSession&) = delete;
    PipeWireSession& operator= (const PipeWireSession&) = delete;

    // Up, with both nodes in place as the defaults.
    bool isRunning() const { return ready; }
    // What a client needs to reach this server and no other.
    std::map<std::string, std::string> clientEnvironment() const;

    // The ports linked to `port` (node:port, as pw-link names them).
    juce::StringArray peersOf (const juce::String& port) const;
    // From now on the server's clients are watched (with pw-mon); true once the watch has begun.
    bool watchClients();
    // The JACK clients that have connected since the watch began, in order, each time one did.
    juce::StringArray jackClientsSeen() const;
    // Plays a mono sound file into the source's first channel / records what the sink plays, until stopped.
    std::unique_ptr<TestProcess> play (const juce::File& file) const;
    std::unique_ptr<TestProcess> record (const juce::File& file) const;
    // Records two output ports (node:port) into the two channels of one file, so that what they carry
    // lines up sample for sample; null unless both are linked.
    std::unique_ptr<TestProcess> record (const juce::File& file,
                                         const juce::String& left,
                                         const juce::String& right) const;
    // The graph's quantum, in samples at 48 kHz, while `client` runs in it, from PipeWire's profiler;
    // 0 when it cannot be told.
    int quantumWith (const juce::String& client) const;

private:
    std::unique_ptr<TestProcess> start (const std::vector<std::string>& arguments, const juce::String& logName) const;
    juce::String run (const std::vector<std::string>& arguments) const;

    juce::File folder, logs;
    std::map<std::string, std::string> environment;
    std::unique_ptr<TestProcess> bus, server, sessionManager, clientWatch;
    bool ready = false;
};

// Two JACK clients of the test's own: one plays a steady sine note, one records two channels.
// libjack names a client's socket after the client alone, whatever its server, so their names carry
// the test's process id.
class JackPatchbay
{
public:
    JackPatchbay (const juce::String& serverName, double noteHz, float noteAmplitude);
    ~JackPatchbay();
    JackPatchbay (const JackPatchbay&) = delete;
    JackPatchbay& operator= (const JackPatchbay&) = delete;

    bool isOpen() const { return noteClient != nullptr && recorderClient != nullptr; }
    double sampleRate() const;

    bool hasPort (const juce::String& port) const;
    bool waitForPort (const juce::String& port, int timeoutMs) const;
    bool connect (const juce::String& source, const juce::String& destination) const;
    juce::StringArray connectionsOf (const juce::String& port) const;

    juce::String noteOutput() const { return noteName + ":out"; }
    juce::String recorderInput (int channel) const { return recorderName + ":in_" + juce::String (channel + 1); }

    // Records `seconds` of both recorder inputs from now; empty channels when the time runs out.
    std::vector<std::vector<float>> record (double seconds, int timeoutMs);

    // The clients of others that have registered with the server since this patchbay came up, in order,
    // each time one did: a client that is opened twice is there twice.
    juce::StringArray registeredClients() const;

private:
    static int playNote (jack_nframes_t frames, void* self);
    static int recordInputs (jack_nframes_t frames, void* self);
    static void clientRegistered (const char* name, int registered, void* self);

    // The recorder writes its inputs round a ring without pause; a recording is read behind it.
    static constexpr std::uint64_t ringFrames = 1u << 19;

    juce::String noteName, recorderName;
    jack_client_t* noteClient = nullptr;
    jack_client_t* recorderClient = nullptr;
    jack_port_t* notePort = nullptr;
    jack_port_t* recorderPorts[2] {};
    double noteHz;
    float noteAmplitude;
    double phase = 0.0;
    std::vector<float> ring[2];
    std::atomic<std::uint64_t> framesWritten { 0 };
    // Written on libjack's notification thread.
    mutable std::mutex registrationLock;
    juce::StringArray registrations;
};

// The app's settings file, ~/.config/Orvalen.settings under the given home.
juce::File settingsFile (const juce::File& home);

// A plug-in state as the app keeps it: the processor's XML document in JUCE's binary block, base64.
juce::String pluginState (const juce::String& paramsXml);
// The value of one parameter in such a state; nothing when it is not there.
std::optional<double> parameterInState (const juce::String& state, const juce::String& id);

// Top-level X windows of one process, as a window manager sees them; see StandaloneWindows.cpp.
struct AppWindow
{
    unsigned long id;
    juce::String title;
    juce::Rectangle<int> bounds;
};

std::vector<AppWindow> windowsOf (const juce::String& display, pid_t pid);
// The menus shown on the display, topmost last: windows that no window manager would manage.
std::vector<juce::Rectangle<int>> menusOn (const juce::String& display);
// What a window manager sends when the user closes a window (WM_DELETE_WINDOW).
bool askToClose (const juce::String& display, unsigned long window);
// Moves the pointer to a point of the screen and clicks the first button there, as a user does.
bool clickAt (const juce::String& display, juce::Point<int> point);
// Xvfb alone has none of the atoms a window manager interns; the test plays that part.
void internWindowManagerAtoms (const juce::String& display);

} // namespace orvalen::standalonetest
