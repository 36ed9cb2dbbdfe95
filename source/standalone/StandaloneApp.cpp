// The standalone app: JUCE's plug-in window with its audio and MIDI settings, set up for a guitarist
// who plays through Orvalen live. Compared with JUCE's own standalone application it hears the guitar
// from the first start, takes it from one input to both outputs, prefers a running JACK server (jackd
// or PipeWire's, see JackServer) and never an output's monitor as its input, says plainly when no audio
// device plays, quits as from its window when the system asks it to (SIGTERM, SIGINT), keeping its
// settings, survives an ALSA device run with fewer inputs than its hardware has (see AlsaDevice), reads
// its settings file safely (see SettingsFile), starting with the defaults when it is damaged, and offers
// the factory presets in a Presets menu beside its Options menu, and a quicker pitch tracker in its
// Options menu.
#include "AlsaDevice.h"
#include "AlsaInputNames.h"
#include "JackServer.h"
#include "PresetsMenu.h"
#include "SettingsFile.h"

#include "Orvalen.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <clocale>
#include <iostream>
#include <optional>
#include <string_view>

namespace
{

// Without a display the app says so in one line, from these parts, and ends.
constexpr const char* needsADesktop = "this app needs a graphical desktop to show its window";
constexpr const char* startFromADesktop = "start it from a desktop session.";

using TrackingMode = orvalen::PitchDetector::Mode;

// The tracking that `--tracking` chose for this start; otherwise the app's settings choose it.
std::optional<TrackingMode> trackingForThisStart;

// Written by the signal handler, read on the message thread: the only way a handler may reach it.
std::array<int, 2> quitPipe { -1, -1 };

extern "C"
{
    static void requestQuitFromSignal (int)
    {
        const auto savedErrno = errno;
        const char byte = 0;
        [[maybe_unused]] const auto written = ::write (quitPipe[1], &byte, 1);
        errno = savedErrno;
    }
}

// JUCE's app window with a Presets menu beside its Options menu, in the title bar, and the active
// preset in its title; the plug-in's window inside is unchanged. The preset chosen last is kept in the
// app's settings beside the plug-in's values, so that a restart names it again, and as modified when
// the values it restores are no longer the preset's. The Options menu ends with the low-latency
// tracking tick, which applies at once and is kept in the app's settings.
class OrvalenWindow final : public juce::StandaloneFilterWindow,
                            private juce::AudioProcessorParameter::Listener,
                            private juce::AsyncUpdater
{
public:
    static constexpr const char* lowLatencyTrackingKey = "lowLatencyTracking";

    OrvalenWindow (const juce::String& title,
                   juce::Colour backgroundColour,
                   std::unique_ptr<juce::StandalonePluginHolder> holder,
                   TrackingMode tracking)
        : StandaloneFilterWindow (title, backgroundColour, std::move (holder)), trackingMode (tracking)
    {
        Component::addAndMakeVisible (presetsButton);
        presetsButton.setTriggeredOnMouseDown (true);
        presetsButton.onClick = [this]
        {
            if (auto* const processor = getProcessor())
                orvalen::app::makePresetsMenu (*processor, activePreset,
                                               [this] (const orvalen::parameters::Preset& preset)
                                               {
                                                   activePreset = &preset;
                                                   if (auto* const settings = getSettings())
                                                       settings->setValue (presetKey, preset.name);
                                                   updateTitle();
                                               })
                    .showMenuAsync (juce::PopupMenu::Options().withTargetComponent (presetsButton));
        };
        if (auto* const settings = getSettings())
            activePreset = orvalen::app::findPreset (settings->getValue (presetKey));
        followParameters (true);
        updateTitle();
        resized();
    }

    ~OrvalenWindow() override
    {
        followParameters (false);
        cancelPendingUpdate();
    }

    void resized() override
    {
        StandaloneFilterWindow::resized();
        // Beside JUCE's Options button, which sits at x 8, 60 wide.
        presetsButton.setBounds (72, 6, 60, getTitleBarHeight() - 8);
    }

    void addOptionsMenuItems (juce::PopupMenu& menu) override
    {
        menu.addSeparator();
        menu.addItem (lowLatencyTrackingItem, "Low-latency tracking", true, trackingMode == TrackingMode::lowLatency);
    }

    void handleMenuResult (int result) override
    {
        if (result == lowLatencyTrackingItem)
        {
            trackingMode = trackingMode == TrackingMode::lowLatency ? TrackingMode::standard : TrackingMode::lowLatency;
            if (auto* const settings = getSettings())
                settings->setValue (lowLatencyTrackingKey, trackingMode == TrackingMode::lowLatency);
        }
        else
        {
            // Resetting to the default state makes a new processor: the title follows its parameters.
            followParameters (false);
            StandaloneFilterWindow::handleMenuResult (result);
            followParameters (true);
            updateTitle();
        }
        // A new processor starts with the standard tracker.
        applyTrackingMode();
    }

private:
    static constexpr const char* presetKey = "preset";
    static constexpr int lowLatencyTrackingItem = 100;

    void applyTrackingMode()
    {
        if (auto* const processor = getProcessor())
            orvalenSetTrackingMode (*processor, trackingMode);
    }

    juce::AudioProcessor* getProcessor() const
    {
        return pluginHolder != nullptr ? pluginHolder->processor.get() : nullptr;
    }

    void followParameters (bool follow)
    {
        if (auto* const processor = getProcessor())
            for (auto* parameter : processor->getParameters())
            {
                if (follow)
                    parameter->addListener (this);
                else
                    parameter->removeListener (this);
            }
    }

    juce::PropertySet* getSettings() const { return pluginHolder != nullptr ? pluginHolder->settings.get() : nullptr; }

    void updateTitle()
    {
        if (auto* const processor = getProcessor())
            setName (orvalen::app::windowTitle (*processor, activePreset));
    }

    // A value may change on any thread; the title follows on the message thread.
    void parameterValueChanged (int, float) override { triggerAsyncUpdate(); }
    void parameterGestureChanged (int, bool) override {}
    void handleAsyncUpdate() override { updateTitle(); }

    juce::TextButton presetsButton { "Presets" };
    const orvalen::parameters::Preset* activePreset = nullptr;
    TrackingMode trackingMode;
};

class OrvalenApp final : public juce::JUCEApplication, private juce::Timer
{
public:
    OrvalenApp()
    {
        // JUCE mutes the input until the user unmutes it, against feedback from a microphone near
        // speakers. A guitar on an interface with headphones has no such loop, and a muted guitar
        // effect only plays silence, so the input starts on; a choice the user saved still wins.
        guitaristDefaults.setValue ("shouldMuteInput", false);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        // A window nobody can see would keep the audio device and run on until killed.
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            std::cerr << "orvalen: " << needsADesktop << ", and the display \""
                      << juce::SystemStats::getEnvironmentVariable ("DISPLAY", ":0") << "\" could not be opened; "
                      << startFromADesktop << std::endl;
            setApplicationReturnValue (1);
            quit();
            return;
        }
        quitOnTerminationSignals();

