#include "JackServer.h"

#include "ForwardingDevice.h"

#include <jack/jack.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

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

// The file a loaded library came from; empty when it is not loaded.
juce::File fileOf (void* library)
{
    link_map* map = nullptr;
    if (library == nullptr || ::dlinfo (library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
        map->l_name == nullptr)
        return {};
    return juce::File (juce::String (map->l_name));
}

// pipewire-jack's libjack, in the multiarch folder that the C library was loaded from.
juce::File pipeWireLibrary()
{
    auto* const libc = ::dlopen ("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    const auto folder = fileOf (libc).getParentDirectory();
    if (libc != nullptr)
        ::dlclose (libc);
    if (folder == juce::File())
        return {};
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

// Whether the libjack loaded is PipeWire's: PipeWire's own copy, or the one pw-jack puts on the path.
bool isPipeWiresJack()
{
    auto* const library = loadedLibrary();
    const auto file = fileOf (library);
    if (library != nullptr)
        ::dlclose (library);
    return file.getParentDirectory().getFileName() == "jack" &&
           file.getParentDirectory().getParentDirectory().getFileName().startsWith ("pipewire-");
}

// The buffer size the app asks PipeWire for until the user chooses one: the offered size nearest to 5 ms
// (the smaller of two as near), 256 samples at 48 kHz. PipeWire's own default, 1024, makes the organ come
// a good 16 ms later.
int preferredPipeWireBufferSize (double sampleRate)
{
    const auto fiveMilliseconds = 0.005 * (sampleRate > 0.0 ? sampleRate : 48000.0);
    const auto sizes = pipeWireBufferSizes();
    return *std::min_element (sizes.begin(), sizes.end(),
                              [fiveMilliseconds] (int a, int b)
                              { return std::abs (a - fiveMilliseconds) < std::abs (b - fiveMilliseconds); });
}

constexpr const char* latencyVariable = "PIPEWIRE_LATENCY";

// JUCE's JACK device on PipeWire, offering PipeWire's sizes. JUCE's device opens its client as it is
// made, so another size means another device of JUCE's, made with PIPEWIRE_LATENCY set for its client.
class PipeWireJackDevice final : public ForwardingDevice
{
public:
    using MakeDevice = std::function<std::unique_ptr<juce::AudioIODevice> (int bufferSize)>;

    // `first` is the device `makeDevice` made for `bufferSize`.
    PipeWireJackDevice (std::unique_ptr<juce::AudioIODevice> first,
                        int bufferSize,
                        MakeDevice makeDevice,
                        std::function<void (int)> chosen)
        : ForwardingDevice (std::move (first)), make (std::move (makeDevice)), onChosen (std::move (chosen)),
          askedFor (bufferSize)
    {
    }

    juce::String open (const juce::BigInteger& inputs,
                       const juce::BigInteger& outputs,
                       double rate,
                       int bufferSize) override
    {
        if (bufferSize > 0 && bufferSize != askedFor && pipeWireBufferSizes().contains (bufferSize))
        {
            close();
            auto made = make (bufferSize);
            if (made == nullptr)
                return "the JACK server did not take the app's client";
            replaceWrapped (std::move (made));
            askedFor = bufferSize;
            onChosen (bufferSize);
        }
        return ForwardingDevice::open (inputs, outputs, rate, bufferSize);
    }

    juce::Array<int> getAvailableBufferSizes() override { return pipeWireBufferSizes(); }
    int getDefaultBufferSize() override { return askedFor; }
    // The size asked for, not the graph's of the moment: PipeWire takes a few cycles to change it, and
    // JUCE's device manager and audio settings take the size they read back for the one to reopen the
    // device at, which would undo the choice. Smaller blocks, when another program asks for less, are
    // within it.
    int getCurrentBufferSizeSamples() override { return askedFor; }

private:
    MakeDevice make;
    std::function<void (int)> onChosen;
    int askedFor;
};

} // namespace

juce::Array<int> pipeWireBufferSizes()
{
    return { 64, 128, 256, 512, 1024, 2048 };
}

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
    using SampleRate = jack_nframes_t (*) (jack_client_t*);
    if (const auto sampleRate = find<SampleRate> (library, "jack_get_sample_rate"))
        ports.sampleRate = static_cast<double> (sampleRate (client));
    using PortType = const char* (*)(const jack_port_t*);
    const auto portType = find<PortType> (library, "jack_port_type");
    for (const auto direction : { JackPortIsOutput, JackPortIsInput })
    {
        auto& list = direction == JackPortIsOutput ? ports.outputs : ports.inputs;
        if (const auto** names = getPorts (client, nullptr, nullptr, direction))
        {
            for (auto** name = names; *name != nullptr; ++name)
            {
                const auto full = juce::String::fromUTF8 (*name);
                const auto* const port = portByName (client, *name);
                const auto* const type = port != nullptr ? portType (port) : nullptr;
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
JackDeviceType::JackDeviceType()
    : AudioIODeviceType ("JACK"),
      userSetsLatency (juce::SystemStats::getEnvironmentVariable (latencyVariable, {}).isNotEmpty())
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
    const auto input = monitorClients.contains (inputDeviceName) ? juce::String() : inputDeviceName;
    if (! outputClients.contains (outputDeviceName) && ! inputClients.contains (input))
        return nullptr;
    juce::AudioIODevice* device = nullptr;
    if (choosesPipeWireBufferSize())
    {
        const auto makeDevice = [this, outputDeviceName, input] (int bufferSize)
        {
            // PipeWire takes the size as a time: so many samples at the server's rate.
            const auto rate =
                juce::roundToInt (ports.has_value() && ports->sampleRate > 0.0 ? ports->sampleRate : 48000.0);
            ::setenv (latencyVariable, (juce::String (bufferSize) + "/" + juce::String (rate)).toRawUTF8(), 1);
            std::unique_ptr<juce::AudioIODevice> made (jack->createDevice (outputDeviceName, input));
            ::unsetenv (latencyVariable);
            return made;
        };
        const auto size = pipeWireBufferSizes().contains (pipeWireBufferSize)
                              ? pipeWireBufferSize
                              : preferredPipeWireBufferSize (ports.has_value() ? ports->sampleRate : 0.0);
        const auto chosen = [this] (int chosenSize)
        {
            pipeWireBufferSize = chosenSize;
            if (onPipeWireBufferSizeChosen != nullptr)
                onPipeWireBufferSizeChosen (chosenSize);
        };
        if (auto made = makeDevice (size))
            device = new PipeWireJackDevice (std::move (made), size, makeDevice, chosen);
    }
    else
        device = jack->createDevice (outputDeviceName, input);
    lastDevice = device;
    lastInput = input;
    lastOutput = outputDeviceName;
    return device;
}

bool JackDeviceType::choosesPipeWireBufferSize() const
{
    return ! userSetsLatency && isPipeWiresJack();
}

JackChoice JackDeviceType::firstChoice() const
{
    // Without ports from a scan the choice is a default one, so callers must expect it to name no
    // client.
    return ports.has_value() ? chooseJackClients (*ports, JucePlugin_Name) : JackChoice {};
}

} // namespace orvalen::standalone
