#include "StandaloneTestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace orvalen::standalonetest
{

namespace
{
constexpr int stopTimeoutMs = 10000;
} // namespace

//==============================================================================
VirtualDisplay::VirtualDisplay (const juce::File& logFile)
{
    // Away from display 0, which JUCE opens whenever DISPLAY is unset, so that other tests running
    // beside this one never reach this server; a number another server holds makes Xvfb exit.
    const auto first = 300 + static_cast<int> (::getpid() % 500);
    for (int number = first; number < first + 50 && display.isEmpty(); ++number)
    {
        int fds[2] = { -1, -1 };
        if (::pipe2 (fds, O_CLOEXEC) != 0)
            return;

        // Xvfb writes its display number to the descriptor it was given once it serves.
        ProcessOptions options;
        options.outputFile = logFile.getFullPathName().toStdString();
        options.appendToFiles = true;
        options.inheritedFd = fds[1];
        server = std::make_unique<TestProcess> (
            std::vector<std::string> { ORVALEN_TEST_XVFB, ":" + std::to_string (number), "-displayfd", "3", "-screen",
                                       "0", "1024x768x24", "-nolisten", "tcp", "-noreset" },
            options);
        ::close (fds[1]);

        std::string written;
        pollfd reader { fds[0], POLLIN, 0 };
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;
        while (server->started() && juce::Time::getMillisecondCounter() < deadline &&
               written.find ('\n') == std::string::npos)
        {
            if (::poll (&reader, 1, 100) <= 0)
                continue;
            char chunk[16];
            const auto got = ::read (fds[0], chunk, sizeof (chunk));
            if (got <= 0)
                break;
            written.append (chunk, static_cast<std::size_t> (got));
        }
        ::close (fds[0]);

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
                    if (! process->isRunning())
                        return true;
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
    jack_set_error_function ([] (const char* message) { std::fprintf (stderr, "%s\n", message); });
}

JackServer::~JackServer()
{
    process->stop (stopTimeoutMs);
    // A server that ends while a client is connected leaves that client's semaphore behind.
    for (const auto& left :
         juce::File ("/dev/shm").findChildFiles (juce::File::findFiles, false, "jack_sem.*_" + serverName + "_*"))
        left.deleteFile();
}

//==============================================================================
JackPatchbay::JackPatchbay (const juce::String& serverName, double frequencyHz, float amplitude)
    : noteName ("orvalen-note-" + juce::String (::getpid())),
      recorderName ("orvalen-recorder-" + juce::String (::getpid())), noteHz (frequencyHz), noteAmplitude (amplitude)
{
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

    for (auto& channel : ring)
        channel.assign (ringFrames, 0.0f);
    notePort = jack_port_register (noteClient, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    recorderPorts[0] = jack_port_register (recorderClient, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    recorderPorts[1] = jack_port_register (recorderClient, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback (noteClient, playNote, this);
    jack_set_process_callback (recorderClient, recordInputs, this);
    jack_activate (noteClient);
    jack_activate (recorderClient);
}

JackPatchbay::~JackPatchbay()
{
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
    const auto step = bay.noteHz / static_cast<double> (jack_get_sample_rate (bay.noteClient));
    for (jack_nframes_t i = 0; i < frames; ++i)
    {
        out[i] = bay.noteAmplitude * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * bay.phase));
        bay.phase += step;
        bay.phase -= std::floor (bay.phase);
    }
    return 0;
}

int JackPatchbay::recordInputs (jack_nframes_t frames, void* self)
{
    auto& bay = *static_cast<JackPatchbay*> (self);
    const auto written = bay.framesWritten.load (std::memory_order_relaxed);
    for (std::size_t channel = 0; channel < 2; ++channel)
    {
        const auto* const in = static_cast<const float*> (jack_port_get_buffer (bay.recorderPorts[channel], frames));
        for (jack_nframes_t i = 0; i < frames; ++i)
            bay.ring[channel][(written + i) % ringFrames] = in[i];
    }
    bay.framesWritten.store (written + frames, std::memory_order_release);
    return 0;
}

bool JackPatchbay::hasPort (const juce::String& port) const
{
    return jack_port_by_name (noteClient, port.toRawUTF8()) != nullptr;
}

bool JackPatchbay::waitForPort (const juce::String& port, int timeoutMs) const
{
    return waitFor ([&] { return hasPort (port); }, timeoutMs);
}

bool JackPatchbay::connect (const juce::String& source, const juce::String& destination) const
{
    return jack_connect (noteClient, source.toRawUTF8(), destination.toRawUTF8()) == 0;
}

juce::StringArray JackPatchbay::connectionsOf (const juce::String& port) const
{
    juce::StringArray names;
    auto* const found = jack_port_by_name (noteClient, port.toRawUTF8());
    if (found == nullptr)
        return names;
    if (const char** connected = jack_port_get_all_connections (noteClient, found))
    {
        for (auto** name = connected; *name != nullptr; ++name)
            names.add (*name);
        jack_free (connected);
    }
    return names;
}

std::vector<std::vector<float>> JackPatchbay::record (double seconds, int timeoutMs)
{
    const auto frames = static_cast<std::uint64_t> (std::lround (seconds * sampleRate()));
    const auto start = framesWritten.load (std::memory_order_acquire);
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
    const auto xml = juce::parseXML ("<Orvalen>" + paramsXml + "</Orvalen>");
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block.toBase64Encoding();
}

std::optional<double> parameterInState (const juce::String& state, const juce::String& id)
{
    juce::MemoryBlock block;
    if (! block.fromBase64Encoding (state))
        return {};
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    if (xml == nullptr)
        return {};
    if (const auto* param = xml->getChildByAttribute ("id", id))
        return param->getDoubleAttribute ("value");
    return {};
}

} // namespace orvalen::standalonetest