        const auto settingsProblem = settingsFile.load().problem;
        if (settingsProblem.isNotEmpty())
            std::cerr << "orvalen: " << settingsProblem << std::endl;

        // JUCE saves a setup that names no device when none was chosen: no choice to restore.
        auto savedSetup = settingsFile.getXmlValue ("audioSetup");
        if (! namesADevice (savedSetup.get()))
            settingsFile.removeValue ("audioSetup");
        else if (savedSetup->getStringAttribute ("deviceType") == "ALSA" &&
                 savedSetup->hasAttribute ("audioInputDeviceName"))
        {
            // The input as the audio settings now name it (see AlsaInputNames).
            const auto input = savedSetup->getStringAttribute ("audioInputDeviceName");
            if (orvalen::standalone::AlsaInputNames::asInputName (input) != input)
            {
                savedSetup->setAttribute ("audioInputDeviceName",
                                          orvalen::standalone::AlsaInputNames::asInputName (input));
                settingsFile.setValue ("audioSetup", savedSetup.get());
            }
        }
        settingsFile.setFallbackPropertySet (&guitaristDefaults);

        // Before the holder, whose device manager makes JUCE's JACK type, which loads libjack.
        orvalen::standalone::loadJackLibrary();
        const auto tracking = trackingForThisStart.value_or (
            settingsFile.getBoolValue (OrvalenWindow::lowLatencyTrackingKey) ? TrackingMode::lowLatency
                                                                             : TrackingMode::standard);
        auto holder = makeHolder (settingsFile, tracking);
        if (! isPlaying (holder->deviceManager))
            startupError = retryAudioDevice (*holder, settingsFile);

