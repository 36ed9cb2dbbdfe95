/*
 * Runs private X, JACK and PipeWire servers for standalone tests, and drives and observes the
 * audio that passes through them. The server classes start their processes in the constructor,
 * poll with waitFor until the service answers, and stop them in the destructor, so the lifetime of
 * the object is the lifetime of the server. PipeWireSession works through command line tools whose
 * printed output it parses, while JackPatchbay is itself two JACK clients, one playing a sine and
 * one writing its inputs into a ring that record copies from. The functions at the end convert
 * plugin state between XML and text.
 */
#include "StandaloneTestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace orvalen::standalonetest
{

namespace
{
// Shared by stopping a server and by waiting for a command line tool to finish.
constexpr int stopTimeoutMs = 10000;
} // namespace

//==============================================================================
VirtualDisplay::VirtualDisplay (const juce::File& logFile)
{
    // Away from display 0, which JUCE opens whenever DISPLAY is unset, so that other tests running
    // beside this one never reach this server; a number another server holds makes Xvfb exit.
    const auto first = 300 + static_cast<int> (::getpid() % 500);
    // Tries up to 50 numbers in a row. Process 1234 gives 1234 % 500 = 234, so it starts at
    // display 534 and goes no further than 583.
    for (int number = first; number < first + 50 && display.isEmpty(); ++number)
    {
        // Close-on-exec keeps both ends out of unrelated child processes. Xvfb is told to write to
        // descriptor 3, so the inherited end has to reach it under that number.
        int fds[2] = { -1, -1 };
        if (::pipe2 (fds, O_CLOEXEC) != 0)
            return;

        // Xvfb writes its display number to the descriptor it was given once it serves.
        ProcessOptions options;
        options.outputFile = logFile.getFullPathName().toStdString();
        // Each attempt writes to the same log, so appending keeps the output of the numbers that
        // failed before.
        options.appendToFiles = true;
        options.inheritedFd = fds[1];
        server = std::make_unique<TestProcess> (
            std::vector<std::string> { ORVALEN_TEST_XVFB, ":" + std::to_string (number), "-displayfd", "3", "-screen",
                                       "0", "1024x768x24", "-nolisten", "tcp", "-noreset" },
            options);
        ::close (fds[1]);

        // Our copy of the write end has to be closed before this reading. Otherwise the pipe would
        // never report its end when Xvfb exits, and a taken number would cost the whole deadline
        // instead of moving on at once.
        std::string written;
        pollfd reader { fds[0], POLLIN, 0 };
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;
        while (server->started() && juce::Time::getMillisecondCounter() < deadline &&
               written.find ('\n') == std::string::npos)
        {
            // The short poll lets the loop look at the process and the deadline again. A timeout
            // and an interrupted poll are treated alike.
            if (::poll (&reader, 1, 100) <= 0)
                continue;
            // The number may arrive in pieces, so the text is collected until its newline.
            char chunk[16];
            const auto got = ::read (fds[0], chunk, sizeof (chunk));
            if (got <= 0)
                break;
            written.append (chunk, static_cast<std::size_t> (got));
        }
        ::close (fds[0]);

        // Only a newline proves the number complete: "534\n" becomes ":534", which also ends the
        // outer loop. Without it this server is stopped before the next number is tried.
        if (written.find ('\n') != std::string::npos)
            display = ":" + juce::String (written).trim();
        else
            server->stop (stopTimeoutMs);
    }

    if (display.isNotEmpty())
        internWindowManagerAtoms (display);
}

VirtualDisplay::~VirtualDisplay()
{
    // There is no server if the pipe could not be made on the first attempt.
    if (server != nullptr)
        server->stop (stopTimeoutMs);
}

//==============================================================================
JackServer::JackServer (const juce::String& name, const juce::File& logFile) : serverName (name)
{
    // Synchronous, with a client timeout of 5 s: on a loaded test machine every cycle waits for
    // every client instead of dropping the late ones, so recordings have no gaps, and no client is
    // thrown out of the graph.
    ProcessOptions options;
    options.environment = { { "JACK_NO_AUDIO_RESERVATION", "1" } };
    options.outputFile = logFile.getFullPathName().toStdString();
    // The dummy driver's wait matches its period: 256 frames at 48000 Hz last 5333 microseconds,
    // so the graph runs at about the speed of real hardware.
    process = std::make_unique<TestProcess> (std::vector<std::string> { ORVALEN_TEST_JACKD, "--no-realtime", "--sync",
                                                                        "-n", name.toStdString(), "-t", "5000", "-d",
                                                                        "dummy", "-r", "48000", "-p", "256", "-w",
                                                                        "5333", "-C", "2", "-P", "2" },
                                             options);

    // libjack reports every refused connection on stderr, which the probing below makes by design.
    jack_set_error_function ([] (const char*) {});
    ready = waitFor (
                [this]
                {
                    // A server that has exited will never accept a client, so the wait ends early.
                    // The isRunning check after waitFor then turns this into a failure.
                    if (! process->isRunning())
                        return true;
                    // An accepted client is the proof that the server serves. JackNoStartServer
                    // matters here, since libjack could otherwise launch a server of its own and
                    // the probe would succeed against the wrong one.
                    jack_status_t status {};
                    auto* const probe =
                        jack_client_open (("orvalen-probe-" + juce::String (::getpid())).toRawUTF8(),
                                          static_cast<jack_options_t> (JackNoStartServer | JackServerName), &status,
                                          serverName.toRawUTF8());
                    if (probe == nullptr)
                        return false;
                    jack_client_close (probe);
                    return true;
                },
                20000) &&
            process->isRunning();
    // The error handler belongs to the whole process, so it is replaced once the probing is over
    // and later errors show up in the test output again.
    jack_set_error_function ([] (const char* message) { std::fprintf (stderr, "%s\n", message); });
}

JackServer::~JackServer()
{
    // The server is stopped before its leftovers are removed. The pattern contains the server
    // name, so semaphores of other JACK servers stay.
    process->stop (stopTimeoutMs);
    // A server that ends while a client is connected leaves that client's semaphore behind.
    for (const auto& left :
         juce::File ("/dev/shm").findChildFiles (juce::File::findFiles, false, "jack_sem.*_" + serverName + "_*"))
        left.deleteFile();
}

//==============================================================================
PipeWireSession::PipeWireSession (const juce::File& sessionFolder, const juce::File& logFolder)
    : folder (sessionFolder), logs (logFolder)
{
    // Any failure in this constructor returns before ready is assigned below, and the processes
    // not yet started stay null, which the destructor allows for. The runtime folder is open to
    // its owner alone, as XDG_RUNTIME_DIR has to be.
    const auto runtime = folder.getChildFile ("run");
    const auto configuration = folder.getChildFile ("config");
    if (! runtime.createDirectory() || ::chmod (runtime.getFullPathName().toRawUTF8(), 0700) != 0 ||
        ! configuration.getChildFile ("pipewire/pipewire.conf.d").createDirectory() ||
        ! configuration.getChildFile ("wireplumber/main.lua.d").createDirectory() ||
        ! configuration.getChildFile ("wireplumber/bluetooth.lua.d").createDirectory() ||
        ! configuration.getChildFile ("wireplumber/wireplumber.conf.d").createDirectory())
        return;

    // The three nodes, and nothing of the machine's: WirePlumber looks for no sound card, camera or
    // Bluetooth device. Up to WirePlumber 0.4, Debian 12's, that is set in Lua files, which run in name
    // order with WirePlumber's own and so must come after its 50-*-config and before its 90-enable-all;
    // without logind, as in a container, its Bluetooth monitor would end WirePlumber at once. From 0.5
    // on it is set in its own files. The other sink comes first and would win the default by its
    // priority, and 0.5 takes no virtual source as the default by itself, so the test's sink and source
    // are named as the defaults, as a user does in the desktop's sound settings.
    const auto node = [] (const char* name, const char* description, const char* mediaClass, int priority)
    {
        // Gives one entry of context.objects. The FL and FR positions also name the ports, such as
        // input_FL, which play links to.
        return juce::String ("    { factory = adapter args = { factory.name = support.null-audio-sink node.name = ") +
               name + " node.description = \"" + description + "\" media.class = " + mediaClass +
               " audio.position = [ FL FR ] audio.rate = 48000 priority.session = " + juce::String (priority) +
               " } }\n";
    };
    // The files have to exist before the servers start, as they read their configuration at
    // startup.
    if (! configuration.getChildFile ("pipewire/pipewire.conf.d/orvalen-test.conf")
              .replaceWithText ("context.objects = [\n" + node (otherSinkNode, "Other Output", "Audio/Sink", 20000) +
                                node (sinkNode, "Test Output", "Audio/Sink", 10000) +
                                node (sourceNode, "Test Input", "Audio/Source/Virtual", 10000) + "]\n") ||
        ! configuration.getChildFile ("wireplumber/main.lua.d/60-orvalen-test.lua")
              .replaceWithText ("alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\n"
                                "libcamera_monitor.enabled = false\n") ||
        ! configuration.getChildFile ("wireplumber/bluetooth.lua.d/60-orvalen-test.lua")
              .replaceWithText ("bluez_monitor.enabled = false\n") ||
        ! configuration.getChildFile ("wireplumber/wireplumber.conf.d/99-orvalen-test.conf")
              .replaceWithText ("wireplumber.profiles = {\n  main = {\n    monitor.alsa = disabled\n"
                                "    monitor.bluez = disabled\n    monitor.v4l2 = disabled\n"
                                "    monitor.libcamera = disabled\n  }\n}\n"))
        return;

    const auto busSocket = folder.getChildFile ("bus");
    // Has to be filled before the first call of start or run, since both copy it into the process
    // they launch.
    environment = { { "XDG_RUNTIME_DIR", runtime.getFullPathName().toStdString() },
                    { "PIPEWIRE_RUNTIME_DIR", runtime.getFullPathName().toStdString() },
                    { "XDG_CONFIG_HOME", configuration.getFullPathName().toStdString() },
                    // WirePlumber keeps the chosen defaults there, which must not reach the user's own.
                    { "XDG_STATE_HOME", folder.getChildFile ("state").getFullPathName().toStdString() },
                    { "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + busSocket.getFullPathName().toStdString() } };

    // The order matters: the bus first, then PipeWire, then WirePlumber, which needs both. Each
    // wait looks for the socket of the service and gives up early if its process ends.
    bus = start ({ ORVALEN_TEST_DBUS_DAEMON, "--session", "--nofork", "--nopidfile",
                   "--address=unix:path=" + busSocket.getFullPathName().toStdString() },
                 "dbus-daemon.log");
    if (! waitFor ([&] { return busSocket.exists() || ! bus->isRunning(); }, 20000) || ! bus->isRunning())
        return;
    server = start ({ ORVALEN_TEST_PIPEWIRE }, "pipewire.log");
    if (! waitFor ([&] { return runtime.getChildFile ("pipewire-0").exists() || ! server->isRunning(); }, 20000) ||
        ! server->isRunning())
        return;
    sessionManager = start ({ ORVALEN_TEST_WIREPLUMBER }, "wireplumber.log");

    // The closing quote in the searched text keeps a longer node name that begins the same from
    // matching. A command that timed out gives an empty string, which counts as not the default.
    const auto isDefault = [this] (const char* which, const char* name) {
        return run ({ ORVALEN_TEST_WPCTL, "inspect", which }).contains (juce::String ("node.name = \"") + name + "\"");
    };
    // Until WirePlumber has made its "default" metadata, naming the defaults fails, so it is tried again.
    const auto nameAsDefault = [this] (const char* key, const char* name)
    {
        // Writes the key for subject 0 of the "default" metadata, with a JSON object holding the
        // node name as its value.
        run ({ ORVALEN_TEST_PW_METADATA, "-n", "default", "0", key, std::string ("{ \"name\": \"") + name + "\" }",
               "Spa:String:JSON" });
    };
    // Success needs a pass that finds both defaults in place, so a name written in one pass is
    // confirmed by a later one. If the sink is right and the source is not, only the source is
    // named again.
    ready = waitFor (
                [&]
                {
                    // Ends the wait early; the check after waitFor reports the failure.
                    if (! sessionManager->isRunning())
                        return true;
                    const auto sinkIsDefault = isDefault ("@DEFAULT_AUDIO_SINK@", sinkNode);
                    const auto sourceIsDefault = isDefault ("@DEFAULT_AUDIO_SOURCE@", sourceNode);
                    if (! sinkIsDefault)
                        nameAsDefault ("default.configured.audio.sink", sinkNode);
                    if (! sourceIsDefault)
                        nameAsDefault ("default.configured.audio.source", sourceNode);
                    return sinkIsDefault && sourceIsDefault;
                },
                20000) &&
            sessionManager->isRunning();
}

PipeWireSession::~PipeWireSession()
{
    // Stops in the reverse of the starting order, so that no process loses the service it depends
    // on while it still runs.
    for (auto* process : { clientWatch.get(), sessionManager.get(), server.get(), bus.get() })
        if (process != nullptr)
            process->stop (stopTimeoutMs);
}

std::map<std::string, std::string> PipeWireSession::clientEnvironment() const
{
    // Needs a session whose constructor got as far as filling environment, as at throws for a
    // missing key. The bus address and the configuration and state folders are not passed on.
    return { { "XDG_RUNTIME_DIR", environment.at ("XDG_RUNTIME_DIR") },
             { "PIPEWIRE_RUNTIME_DIR", environment.at ("PIPEWIRE_RUNTIME_DIR") } };
}

std::unique_ptr<TestProcess> PipeWireSession::start (const std::vector<std::string>& arguments,
                                                     const juce::String& logName) const
{
    // Processes started here share the session's environment and outlive the call, so the caller
    // has to keep the returned object for as long as the process is needed. Appending lets several
    // processes use one log name in turn.
    ProcessOptions options;
    options.environment = environment;
    options.outputFile = logs.getChildFile (logName).getFullPathName().toStdString();
    options.appendToFiles = true;
    return std::make_unique<TestProcess> (arguments, options);
}

juce::String PipeWireSession::run (const std::vector<std::string>& arguments) const
{
    // Every call uses the same output file, so calls on one session must not overlap.
    const auto output = folder.getChildFile ("command.out").getFullPathName().toStdString();
    ProcessOptions options;
    options.environment = environment;
    options.outputFile = output;
    TestProcess command (arguments, options);
    // A command that does not finish in time gives an empty string, which the polling callers read
    // as "not there yet". The exit code itself is not passed on.
    if (! command.waitForExit (stopTimeoutMs).has_value())
        return {};
    return juce::String (command.log());
}

juce::StringArray PipeWireSession::peersOf (const juce::String& port) const
{
    // pw-link -l: each port on a line of its own, then one line per link, "  |-> peer" or "  |<- peer".
    juce::StringArray peers;
    // Tells whether the link lines being read belong to the wanted port. An unindented line names
    // a port and switches it on or off.
    bool inBlock = false;
    for (const auto& line : juce::StringArray::fromLines (run ({ ORVALEN_TEST_PW_LINK, "-l" })))
    {
        // For "  |-> b:in" the text after the bar is "-> b:in"; dropping the two arrow characters
        // and trimming leaves "b:in". Both arrow directions have the same length, so inputs and
        // outputs are read alike.
        if (! line.startsWith (" "))
            inBlock = line.trim() == port;
        else if (inBlock && line.contains ("|"))
            peers.add (line.fromFirstOccurrenceOf ("|", false, false).substring (2).trim());
    }
    return peers;
}

bool PipeWireSession::watchClients()
{
    // Returning only after the sink has been listed means that pw-mon is connected. Without this
    // wait, a client that came and went right after the call could be missed.
    clientWatch = start ({ ORVALEN_TEST_PW_MON, "--no-colors" }, "pw-mon.log");
    // It lists what the server holds already before it reports what comes.
    const auto sink = juce::String ("node.name = \"") + sinkNode + "\"";
    return waitFor ([&] { return juce::String (clientWatch->log()).contains (sink) || ! clientWatch->isRunning(); },
                    20000) &&
           clientWatch->isRunning();
}

juce::StringArray PipeWireSession::jackClientsSeen() const
{
    // pw-mon reports each object that comes as "added:", then its id, type and properties, indented.
    juce::StringArray clients;
    // Without an earlier watchClients there is no log to read, and the result is empty.
    if (clientWatch == nullptr)
        return clients;
    juce::StringArray report;
    // Judges the report collected so far. An empty report has neither text and adds nothing, so
    // this may be called before the first object.
    const auto addClient = [&]
    {
        const auto has = [&] (const juce::String& text)
        { return std::any_of (report.begin(), report.end(), [&] (const auto& line) { return line.contains (text); }); };
        // The space after "Client" keeps out types whose names merely start that way, such as
        // ClientNode.
        if (! has ("type: PipeWire:Interface:Client ") || ! has ("client.api = \"jack\""))
            return;
        // Takes what lies between the first and the last quote, so client.name = "abc" gives abc.
        // Names are added as they come: a client that has since left stays in the list, and one
        // that connected twice is in it twice.
        for (const auto& line : report)
            if (line.trim().startsWith ("client.name = "))
                clients.add (line.fromFirstOccurrenceOf ("\"", false, false).upToLastOccurrenceOf ("\"", false, false));
    };
    for (const auto& line : juce::StringArray::fromLines (clientWatch->log()))
    {
        if (! line.startsWithChar (' ') && ! line.startsWithChar ('\t'))
        {
            // An unindented line ends the report before it, which has to be judged before it is
            // cleared.
            addClient();
            report.clear();
            if (! line.startsWith ("added:"))
                continue;
        }
        report.add (line);
    }
    // No further line follows the last report, so it is judged here.
    addClient();
    return clients;
}

std::unique_ptr<TestProcess> PipeWireSession::play (const juce::File& file) const
{
    // WirePlumber links a player to a sink only, so the player waits unlinked and is linked to the
    // source's input here, as a patchbay links it.
    auto player = start ({ ORVALEN_TEST_PW_PLAY, "-P",
                           std::string ("{ node.autoconnect = false node.name = ") + playerNode + " }",
                           file.getFullPathName().toStdString() },
                         "pw-play.log");
    // This is the port name of a one-channel stream, so the file has to be mono.
    const auto output = juce::String (playerNode) + ":output_MONO";
    if (waitFor (
            [&] {
                return run ({ ORVALEN_TEST_PW_LINK, "-o" }).contains (output) || ! player->isRunning();
            },
            20000))
        run ({ ORVALEN_TEST_PW_LINK, output.toStdString(), std::string (sourceNode) + ":input_FL" });
    // The player is returned whether or not the link was made, unlike the recorder with named
    // ports, which is null on failure.
    return player;
}

std::unique_ptr<TestProcess> PipeWireSession::record (const juce::File& file) const
{
    // With stream.capture.sink the recorder takes what the sink plays instead of looking for a
    // source. The session manager makes the link, so nothing is linked or awaited here.
    return start ({ ORVALEN_TEST_PW_RECORD, "-P", "{ stream.capture.sink = true }", "--target", sinkNode, "--channels",
                    "2", "--rate", "48000", file.getFullPathName().toStdString() },
                  "pw-record.log");
}

std::unique_ptr<TestProcess> PipeWireSession::record (const juce::File& file,
                                                      const juce::String& left,
                                                      const juce::String& right) const
{
    // With autoconnect off, the recorder hears just the two ports linked below. Its fixed node
    // name is what makes its own ports addressable.
    auto recorder = start ({ ORVALEN_TEST_PW_RECORD, "-P",
                             std::string ("{ node.autoconnect = false node.name = ") + recorderNode + " }",
                             "--channels", "2", "--rate", "48000", file.getFullPathName().toStdString() },
                           "pw-record.log");
    const auto input = [] (const char* channel) { return juce::String (recorderNode) + ":input_" + channel; };
    if (! waitFor (
            [&] {
                return run ({ ORVALEN_TEST_PW_LINK, "-i" }).contains (input ("FR")) || ! recorder->isRunning();
            },
            20000))
        return nullptr;
    run ({ ORVALEN_TEST_PW_LINK, left.toStdString(), input ("FL").toStdString() });
    run ({ ORVALEN_TEST_PW_LINK, right.toStdString(), input ("FR").toStdString() });
    // Each input must have exactly the wanted peer. A link that failed leaves the list empty, and
    // a second peer would be mixed into the recording; either way the result is null.
    if (peersOf (input ("FL")) != juce::StringArray (left) || peersOf (input ("FR")) != juce::StringArray (right))
        return nullptr;
    return recorder;
}

int PipeWireSession::quantumWith (const juce::String& client) const
{
    // pw-profiler logs one line per cycle, its fourth column the period the driver runs at, in
    // microseconds, and first the clients it follows; it leaves plotting scripts where it runs.
    const auto profile = folder.getChildFile ("profile");
    // Starts from an empty folder, because a plot left by an earlier call could name a client that
    // is no longer there.
    if (! profile.deleteRecursively() || ! profile.createDirectory())
        return 0;
    // The folder and the program are passed as $0 and $1, so their paths need no quoting. With
    // exec the profiler takes the place of the shell, and the signal sent below reaches it
    // directly.
    auto profiler = start ({ "/bin/sh", "-c", "cd \"$0\" && exec \"$1\" -o profile.log",
                             profile.getFullPathName().toStdString(), ORVALEN_TEST_PW_PROFILER },
                           "pw-profiler.log");
    const auto log = profile.getChildFile ("profile.log");
    waitFor ([&]
             { return juce::StringArray::fromLines (log.loadFileAsString()).size() > 20 || ! profiler->isRunning(); },
             20000);
    // The profiler is asked to finish and is waited for before its files are read, as it writes
    // the plots on its way out.
    profiler->signal (SIGINT);
    profiler->waitForExit (stopTimeoutMs);
    // PipeWire 0.3 names the followers in its own output, ("NAME"); 1.4 only titles their plots,
    // "NAME/ID".
    const auto namesClient = [&]
    {
        // The quotes and brackets here, and the slash below, match the whole name, so "abc" is not
        // found in "abcd".
        if (juce::String (profiler->log()).contains ("(\"" + client + "\")"))
            return true;
        for (const auto& plot : profile.findChildFiles (juce::File::findFiles, false, "*.plot"))
            if (plot.loadFileAsString().contains ("title \"" + client + "/"))
                return true;
        return false;
    };
    if (! namesClient())
        return 0;
    // Trimming removes the final newline, so the last line is the latest cycle and not an empty
    // string.
    const auto lines = juce::StringArray::fromLines (log.loadFileAsString().trim());
    const auto columns = juce::StringArray::fromTokens (lines[lines.size() - 1], "\t", {});
    // Converts microseconds to frames at 48000 Hz: 5333.3 * 48000 / 1000000 rounds to 256. Zero
    // stands for a line that is too short, as it does for the failures above.
    return columns.size() > 3 ? juce::roundToInt (columns[3].getDoubleValue() * 48000.0 / 1.0e6) : 0;
}

//==============================================================================
JackPatchbay::JackPatchbay (const juce::String& serverName, double frequencyHz, float amplitude)
    : noteName ("orvalen-note-" + juce::String (::getpid())),
      recorderName ("orvalen-recorder-" + juce::String (::getpid())), noteHz (frequencyHz), noteAmplitude (amplitude)
{
    // The exact name is demanded because ports are addressed by client name and clientRegistered
    // recognises its own clients by it. If the name is taken, opening fails instead of yielding a
    // renamed client.
    const auto open = [&serverName] (const juce::String& clientName)
    {
        jack_status_t status {};
        return jack_client_open (clientName.toRawUTF8(),
                                 static_cast<jack_options_t> (JackNoStartServer | JackServerName | JackUseExactName),
                                 &status, serverName.toRawUTF8());
    };
    noteClient = open (noteName);
    recorderClient = open (recorderName);
    if (! isOpen())
        return;

    // The ring gets its full size before activation, so the process callback never allocates.
    for (auto& channel : ring)
        channel.assign (ringFrames, 0.0f);
    notePort = jack_port_register (noteClient, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    recorderPorts[0] = jack_port_register (recorderClient, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    recorderPorts[1] = jack_port_register (recorderClient, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    // Ports and callbacks are in place before jack_activate, after which JACK may call them at any
    // moment from its own thread. They hold a pointer to this object, which must therefore stay
    // where it is while the clients are open.
    jack_set_process_callback (noteClient, playNote, this);
    jack_set_process_callback (recorderClient, recordInputs, this);
    // Set on one client only, so that a registration is noted once.
    jack_set_client_registration_callback (noteClient, clientRegistered, this);
    jack_activate (noteClient);
    jack_activate (recorderClient);
}

JackPatchbay::~JackPatchbay()
{
    // Closing a client ends its callbacks, so this has to happen while the ring and the other
    // members still exist.
    for (auto* client : { noteClient, recorderClient })
        if (client != nullptr)
            jack_client_close (client);
}

double JackPatchbay::sampleRate() const
{
    return noteClient != nullptr ? static_cast<double> (jack_get_sample_rate (noteClient)) : 0.0;
}

int JackPatchbay::playNote (jack_nframes_t frames, void* self)
{
    auto& bay = *static_cast<JackPatchbay*> (self);
    auto* const out = static_cast<float*> (jack_port_get_buffer (bay.notePort, frames));
    // The phase counts in whole turns, not radians. A 440 Hz note at 48000 Hz advances by 440 /
    // 48000, about 0.00917, per frame.
    const auto step = bay.noteHz / static_cast<double> (jack_get_sample_rate (bay.noteClient));
    for (jack_nframes_t i = 0; i < frames; ++i)
    {
        out[i] = bay.noteAmplitude * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * bay.phase));
        bay.phase += step;
        // Keeps the phase between 0 and 1, so it does not lose precision in a long run. It carries
        // over to the next call, which makes the sine continue without a click between blocks.
        bay.phase -= std::floor (bay.phase);
    }
    // A value other than zero would make JACK take the client out of the graph.
    return 0;
}

int JackPatchbay::recordInputs (jack_nframes_t frames, void* self)
{
    auto& bay = *static_cast<JackPatchbay*> (self);
    // Relaxed is enough, as this callback is the only writer of the counter.
    const auto written = bay.framesWritten.load (std::memory_order_relaxed);
    for (std::size_t channel = 0; channel < 2; ++channel)
    {
        const auto* const in = static_cast<const float*> (jack_port_get_buffer (bay.recorderPorts[channel], frames));
        for (jack_nframes_t i = 0; i < frames; ++i)
            bay.ring[channel][(written + i) % ringFrames] = in[i];
    }
    // Published after both channels are written. The release pairs with the acquire in record, so
    // whoever sees the new count also sees the samples. The counter keeps growing; only the ring
    // index wraps.
    bay.framesWritten.store (written + frames, std::memory_order_release);
    return 0;
}

void JackPatchbay::clientRegistered (const char* name, int registered, void* self)
{
    auto& bay = *static_cast<JackPatchbay*> (self);
    const auto client = juce::String::fromUTF8 (name);
    // Clients that leave and the patchbay's own two are skipped.
    if (registered == 0 || client == bay.noteName || client == bay.recorderName)
        return;
    // JACK calls this on a thread of its own while a test may be reading the list in
    // registeredClients.
    const std::scoped_lock lock (bay.registrationLock);
    bay.registrations.add (client);
}

juce::StringArray JackPatchbay::registeredClients() const
{
    // The list is copied under the lock, so the caller's copy does not change as further clients
    // arrive.
    const std::scoped_lock lock (registrationLock);
    return registrations;
}

bool JackPatchbay::hasPort (const juce::String& port) const
{
    // Takes the full name, "client:port". Like the other port functions it needs noteClient to be
    // open.
    return jack_port_by_name (noteClient, port.toRawUTF8()) != nullptr;
}

bool JackPatchbay::waitForPort (const juce::String& port, int timeoutMs) const
{
    return waitFor ([&] { return hasPort (port); }, timeoutMs);
}

bool JackPatchbay::connect (const juce::String& source, const juce::String& destination) const
{
    // JACK also answers with an error when the two ports are connected already, so a second
    // identical call gives false.
    return jack_connect (noteClient, source.toRawUTF8(), destination.toRawUTF8()) == 0;
}

juce::StringArray JackPatchbay::connectionsOf (const juce::String& port) const
{
    juce::StringArray names;
    // An unknown port and an unconnected one both give an empty list.
    auto* const found = jack_port_by_name (noteClient, port.toRawUTF8());
    if (found == nullptr)
        return names;
    // The port may belong to another client, and the variant with "all" is the one that covers
    // those. It returns null when there are no connections.
    if (const char** connected = jack_port_get_all_connections (noteClient, found))
    {
        for (auto** name = connected; *name != nullptr; ++name)
            names.add (*name);
        // The array comes from libjack and has to go back through its own function.
        jack_free (connected);
    }
    return names;
}

std::vector<std::vector<float>> JackPatchbay::record (double seconds, int timeoutMs)
{
    // Half a second at 48000 Hz is 24000 frames. They are counted from the moment of the call, so
    // nothing heard earlier is included.
    const auto frames = static_cast<std::uint64_t> (std::lround (seconds * sampleRate()));
    const auto start = framesWritten.load (std::memory_order_acquire);
    // Recording goes on during the copy below. With at most half the ring requested, at least
    // another half can be written before the first wanted frame is overwritten. Failure still
    // gives two channels, both empty, so a caller may index them without checking.
    if (frames > ringFrames / 2 ||
        ! waitFor ([&] { return framesWritten.load (std::memory_order_acquire) >= start + frames; }, timeoutMs))
        return { {}, {} };

    std::vector<std::vector<float>> out (2, std::vector<float> (frames));
    for (std::size_t channel = 0; channel < 2; ++channel)
        for (std::uint64_t i = 0; i < frames; ++i)
            out[channel][i] = ring[channel][(start + i) % ringFrames];
    return out;
}

//==============================================================================
juce::File settingsFile (const juce::File& home)
{
    return home.getChildFile (".config/Orvalen.settings");
}

juce::String pluginState (const juce::String& paramsXml)
{
    // The text goes inside the root element, so it may hold several elements but has to be well
    // formed: the parsed result is used without a null check.
    const auto xml = juce::parseXML ("<Orvalen>" + paramsXml + "</Orvalen>");
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    // This is JUCE's own encoding with the size in front, not standard Base64, so it has to be
    // read back with fromBase64Encoding.
    return block.toBase64Encoding();
}

std::optional<double> parameterInState (const juce::String& state, const juce::String& id)
{
    juce::MemoryBlock block;
    // Text that does not decode, data that holds no XML and an id that is not found all give an
    // empty optional.
    if (! block.fromBase64Encoding (state))
        return {};
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    if (xml == nullptr)
        return {};
    // Looks at direct children of the root only. An element without a value attribute reads as
    // 0.0, not as missing.
    if (const auto* param = xml->getChildByAttribute ("id", id))
        return param->getDoubleAttribute ("value");
    return {};
}

} // namespace orvalen::standalonetest
