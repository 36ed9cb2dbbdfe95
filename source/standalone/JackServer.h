#pragma once

// Which JACK server the app plays on and what its ports are. JUCE's JACK type loads libjack with
// dlopen ("libjack.so.0"), and the dynamic loader hands back a library with that name that is already
// loaded. So the app loads the libjack that reaches a running server before JUCE looks for one: when
// no jackd listens and PipeWire runs, PipeWire's own copy, which Debian's pipewire-jack keeps out of
// the library path; else the one on the library path (jackd's, or PipeWire's under pw-jack). It is
// told to keep its messages to itself, so that a desktop without a JACK server hears nothing from it.
#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <optional>
#include <vector>

namespace orvalen::standalone
{

// Loads libjack as above; call it before any JUCE device type is made.
void loadJackLibrary();

// The sizes offered on PipeWire, within its default limits on the graph's quantum.
juce::Array<int> pipeWireBufferSizes();

struct JackPort
{
    juce::String client, name;
    bool physical = false;
    bool audio = true;
};

// The ports of the running server, of every type: `outputs` give sound or MIDI (capture ports, monitors,
// other clients' outputs), `inputs` take it; in the server's order. Nothing when no server answers.
struct JackPorts
{
    std::vector<JackPort> outputs, inputs;
    double sampleRate = 0.0;
};
std::optional<JackPorts> listJackPorts();

// PipeWire shows each sink's copy of what it plays as output ports named monitor_FL, monitor_FR, ... An
// input taken from one plays the app's own output back into it.
bool isMonitor (const JackPort& port);

// The clients a first start takes: the capture ports of the sound card (jackd's "system"), else of the
// first source with physical ports (an interface on PipeWire), else of the first source at all (a
// virtual one); the playback ports likewise. PipeWire's JACK names no defaults, but lists the ports of
// the desktop's default sink first, and those of its default source when that is a device's, so the
// first of them is the default; a virtual source is listed where it is whether it is the default or not.
// Empty names when the server has none.
struct JackChoice
{
    juce::String input, output;
};
JackChoice chooseJackClients (const JackPorts& ports, const juce::String& ownClient);

// Whether a JACK server's socket is there to be reached: jackd's, or PipeWire's. Without one, no
// client is opened.
bool jackServerSocketExists();

// JUCE's JACK type, offering as inputs only the clients that have no monitor port, wherever a device is
// chosen: on a first start, and in the audio settings when the user picks a type or a device. Its scan
// lists the server's ports with one client, and only when the server's socket is there; JUCE's type,
// which never scans here, makes the devices for the clients found (see patches/juce). Like JUCE's scan,
// it offers every client with ports but the app's own.
//
// On PipeWire's JACK the server runs at whatever size its clients ask for, within its limits, but
// JUCE's device offers only the size it finds. Here the app's client asks for a size as it opens (with
// PIPEWIRE_LATENCY, which PipeWire reads then), the device offers PipeWire's sizes and opens its client
// anew when another is chosen. A PIPEWIRE_LATENCY of the user's own leaves the size to it, as under
// jackd, whose size is the server's alone.
class JackDeviceType final : public juce::AudioIODeviceType, private juce::AudioIODeviceType::Listener
{
public:
    JackDeviceType();
    ~JackDeviceType() override;

    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool) const override { return 0; }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName,
                                       const juce::String& inputDeviceName) override;

    // What a first start takes, from the last scan.
    JackChoice firstChoice() const;

    // Whether this type asks PipeWire for a size; the size it asks for until one is chosen (0 for
    // the one nearest to 5 ms), and what it calls when the user chooses another in the settings.
    bool choosesPipeWireBufferSize() const;
    void setPipeWireBufferSize (int size) { pipeWireBufferSize = size; }
    std::function<void (int)> onPipeWireBufferSizeChosen;

private:
    // JUCE's device tells its own type when its ports change; the device manager listens to this one.
    void audioDeviceListChanged() override { callDeviceChangeListeners(); }

    const std::unique_ptr<juce::AudioIODeviceType> jack { juce::AudioIODeviceType::createAudioIODeviceType_JACK() };
    std::optional<JackPorts> ports;
    juce::StringArray inputClients, outputClients, monitorClients;
    // The device last made, told apart from others by its address alone.
    const juce::AudioIODevice* lastDevice = nullptr;
    juce::String lastInput, lastOutput;
    int pipeWireBufferSize = 0;
    // Read once, before the app's own devices set and clear the variable for their clients.
    const bool userSetsLatency;
};

} // namespace orvalen::standalone