        mainWindow = std::make_unique<OrvalenWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            std::move (holder), tracking);
        mainWindow->setVisible (true);
        if (settingsProblem.isNotEmpty())
            settingsMessage = juce::AlertWindow::showScopedAsync (
                juce::MessageBoxOptions::makeOptionsOk (juce::MessageBoxIconType::WarningIcon, settingsTitle,
                                                        asSentence (settingsProblem)),
                nullptr);

        checkAudioDevice();
        startTimer (500);
    }

    void shutdown() override
    {
        // Nothing was started when the app found no display.
        if (mainWindow == nullptr)
            return;
        stopTimer();
        deviceMessage.close();
        settingsMessage.close();
        if (auto* holder = getHolder())
            holder->savePluginState();
        mainWindow = nullptr;
        settingsFile.saveIfNeeded();
        stopListeningForSignals();
    }

    void systemRequestedQuit() override
    {
        if (auto* holder = getHolder())
            holder->savePluginState();

        // A dialogue that is still open is closed first; its callbacks run before the app ends.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            juce::Timer::callAfterDelay (100,
                                         []
                                         {
                                             if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit();
                                         });
        else
            quit();
    }

private:
    juce::StandalonePluginHolder* getHolder() const
    {
        return mainWindow != nullptr ? mainWindow->pluginHolder.get() : nullptr;
    }

    // The holder opens its audio device as it is made, so it is made with none to open, on the app's
    // device types alone (AlsaDeviceType for JUCE's ALSA type, in JUCE's order), which its device manager
    // scans once; JUCE's own types are never made, so a JACK server is probed by one scan only. Then
    // the holder opens the user's device and loads the plug-in state as it would have; the processor
    // tracks as `tracking` says from its first block.
    std::unique_ptr<juce::StandalonePluginHolder> makeHolder (juce::PropertySet& settings, TrackingMode tracking)
    {
        juce::PropertySet noDevice;
        noDevice.setValue ("audioSetup", "<DEVICESETUP/>");
        // A guitar is one channel: it comes in on the interface's first input and goes out on both
        // sides. The audio settings still offer both inputs.
        const juce::Array<juce::StandalonePluginHolder::PluginInOuts> guitarInStereoOut {
            juce::StandalonePluginHolder::PluginInOuts { 1, 2 }
        };
        const auto addDeviceTypes = [&settings] (juce::AudioDeviceManager& deviceManager)
        {
            deviceManager.addAudioDeviceType (std::make_unique<orvalen::standalone::AlsaInputNames> (
                std::make_unique<orvalen::standalone::AlsaDeviceType>()));
            auto jack = std::make_unique<orvalen::standalone::JackDeviceType>();
            if (jack->choosesPipeWireBufferSize())
                askPipeWireForChosenSize (*jack, settings);
            deviceManager.addAudioDeviceType (std::move (jack));
        };
        auto holder = std::make_unique<juce::StandalonePluginHolder> (&noDevice, false, juce::String(), nullptr,
                                                                      guitarInStereoOut, false, addDeviceTypes);

        orvalenSetTrackingMode (*holder->processor, tracking);
        auto& deviceManager = holder->deviceManager;
        // Until the user has chosen a device, the app starts on the first one and keeps it as chosen.
        if (! settings.containsKey ("audioSetup"))
            if (const auto setup = firstAudioSetup (deviceManager))
                guitaristDefaults.setValue ("audioSetup", setup.get());

        holder->settings.setNonOwned (&settings);
        holder->reloadAudioDeviceState (true, {}, nullptr);
        holder->reloadPluginState();
        return holder;
    }

    // On PipeWire's JACK the size saved with the device is the one it last ran at, which before Orvalen
    // asked for a size was PipeWire's default; the size the user chose in the audio settings is kept
    // apart, and a device saved without one opens at the size the app asks for.
    static void askPipeWireForChosenSize (orvalen::standalone::JackDeviceType& jack, juce::PropertySet& settings)
    {
        const auto chosen = settings.getIntValue (pipeWireBufferSizeKey);
        const auto isChosen = orvalen::standalone::pipeWireBufferSizes().contains (chosen);
        jack.setPipeWireBufferSize (isChosen ? chosen : 0);
        jack.onPipeWireBufferSizeChosen = [&settings] (int size) { settings.setValue (pipeWireBufferSizeKey, size); };

        auto setup = settings.containsKey ("audioSetup") ? settings.getXmlValue ("audioSetup") : nullptr;
        if (setup == nullptr || setup->getStringAttribute ("deviceType") != jack.getTypeName())
            return;
        if (isChosen)
            setup->setAttribute ("audioDeviceBufferSize", chosen);
        else
            setup->removeAttribute ("audioDeviceBufferSize");
        settings.setValue ("audioSetup", setup.get());
    }

    static bool namesADevice (const juce::XmlElement* setup)
    {
        return setup != nullptr && (setup->getStringAttribute ("audioInputDeviceName").isNotEmpty() ||
                                    setup->getStringAttribute ("audioOutputDeviceName").isNotEmpty() ||
                                    setup->getStringAttribute ("audioDeviceName").isNotEmpty());
    }

    // The device to start on: a running JACK server's sound card, or on PipeWire a source and a sink (see
    // chooseJackClients), since JUCE tries ALSA before JACK and of JACK's clients takes the first one with
    // ports, which need not be the sound card and on PipeWire is a sink's monitor; else the default
    // device of the first type that has any, as JUCE picks it, at 48 kHz with a small buffer.
    static std::unique_ptr<juce::XmlElement> firstAudioSetup (juce::AudioDeviceManager& deviceManager)
    {
        juce::AudioIODeviceType* first = nullptr;
        for (auto* type : deviceManager.getAvailableDeviceTypes())
        {
            if (auto* const jack = dynamic_cast<orvalen::standalone::JackDeviceType*> (type))
            {
                const auto choice = jack->firstChoice();
                if (choice.input.isNotEmpty() && choice.output.isNotEmpty())
                    return describeSetup (*type, choice.input, choice.output);
            }
            if (first == nullptr && ! (type->getDeviceNames (true).isEmpty() && type->getDeviceNames (false).isEmpty()))
                first = type;
        }
        if (first == nullptr)
            return nullptr;
        auto setup = describeSetup (*first, first->getDeviceNames (true)[first->getDefaultDeviceIndex (true)],
                                    first->getDeviceNames (false)[first->getDefaultDeviceIndex (false)]);
        // A rate or buffer size that the device does not offer gives way to JUCE's choice among those it does.
        setup->setAttribute ("audioDeviceRate", 48000.0);
        setup->setAttribute ("audioDeviceBufferSize", 256);
        return setup;
    }

    static std::unique_ptr<juce::XmlElement> describeSetup (const juce::AudioIODeviceType& type,
                                                            const juce::String& input,
                                                            const juce::String& output)
    {
        auto setup = std::make_unique<juce::XmlElement> ("DEVICESETUP");
        setup->setAttribute ("deviceType", type.getTypeName());
        setup->setAttribute ("audioInputDeviceName", input);
        setup->setAttribute ("audioOutputDeviceName", output);
        return setup;
    }

    static bool isPlaying (juce::AudioDeviceManager& deviceManager)
    {
        auto* const device = deviceManager.getCurrentAudioDevice();
        return device != nullptr && device->isPlaying();
    }

    // The holder drops the reason a device did not open; opening it once more the same way gives it.
    static juce::String retryAudioDevice (juce::StandalonePluginHolder& holder, juce::PropertySet& settings)
    {
        const auto saved = settings.getXmlValue ("audioSetup");
        return holder.deviceManager.initialise (holder.getNumInputChannels(), holder.getNumOutputChannels(),
                                                saved.get(), true);
    }

    void timerCallback() override { checkAudioDevice(); }

    // Shows a message while no audio device plays (none found, busy, or its server went away) and
    // takes it down once one does, for example after a choice in the audio settings.
    void checkAudioDevice()
    {
        auto* const holder = getHolder();
        if (holder == nullptr)
            return;

        if (isPlaying (holder->deviceManager))
        {
            deviceMessage.close();
            reportedNoDevice = false;
            startupError.clear();
            return;
        }

        if (reportedNoDevice)
            return;
        reportedNoDevice = true;

        const auto text = describeNoDevice (holder->deviceManager);
        std::cerr << "orvalen: " << text << " " << noDeviceAdvice << std::endl;

        deviceMessage = juce::AlertWindow::showScopedAsync (
            juce::MessageBoxOptions::makeOptionsOk (juce::MessageBoxIconType::WarningIcon, noDeviceTitle,
                                                    asSentence (text) + "\n\n" + noDeviceAdvice),
            nullptr);
    }

    static juce::String asSentence (const juce::String& text)
    {
        return text.substring (0, 1).toUpperCase() + text.substring (1);
    }

    // What is missing, in a player's words: the device that stopped, the one that would not open, or any
    // device at all. JUCE's own reason is kept where it tells more than that ("no channels", which its
    // ALSA device says of an interface that is not there, does not).
    juce::String describeNoDevice (juce::AudioDeviceManager& deviceManager) const
    {
        const auto type = deviceManager.getCurrentAudioDeviceType();
        if (auto* const device = deviceManager.getCurrentAudioDevice())
            return "the audio device \"" + device->getName() + "\" (" + type +
                   ") stopped playing: it was unplugged or switched off, or its JACK or PipeWire server stopped.";

        const auto reason = startupError.trim().replace ("\n\n", " ").replace ("\n", " ");
        if (reason.isEmpty())
            return "no audio interface was found: no JACK or PipeWire server is running and ALSA lists no "
                   "device.";

        const auto setup = settingsFile.getXmlValue ("audioSetup");
        auto name = setup != nullptr ? setup->getStringAttribute ("audioOutputDeviceName") : juce::String();
        if (name.isEmpty() && setup != nullptr)
            name = setup->getStringAttribute ("audioInputDeviceName");
        auto text = (name.isNotEmpty() ? "the audio interface \"" + name + "\"" : juce::String ("the audio device")) +
                    " could not be opened: it is not connected, switched off, or taken by another program.";
        if (! reason.equalsIgnoreCase ("no channels"))
            text << " (" << (setup != nullptr ? setup->getStringAttribute ("deviceType") + ": " : juce::String())
                 << reason << ")";
        return text;
    }

    void quitOnTerminationSignals()
    {
        if (::pipe2 (quitPipe.data(), O_CLOEXEC | O_NONBLOCK) != 0)
            return;

        juce::LinuxEventLoop::registerFdCallback (quitPipe[0],
                                                  [this] (int fd)
                                                  {
                                                      std::array<char, 16> bytes {};
                                                      while (::read (fd, bytes.data(), bytes.size()) > 0)
                                                          continue;
                                                      systemRequestedQuit();
                                                  });

        SignalAction action {};
        action.sa_handler = requestQuitFromSignal;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < quitSignals.size(); ++i)
            ::sigaction (quitSignals[i], &action, &previousActions[i]);
    }

    void stopListeningForSignals()
    {
        if (quitPipe[0] < 0)
            return;

        // Back to what the app was started with, installed the way it was found.
        for (std::size_t i = 0; i < quitSignals.size(); ++i)
            ::sigaction (quitSignals[i], &previousActions[i], nullptr);
        juce::LinuxEventLoop::unregisterFdCallback (quitPipe[0]);
        for (auto& fd : quitPipe)
        {
            ::close (fd);
            fd = -1;
        }
    }

    using SignalAction = struct sigaction;
    static constexpr std::array<int, 2> quitSignals { SIGTERM, SIGINT };
    std::array<SignalAction, quitSignals.size()> previousActions {};

    static constexpr const char* pipeWireBufferSizeKey = "pipeWireBufferSize";
    static constexpr const char* noDeviceTitle = "Orvalen has no audio device";
    static constexpr const char* settingsTitle = "Orvalen started with its default settings";
    static constexpr const char* noDeviceAdvice =
        "Connect your audio interface and switch it on, or start JACK or PipeWire; then choose your "
        "interface under Options, \"Audio/MIDI Settings...\".";

    // JUCE's standalone settings file, ~/.config/Orvalen.settings: audio setup, plug-in state, window.
    orvalen::standalone::SettingsFile settingsFile { juce::File ("~/.config/" JucePlugin_Name ".settings") };
    juce::PropertySet guitaristDefaults;
    std::unique_ptr<OrvalenWindow> mainWindow;
    juce::ScopedMessageBox deviceMessage, settingsMessage;
    juce::String startupError;
    bool reportedNoDevice = false;
};

