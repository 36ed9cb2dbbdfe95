/*
 * Finds out whether a JACK server is there, loads the libjack that fits it and lists the clients
 * to record from or play to. loadJackLibrary must run before a scan, since listJackPorts only
 * looks up a library that is already loaded and gives nothing without one.
 * JackDeviceType::scanForDevices stores the ports and sorts their clients into name lists; device
 * names, indices and the first choice then come from that scan, while the devices themselves are
 * made by the wrapped type.
 */
#include "JackServer.h"

#include <jack/jack.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvalen::standalone
{

namespace
{

constexpr const char* librarySoname = "libjack.so.0";
constexpr const char* probeClient = "Orvalen-probe";

extern "C"
{
    static void ignoreJackMessage (const char*) {}
}

template <typename Function>
Function find (void* library, const char* name)
{
    return reinterpret_cast<Function> (::dlsym (library, name));
}

// The loaded libjack; JUCE's dlopen of the soname returns the same one.
void* loadedLibrary()
{
    // RTLD_NOLOAD loads nothing and gives null when the library is not loaded, but a handle it
    // does give counts as a reference, which the caller returns with dlclose.
    return ::dlopen (librarySoname, RTLD_LAZY | RTLD_NOLOAD);
}

void silence (void* library)
{
    using SetMessageFunction = void (*) (void (*) (const char*));
    for (const auto* name : { "jack_set_error_function", "jack_set_info_function" })
        if (const auto set = find<SetMessageFunction> (library, name))
            set (ignoreJackMessage);
}

using ClientOpen = jack_client_t* (*)(const char*, jack_options_t, jack_status_t*, ...);
using ClientClose = int (*) (jack_client_t*);

// A client of the server the library reaches, for the caller to close; null when none answers.
jack_client_t* openClient (void* library)
{
    const auto open = find<ClientOpen> (library, "jack_client_open");
    jack_status_t status {};
    return open != nullptr ? open (probeClient, JackNoStartServer, &status) : nullptr;
}

// pipewire-jack's libjack, in the multiarch folder that the C library was loaded from.
juce::File pipeWireLibrary()
{
    auto* const libc = ::dlopen ("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (libc == nullptr)
        return {};
    link_map* map = nullptr;
    const auto found = ::dlinfo (libc, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr;
    const auto folder = found ? juce::File (juce::String (map->l_name)).getParentDirectory() : juce::File();
    ::dlclose (libc);
    if (! found)
        return {};
    // Where /lib is a link to /usr/lib the loader may report the short path: /lib/x86_64-linux-gnu
    // is tried first, then /usr/lib/x86_64-linux-gnu.
    for (const auto& candidate : { folder, juce::File ("/usr" + folder.getFullPathName()) })
    {
        const auto library = candidate.getChildFile ("pipewire-0.3/jack").getChildFile (librarySoname);
        if (library.existsAsFile())
            return library;
    }
    return {};
}

bool pipeWireRuns()
{
    // An absolute PIPEWIRE_REMOTE is the socket's own path; a plain name is looked up in the
    // runtime folder, as in /run/user/1000/pipewire-0. The test is for existence, without
    // connecting.
    const auto remote = juce::SystemStats::getEnvironmentVariable ("PIPEWIRE_REMOTE", "pipewire-0");
    if (juce::File::isAbsolutePath (remote))
        return juce::File (remote).exists();
    const auto runtime = juce::SystemStats::getEnvironmentVariable (
        "PIPEWIRE_RUNTIME_DIR", juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {}));
    return runtime.isNotEmpty() && juce::File (runtime).getChildFile (remote).exists();
}

// jackd listens on a socket named after its server and the user (JACK_DEFAULT_SERVER, else "default");
// one left behind by a server that is gone refuses the connection.
bool jackdRuns()
{
    const auto name = juce::SystemStats::getEnvironmentVariable ("JACK_DEFAULT_SERVER", "default");
    const auto path = "/dev/shm/jack_" + name + "_" + juce::String (::getuid()) + "_0";
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The byte count leaves out the terminating zero, so a path exactly as long as sun_path would
    // not fit with it.
    if (path.getNumBytesAsUTF8() >= sizeof (address.sun_path))
        return false;
    path.copyToUTF8 (address.sun_path, sizeof (address.sun_path));
    const auto fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const auto connected = ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
    ::close (fd);
    return connected;
}

} // namespace

bool jackServerSocketExists()
{
    return jackdRuns() || pipeWireRuns();
}

void loadJackLibrary()
{
    // PipeWire's libjack when only PipeWire can answer, else the one on the library path. Once one is
    // loaded the other cannot take its name, so the choice is made before either is loaded. It stays
    // loaded, told to be quiet, for JUCE's JACK type to find.
    const auto pipeWire = pipeWireLibrary();
    // A running jackd wins over PipeWire. The handle opened below is not closed, as that could
    // unload the library before loadedLibrary looks for it.
    const auto takePipeWire = pipeWire != juce::File() && ! jackdRuns() && pipeWireRuns();
    if (auto* const library =
            ::dlopen (takePipeWire ? pipeWire.getFullPathName().toRawUTF8() : librarySoname, RTLD_LAZY | RTLD_GLOBAL))
        silence (library);
}

// An empty optional means that no library is loaded or no server answered; a value with empty
// lists means a server without ports.
std::optional<JackPorts> listJackPorts()
{
    auto* const library = loadedLibrary();
    if (library == nullptr)
        return {};
    auto* const client = openClient (library);
    if (client == nullptr)
    {
        ::dlclose (library);
        return {};
    }

    using GetPorts = const char** (*)(jack_client_t*, const char*, const char*, unsigned long);
    using PortByName = jack_port_t* (*)(jack_client_t*, const char*);
    using PortFlags = int (*) (const jack_port_t*);
    using Free = void (*) (void*);
    const auto getPorts = find<GetPorts> (library, "jack_get_ports");
    const auto portByName = find<PortByName> (library, "jack_port_by_name");
    const auto portFlags = find<PortFlags> (library, "jack_port_flags");
    const auto free = find<Free> (library, "jack_free");

    JackPorts ports;
    using PortType = const char* (*)(const jack_port_t*);
    const auto portType = find<PortType> (library, "jack_port_type");
    for (const auto direction : { JackPortIsOutput, JackPortIsInput })
    {
        // A port flagged as output sends audio into the graph, so ports.outputs holds what this
        // program can record from, and ports.inputs what it can play to.
        auto& list = direction == JackPortIsOutput ? ports.outputs : ports.inputs;
        // Null means no matching port and leaves the list empty. The array belongs to libjack's
        // allocator and goes back through jack_free, after the names have been copied into
        // strings.
        if (const auto** names = getPorts (client, nullptr, nullptr, direction))
        {
            for (auto** name = names; *name != nullptr; ++name)
            {
                const auto full = juce::String::fromUTF8 (*name);
                // A port can vanish between the listing and this lookup; it then stays in the list
                // as neither physical nor audio, and chooseJackClients passes over it.
                const auto* const port = portByName (client, *name);
                const auto* const type = port != nullptr ? portType (port) : nullptr;
                // Only the first colon splits, so "system:capture_1" gives client system and port
                // capture_1, and a later colon stays in the port name.
                list.push_back ({ full.upToFirstOccurrenceOf (":", false, false),
                                  full.fromFirstOccurrenceOf (":", false, false),
                                  port != nullptr && (portFlags (port) & JackPortIsPhysical) != 0,
                                  type != nullptr && juce::String (type) == JACK_DEFAULT_AUDIO_TYPE });
            }
            free (names);
        }
    }
    find<ClientClose> (library, "jack_client_close") (client);
    ::dlclose (library);
    return ports;
}

// PipeWire gives a sink monitor_ ports that carry what it plays, so they appear among the outputs
// without being real inputs.
bool isMonitor (const JackPort& port)
{
    return port.name.startsWith ("monitor_");
}

JackChoice chooseJackClients (const JackPorts& ports, const juce::String& ownClient)
{
    // jackd's sound card is "system", its ports capture_1... and playback_1... PipeWire names a client
    // after its node: a source offers capture_FL..., a sink takes playback_FL...; the ports of an
    // interface are physical, those of a virtual source or sink are not.
    const auto pick = [&ownClient] (const std::vector<JackPort>& list, const char* prefix)
    {
        const auto usable = [&] (const JackPort& port)
        { return port.audio && port.client != ownClient && ! isMonitor (port) && port.name.startsWith (prefix); };
        // Three passes, each in list order: system, then a client with a physical port, then
        // whatever is usable. With a virtual Loop:capture_FL listed before a physical
        // Card:capture_FL, Card is picked; an empty string means nothing fits.
        for (const auto& port : list)
            if (usable (port) && port.client == "system")
                return port.client;
        for (const auto& port : list)
            if (usable (port) && port.physical)
                return port.client;
        for (const auto& port : list)
            if (usable (port))
                return port.client;
        return juce::String();
    };
    return { pick (ports.outputs, "capture_"), pick (ports.inputs, "playback_") };
}

//==============================================================================
JackDeviceType::JackDeviceType() : AudioIODeviceType ("JACK")
{
    jack->addListener (this);
}

JackDeviceType::~JackDeviceType()
{
    jack->removeListener (this);
}

void JackDeviceType::scanForDevices()
{
    // libjack looks for a server even where there is none to find.
    ports = jackServerSocketExists() ? listJackPorts() : std::nullopt;
    // Cleared before the early return, so names from an earlier scan do not outlive their server.
    inputClients.clear();
    outputClients.clear();
    monitorClients.clear();
    if (! ports.has_value())
        return;
    for (const auto& port : ports->outputs)
    {
        if (port.client != JucePlugin_Name)
            inputClients.addIfNotAlreadyThere (port.client);
        if (isMonitor (port))
            monitorClients.addIfNotAlreadyThere (port.client);
    }
    for (const auto& port : ports->inputs)
        if (port.client != JucePlugin_Name)
            outputClients.addIfNotAlreadyThere (port.client);
}

juce::StringArray JackDeviceType::getDeviceNames (bool wantInputNames) const
{
    if (! wantInputNames)
        return outputClients;
    // One monitor port is enough to hide a client from the inputs offered, whatever other ports it
    // has.
    auto names = inputClients;
    for (const auto& client : monitorClients)
        names.removeString (client);
    return names;
}

int JackDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    // Null is tested separately, since lastDevice is null too after a createDevice that made
    // nothing.
    if (device == nullptr || device != lastDevice)
        return -1;
    return getDeviceNames (asInput).indexOf (asInput ? lastInput : lastOutput);
}

juce::AudioIODevice* JackDeviceType::createDevice (const juce::String& outputDeviceName,
                                                   const juce::String& inputDeviceName)
{
    // A monitor client asked for as input is dropped, leaving the output alone. One known side is
    // enough to go on; null comes back here when neither name was found by the scan.
    const auto input = monitorClients.contains (inputDeviceName) ? juce::String() : inputDeviceName;
    if (! outputClients.contains (outputDeviceName) && ! inputClients.contains (input))
        return nullptr;
    auto* const device = jack->createDevice (outputDeviceName, input);
    lastDevice = device;
    lastInput = input;
    lastOutput = outputDeviceName;
    return device;
}

JackChoice JackDeviceType::firstChoice() const
{
    // Without ports from a scan the choice is a default one, so callers must expect it to name no
    // client.
    return ports.has_value() ? chooseJackClients (*ports, JucePlugin_Name) : JackChoice {};
}

} // namespace orvalen::standalone