// --help and --version are answered before JUCE starts, so that they open no window, no display and no
// audio device: help2man runs them in the build, where there may be no display at all. The manual page
// is made from this text.
constexpr const char* helpText =
    "Usage: orvalen [OPTION]...\n"
    "Orvalen turns a clean, single-note electric guitar line into a pipe organ, live: the Orvalen\n"
    "plug-in's window playing on your audio interface, without a DAW. It needs a graphical desktop.\n"
    "\n"
    "On its first start it plays through a running JACK server (jackd, or PipeWire's JACK, with or\n"
    "without pw-jack), taking the guitar from the first capture port and playing on the first two\n"
    "playback ports, else through ALSA's default device at 48000 Hz; choose another device under\n"
    "Options, \"Audio/MIDI Settings...\". On PipeWire it asks for a buffer of 256 samples at 48 kHz\n"
    "unless another size was chosen there or PIPEWIRE_LATENCY is set. It keeps the audio device, the\n"
    "plug-in's settings, the preset chosen last, the tracking and the window position in\n"
    "~/.config/Orvalen.settings.\n"
    "\n"
    "Options:\n"
    "  --tracking MODE  track the guitar's pitch for this start only with MODE: 'standard' (the\n"
    "                   plug-ins' tracker) or 'low-latency' (the organ answers a pluck about 30 ms\n"
    "                   sooner, for a little more processing); otherwise the tick \"Low-latency\n"
    "                   tracking\" under Options chooses, and is kept\n"
    "  -h, --help       print this help and exit\n"
    "  --version        print the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0  the app was quit (its window closed, Ctrl+C or SIGTERM)\n"
    "  1  there was no graphical desktop to show its window on\n"
    "  2  an option it does not know, or a bad value\n";

// "--tracking MODE" or "--tracking=MODE", at argument i; i moves past the value. False for another option.
bool readTrackingOption (int argc, char* argv[], int& i, std::optional<std::string_view>& value)
{
    constexpr std::string_view option { "--tracking" };
    const std::string_view arg { argv[i] };
    if (arg == option)
    {
        value = ++i < argc ? std::optional<std::string_view> (argv[i]) : std::nullopt;
        return true;
    }
    if (arg.substr (0, option.size() + 1) == "--tracking=")
    {
        value = arg.substr (option.size() + 1);
        return true;
    }
    return false;
}

// The exit status for the arguments when the app answers them itself, or -1 to start the app.
int answerArguments (int argc, char* argv[])
{
    std::optional<std::string_view> tracking;
    for (int i = 1; i < argc; ++i)
    {
        if (readTrackingOption (argc, argv, i, tracking))
            continue;
        const std::string_view arg { argv[i] };
        if (arg == "-h" || arg == "--help")
        {
            std::cout << helpText;
            return 0;
        }
        if (arg == "--version")
        {
            std::cout << "orvalen " JucePlugin_VersionString "\n";
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i)
    {
        if (! readTrackingOption (argc, argv, i, tracking))
        {
            std::cerr << "orvalen: unknown option '" << argv[i] << "'; see 'orvalen --help'" << std::endl;
            return 2;
        }
        if (tracking != "standard" && tracking != "low-latency")
        {
            std::cerr << "orvalen: --tracking takes 'standard' or 'low-latency'"
                      << (tracking.has_value() ? ", not '" + std::string (*tracking) + "'" : std::string())
                      << "; see 'orvalen --help'" << std::endl;
            return 2;
        }
        trackingForThisStart = tracking == "standard" ? TrackingMode::standard : TrackingMode::lowLatency;
    }
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty() &&
        juce::SystemStats::getEnvironmentVariable ("WAYLAND_DISPLAY", {}).isEmpty())
    {
        std::cerr << "orvalen: " << needsADesktop << ", and neither DISPLAY nor WAYLAND_DISPLAY is set; "
                  << startFromADesktop << std::endl;
        return 1;
    }
    return -1;
}

} // namespace

JUCE_CREATE_APPLICATION_DEFINE (OrvalenApp)

int main (int argc, char* argv[])
{
    if (const auto status = answerArguments (argc, argv); status >= 0)
        return status;
    // Xlib hands the window manager a title in the locale's character set, and the C library starts
    // in the "C" locale, whose ASCII has no en dash; only the character type is taken from the
    // environment, so that numbers are written as before.
    std::setlocale (LC_CTYPE, "");
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
