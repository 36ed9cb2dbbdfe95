// The built standalone app as a guitarist runs it: on its own X display, on a private JACK server
// on the dummy back end, with a steady note played into it and its output recorded by JACK clients
// of the test's own. Each test starts its own servers and app and stops them by process id.
#include "ScreenCapture.h"
#include "SettingsFile.h"
#include "Signals.h"
#include "StandaloneTestSupport.h"
#include "WindowImage.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace
{

using namespace orvalen::standalonetest;
using orvalen::test::dftMagnitude;
using orvalen::test::rms;

constexpr double noteHz = 220.0;
// The most that a pluck on A2 may take to reach the organ through PipeWire at 256 samples, with each
// tracker.
constexpr double standardRoundTripMs = 48.0;
constexpr double lowLatencyRoundTripMs = 30.0;
constexpr int startTimeoutMs = 30000;
constexpr int quitTimeoutMs = 10000;
const juce::String mainTitle = "Orvalen";
const juce::String noDeviceTitle = "Orvalen has no audio device";
const juce::String defaultSettingsTitle = "Orvalen started with its default settings";
// The settings file that Orvalen 1.0.0's app wrote on quitting, after a start with the guitar on input 2
// of a JACK server, the input muted, the plug-in's six values away from their defaults and the window at
// (40, 60).
const juce::File settingsWritten100 = juce::File (ORVALEN_TEST_FIXTURES).getChildFile ("orvalen-1.0.0.settings");

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    EXPECT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();
    return block;
}

juce::MemoryBlock bytesOf (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

// The settings in a file as the app reads them; nothing when they are damaged.
std::optional<juce::StringPairArray> settingsIn (const juce::File& file)
{
    const auto bytes = bytesOf (file);
    return orvalen::standalone::parseSettings ({ static_cast<const char*> (bytes.getData()), bytes.getSize() });
}

// The 1.0.0 file with the VALUE element of one setting replaced by `element`.
juce::String settingsWithValue (const juce::String& key, const juce::String& element)
{
    const auto text = settingsWritten100.loadFileAsString();
    const auto start = text.indexOf ("<VALUE name=\"" + key + "\"");
    // An element value spans lines up to the next VALUE; a text value is one line.
    const auto next = text.indexOf (start, "\r\n  <VALUE");
    const auto end = next >= 0 ? next : text.indexOf (start, "\r\n</PROPERTIES>");
    return text.replaceSection (start, end - start, element);
}

juce::PropertiesFile openSettings (const juce::File& home)
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Orvalen";
    options.filenameSuffix = ".settings";
    return juce::PropertiesFile (settingsFile (home), options);
}

// Writes the settings file as the app leaves it after a user's choices.
void saveSettings (const juce::File& home, const juce::StringPairArray& values)
{
    auto settings = openSettings (home);
    for (const auto& key : values.getAllKeys())
    {
        const auto xml = juce::parseXML (values[key]);
        if (xml != nullptr)
            settings.setValue (key, xml.get());
        else
            settings.setValue (key, values[key]);
    }
    ASSERT_TRUE (settings.save());
}

enum class Heard
{
    organ,
    dryNote,
    silence
};

// The organ at the note's pitch has an octave partial that the sine fed in does not have.
void expectHeard (
    Heard expected, const std::vector<float>& channel, double rate, const char* side, double frequencyHz = noteHz)
{
    SCOPED_TRACE (side);
    ASSERT_FALSE (channel.empty()) << "nothing was recorded";
    const auto from = channel.size() / 2;
    const auto fundamental = dftMagnitude (channel, from, frequencyHz, rate);
    const auto octave = dftMagnitude (channel, from, 2.0 * frequencyHz, rate);
    switch (expected)
    {
        case Heard::organ:
            EXPECT_GT (fundamental, 0.01);
            EXPECT_GT (octave, 0.1 * fundamental);
            EXPECT_LT (dftMagnitude (channel, from, frequencyHz * 1.06, rate), 0.1 * fundamental)
                << "not at the note's pitch";
            break;
        case Heard::dryNote:
            EXPECT_GT (fundamental, 0.05);
            EXPECT_LT (octave, 1.0e-3 * fundamental);
            break;
        case Heard::silence:
            EXPECT_LT (rms (channel, 0, channel.size()), 1.0e-6);
            break;
    }
}

void writeMono (const juce::File& file, const std::vector<float>& samples)
{
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
    ASSERT_NE (stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream.get(), 48000.0, 1, 24, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    const float* const channels[] = { samples.data() };
    ASSERT_TRUE (writer->writeFromFloatArrays (channels, 1, static_cast<int> (samples.size())));
}

std::vector<std::vector<float>> readStereo (juce::AudioFormatReader& reader)
{
    if (reader.numChannels != 2)
        return {};
    juce::AudioBuffer<float> buffer (2, static_cast<int> (reader.lengthInSamples));
    if (! reader.read (&buffer, 0, buffer.getNumSamples(), 0, true, true))
        return {};
    std::vector<std::vector<float>> channels;
    for (int channel = 0; channel < 2; ++channel)
        channels.emplace_back (buffer.getReadPointer (channel),
                               buffer.getReadPointer (channel) + buffer.getNumSamples());
    return channels;
}

// The first sample at or above `level`, or the end.
std::size_t onset (const std::vector<float>& channel, float level)
{
    const auto found =
        std::find_if (channel.begin(), channel.end(), [level] (float x) { return std::abs (x) >= level; });
    return static_cast<std::size_t> (found - channel.begin());
}

class StandaloneApp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto* const test = ::testing::UnitTest::GetInstance()->current_test_info();
        logs = juce::File (ORVALEN_ARTEFACT_DIR).getChildFile ("standalone").getChildFile (test->name());
        ASSERT_TRUE (logs.deleteRecursively() && logs.createDirectory());
        home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getNonexistentChildFile ("orvalen-home-" + juce::String (::getpid()) + "-", "");
        ASSERT_TRUE (home.createDirectory());
        // An ALSA configuration without devices, so that a sound card of the test machine never plays.
        alsaConfiguration = home.getChildFile ("alsa.conf");
        ASSERT_TRUE (alsaConfiguration.replaceWithText ("\n"));
        serverName = "orvalen-test-" + juce::String (::getpid()) + "-" +
                     juce::String::toHexString (juce::String (test->name()).hashCode64());

        display = std::make_unique<VirtualDisplay> (logs.getChildFile ("xvfb.log"));
        ASSERT_TRUE (display->isRunning()) << logs.getChildFile ("xvfb.log").loadFileAsString();
        ::setenv ("DISPLAY", display->name().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        if (app != nullptr)
            app->stop (quitTimeoutMs);
        pipeWire = nullptr;
        patchbay = nullptr;
        jack = nullptr;
        display = nullptr;
        home.deleteRecursively();
    }

    void startJack()
    {
        jack = std::make_unique<JackServer> (serverName, logs.getChildFile ("jackd.log"));
        ASSERT_TRUE (jack->isRunning()) << logs.getChildFile ("jackd.log").loadFileAsString();
        patchbay = std::make_unique<JackPatchbay> (serverName, noteHz, 0.25f);
        ASSERT_TRUE (patchbay->isOpen());
    }

    void startPipeWire()
    {
        pipeWire = std::make_unique<PipeWireSession> (home.getChildFile ("pipewire"), logs);
        ASSERT_TRUE (pipeWire->isRunning()) << "see the logs in " << logs.getFullPathName();
    }

    // `environment` adds to, or replaces, what the app gets; `arguments` follow the app's name.
    void launch (const std::map<std::string, std::string>& environment = {},
                 const std::vector<std::string>& arguments = {})
    {
        ProcessOptions options;
        // A runtime folder of its own, where no PipeWire server of the machine's is found.
        options.environment = { { "HOME", home.getFullPathName().toStdString() },
                                { "XDG_RUNTIME_DIR", home.getFullPathName().toStdString() },
                                { "PIPEWIRE_RUNTIME_DIR", home.getFullPathName().toStdString() },
                                { "DISPLAY", display->name().toStdString() },
                                { "JACK_DEFAULT_SERVER", serverName.toStdString() },
                                { "JACK_NO_START_SERVER", "1" },
                                // A desktop's locale, with a character set beyond ASCII.
                                { "LANG", "C.UTF-8" },
                                { "ALSA_CONFIG_PATH", alsaConfiguration.getFullPathName().toStdString() } };
        for (const auto& [name, value] : environment)
            options.environment[name] = value;
        options.outputFile = logs.getChildFile ("orvalen.log").getFullPathName().toStdString();
        options.appendToFiles = true;
        std::vector<std::string> commandLine { ORVALEN_TEST_APP };
        commandLine.insert (commandLine.end(), arguments.begin(), arguments.end());
        app = std::make_unique<TestProcess> (commandLine, options);
        ASSERT_TRUE (app->started());
    }

    // Starts the app on a settings file that holds only `setup`, or none when it is empty.
    void launchOnSavedSetup (const juce::String& setup)
    {
        settingsFile (home).deleteFile();
        if (setup.isNotEmpty())
        {
            juce::StringPairArray values;
            values.set ("audioSetup", setup);
            ASSERT_NO_FATAL_FAILURE (saveSettings (home, values));
        }
        ASSERT_NO_FATAL_FAILURE (launch());
    }

    // The whole display, kept beside the logs for a look at what the app showed.
    void saveScreen (const juce::String& fileName) const
    {
        const auto file = logs.getChildFile (fileName);
        juce::FileOutputStream stream (file);
        EXPECT_TRUE (stream.openedOk() &&
                     juce::PNGImageFormat().writeImageToStream (orvalen::test::captureScreen(), stream))
            << file.getFullPathName();
    }

    bool waitUntilUp()
    {
        if (waitForWindow (mainTitle))
            return true;
        ADD_FAILURE() << "no window titled " << mainTitle << "; app log:\n" << app->log();
        return false;
    }

    // Once the app is up (its window shows and its JACK ports exist), plays the note into `input`
    // and records both outputs, as a user patches the app in a JACK patchbay.
    std::vector<std::vector<float>> playNoteInto (const juce::String& input)
    {
        if (! waitUntilUp())
            return {};
        for (const auto* port : { "Orvalen:in_1", "Orvalen:in_2", "Orvalen:out_1", "Orvalen:out_2" })
            if (! patchbay->waitForPort (port, startTimeoutMs))
            {
                ADD_FAILURE() << "no JACK port " << port << "; app log:\n" << app->log();
                return {};
            }
        EXPECT_TRUE (patchbay->connect (patchbay->noteOutput(), input));
        EXPECT_TRUE (patchbay->connect ("Orvalen:out_1", patchbay->recorderInput (0)));
        EXPECT_TRUE (patchbay->connect ("Orvalen:out_2", patchbay->recorderInput (1)));
        // The first second lets the tracker lock and the organ settle; the second one is analysed.
        return patchbay->record (2.0, startTimeoutMs);
    }

    std::optional<AppWindow> window (const juce::String& title) const
    {
        for (const auto& found : windowsOf (display->name(), app->processId()))
            if (found.title == title)
                return found;
        return {};
    }

    // The window once JUCE has placed it: it can be mapped first and moved into place after, so its
    // bounds count only when they stay the same for a few reads. Clicks aim at those.
    std::optional<AppWindow> settledWindow (const juce::String& title) const
    {
        std::optional<AppWindow> last;
        int sameReads = 0;
        waitWhileRunning (
            [&]
            {
                const auto now = window (title);
                sameReads = now.has_value() && last.has_value() && now->bounds == last->bounds ? sameReads + 1 : 0;
                last = now;
                if (sameReads < 3)
                    juce::Thread::sleep (100);
                return sameReads >= 3;
            },
            startTimeoutMs);
        return sameReads >= 3 ? last : std::nullopt;
    }

    // The menu on top, if one is shown.
    std::optional<juce::Rectangle<int>> topMenu() const
    {
        const auto menus = menusOn (display->name());
        return menus.empty() ? std::optional<juce::Rectangle<int>>() : menus.back();
    }

    // Clicks item `item` of a menu of `items` items of equal height.
    bool chooseItem (const juce::Rectangle<int>& menuBounds, int item, int items) const
    {
        return clickAt (display->name(), { menuBounds.getCentreX(),
                                           menuBounds.getY() + menuBounds.getHeight() * (2 * item + 1) / (2 * items) });
    }

    static constexpr const char* audioSettingsTitle = "Audio/MIDI Settings";

    // Options (in the title bar, left), then its first item, as a user opens the audio settings.
    void openAudioSettings()
    {
        const auto mainWindow = settledWindow (mainTitle);
        ASSERT_TRUE (mainWindow.has_value()) << "the window never settled";
        ASSERT_TRUE (clickAt (display->name(), mainWindow->bounds.getTopLeft() + juce::Point<int> (38, 14)));
        waitWhileRunning ([&] { return topMenu().has_value(); }, 3000);
        saveScreen ("options-menu.png");
        ASSERT_TRUE (topMenu().has_value()) << "no Options menu";
        ASSERT_TRUE (
            clickAt (display->name(), topMenu()->getTopLeft() + juce::Point<int> (topMenu()->getWidth() / 2, 14)));
        ASSERT_TRUE (waitForWindow (audioSettingsTitle)) << "no audio settings window";
        ASSERT_TRUE (waitWhileRunning ([&] { return ! topMenu().has_value(); }, startTimeoutMs));
    }

    // Opens the list `y` pixels from the top of the audio settings window, from 35 % to 95 % of its
    // width, and clicks item `item` of its `items`.
    void chooseInAudioSettings (int y, int item, int items, const juce::String& screenName)
    {
        const auto settingsWindow = settledWindow (audioSettingsTitle);
        ASSERT_TRUE (settingsWindow.has_value()) << "the audio settings window never settled";
        const auto settings = settingsWindow->bounds;
        ASSERT_TRUE (
            clickAt (display->name(), settings.getTopLeft() + juce::Point<int> (settings.getWidth() * 65 / 100, y)));
        ASSERT_TRUE (waitWhileRunning ([&] { return topMenu().has_value(); }, startTimeoutMs)) << "no list";
        saveScreen (screenName + "-" + juce::String (item) + ".png");
        ASSERT_TRUE (chooseItem (*topMenu(), item, items));
    }

    // A second of silence, then a pluck on A2, for the round trip through PipeWire.
    juce::File writePluck() const
    {
        const auto note = logs.getChildFile ("pluck-A2.wav");
        writeMono (note, orvalen::test::concatenate ({ std::vector<float> (48000, 0.0f),
                                                       orvalen::test::pluck (48000.0, 110.0, 0.5f, 2.0, 3) }));
        return note;
    }

    // Once the app plays on the PipeWire session's sink, plays `note` into the source and gives the time
    // from the pluck reaching the app to the organ at the sink, in ms; nothing on a failure.
    std::optional<double> pluckToOrganMs (const juce::File& note, const juce::String& recordingName)
    {
        const auto sink = juce::String (PipeWireSession::sinkNode);
        const auto source = juce::String (PipeWireSession::sourceNode);
        if (! waitWhileRunning ([&] { return pipeWire->peersOf ("Orvalen:out_1").contains (sink + ":playback_FL"); },
                                startTimeoutMs))
        {
            ADD_FAILURE() << "not playing on the sink; app log:\n" << app->log();
            return {};
        }
        // What the app hears beside what the sink plays, as they pass in the same cycles.
        const auto recording = logs.getChildFile (recordingName + ".wav");
        const auto recorder = pipeWire->record (recording, source + ":capture_FL", sink + ":monitor_FL");
        if (recorder == nullptr)
        {
            ADD_FAILURE() << "no recorder";
            return {};
        }
        const auto player = pipeWire->play (note);
        EXPECT_TRUE (player->started());
        EXPECT_TRUE (waitFor ([&] { return ! player->isRunning(); }, startTimeoutMs));
        recorder->signal (SIGINT);
        EXPECT_TRUE (recorder->waitForExit (quitTimeoutMs).has_value());
        std::unique_ptr<juce::AudioFormatReader> reader (
            juce::WavAudioFormat().createReaderFor (recording.createInputStream().release(), true));
        if (reader == nullptr)
        {
            ADD_FAILURE() << "no recording";
            return {};
        }
        const auto recorded = readStereo (*reader);
        if (recorded.size() != 2)
        {
            ADD_FAILURE() << "the recording is not stereo";
            return {};
        }
        const auto in = onset (recorded[0], 0.01f);
        const auto out = onset (recorded[1], 0.01f);
        if (in >= recorded[0].size() || out >= recorded[1].size())
        {
            ADD_FAILURE() << (in >= recorded[0].size() ? "the pluck never reached the app" : "no organ");
            return {};
        }
        const auto milliseconds = 1000.0 * (static_cast<double> (out) - static_cast<double> (in)) / 48000.0;
        std::cout << recordingName << ": pluck on A2 to organ in " << milliseconds << " ms\n";
        // At 100 % mix the dry pluck is not heard: a sound sooner than the tracker can answer would be it.
        EXPECT_GT (milliseconds, 5.0);
        return milliseconds;
    }

    // Waits for `done` while the app runs, so that an app that has died fails a test at once.
    bool waitWhileRunning (const std::function<bool()>& done, int timeoutMs) const
    {
        waitFor ([&] { return done() || ! app->isRunning(); }, timeoutMs);
        return done();
    }

    bool waitForWindow (const juce::String& title) const
    {
        return waitWhileRunning ([&] { return window (title).has_value(); }, startTimeoutMs);
    }

    // A message window titled `title` that the app has painted.
    void expectShownAndPainted (const juce::String& title) const
    {
        ASSERT_TRUE (waitForWindow (title)) << "no window titled " << title;
        const auto bounds = window (title)->bounds;
        EXPECT_TRUE (waitWhileRunning (
            [&]
            {
                const auto shown = orvalen::test::captureScreen().getClippedImage (bounds);
                return shown.getPixelAt (bounds.getWidth() / 2, bounds.getHeight() / 2) != juce::Colours::black;
            },
            startTimeoutMs))
            << "the window titled " << title << " was never painted";
    }

    // The app must end by itself, with status 0, soon after `after`.
    void expectQuitsCleanly (const char* after)
    {
        const auto status = app->waitForExit (quitTimeoutMs);
        ASSERT_TRUE (status.has_value()) << "still running " << quitTimeoutMs << " ms after " << after;
        EXPECT_TRUE (exitedCleanly (*status)) << "wait status " << *status << "; log:\n" << app->log();
    }

    // Starts the app on `settings`, waits for its window, quits it with SIGTERM and waits until its JACK
    // client is gone, so that the next start gets the same port names. `whileUp` runs before the quit.
    void startOnSettingsAndQuit (const juce::MemoryBlock& settings, const std::function<void()>& whileUp)
    {
        ASSERT_TRUE (settingsFile (home).getParentDirectory().createDirectory());
        ASSERT_TRUE (settingsFile (home).replaceWithData (settings.getData(), settings.getSize()));
        ASSERT_NO_FATAL_FAILURE (launch());
        ASSERT_TRUE (waitUntilUp());
        ASSERT_TRUE (patchbay->waitForPort ("Orvalen:out_1", startTimeoutMs)) << app->log();
        whileUp();

        app->signal (SIGTERM);
        ASSERT_NO_FATAL_FAILURE (expectQuitsCleanly ("SIGTERM"));
        const juce::String log (app->log());
        EXPECT_FALSE (log.contains ("Sanitizer") || log.contains ("runtime error")) << log;
        app = nullptr;
        ASSERT_TRUE (waitFor ([&] { return ! patchbay->hasPort ("Orvalen:out_1"); }, quitTimeoutMs));
    }

    juce::File logs, home, alsaConfiguration;
    juce::String serverName;
    std::unique_ptr<VirtualDisplay> display;
    std::unique_ptr<JackServer> jack;
    std::unique_ptr<JackPatchbay> patchbay;
    std::unique_ptr<PipeWireSession> pipeWire;
    std::unique_ptr<TestProcess> app;
};

TEST_F (StandaloneApp, PlaysTheOrganAtTheNotesPitchOnJackFromItsFirstStartAndQuitsOnSigterm)
{
    ASSERT_NO_FATAL_FAILURE (startJack());
    ASSERT_NO_FATAL_FAILURE (launch());

    const auto recorded = playNoteInto ("Orvalen:in_1");
    ASSERT_EQ (recorded.size(), 2u);
    expectHeard (Heard::organ, recorded[0], patchbay->sampleRate(), "left");
    expectHeard (Heard::organ, recorded[1], patchbay->sampleRate(), "right");

    // The server was probed once, by one client that listed its ports, before the app's own client came.
    EXPECT_EQ (patchbay->registeredClients().joinIntoString (", "), "Orvalen-probe, Orvalen");

    // The guitar comes from the interface's first input only; both outputs play.
    EXPECT_EQ (patchbay->connectionsOf ("Orvalen:in_2"), juce::StringArray());
    EXPECT_TRUE (patchbay->connectionsOf ("Orvalen:in_1").contains ("system:capture_1"));
    EXPECT_TRUE (patchbay->connectionsOf ("Orvalen:out_2").contains ("system:playback_2"));

    // Its window holds the plug-in's window, with no warning above it.
    ASSERT_TRUE (waitForWindow (mainTitle)) << app->log();
    EXPECT_FALSE (window (noDeviceTitle).has_value());
    const auto bounds = window (mainTitle)->bounds;
    const auto editorTop = bounds.getBottom() - 300;
    EXPECT_TRUE (waitWhileRunning (
        [&]
        {
            const auto screen = orvalen::test::captureScreen();
            return screen.getPixelAt (bounds.getX() + 10, editorTop + 10) ==
                       juce::Colour (orvalen::test::windowBackground) &&
                   screen.getPixelAt (bounds.getX() + 607, editorTop + 82) == juce::Colour (orvalen::test::pipeMouth);
        },
        startTimeoutMs))
        << "the organ front is not in the app's window at " << bounds.toString();
    saveScreen ("app-window.png");

    app->signal (SIGTERM);
    ASSERT_NO_FATAL_FAILURE (expectQuitsCleanly ("SIGTERM"));

    // The next start finds the plug-in state, the input left on, and the JACK hardware ports the app
    // started on, kept as if the user had chosen them.
    auto saved = openSettings (home);
    EXPECT_EQ (parameterInState (saved.getValue ("filterState"), "mix"), 100.0) << "the plug-in state was not saved";
    EXPECT_FALSE (saved.getBoolValue ("shouldMuteInput", true));
    const auto setup = saved.getXmlValue ("audioSetup");
    ASSERT_NE (setup, nullptr);
    EXPECT_EQ (setup->getStringAttribute ("deviceType"), "JACK");
    EXPECT_EQ (setup->getStringAttribute ("audioInputDeviceName"), "system");
    EXPECT_EQ (setup->getStringAttribute ("audioOutputDeviceName"), "system");
}

// On a desktop's PipeWire, without pw-jack: the app reaches PipeWire through pipewire-jack's libjack,
// takes the guitar from the source's capture port, never from the sink's monitor, and plays into the
// default sink, not into the other one that came before it.
TEST_F (StandaloneApp, PlaysTheOrganOnPipeWiresJackFromItsFirstStartNeverHearingASinksMonitor)
{
    ASSERT_NO_FATAL_FAILURE (startPipeWire());

    constexpr double lowA = 110.0;
    const auto note = logs.getChildFile ("note-110Hz.wav");
    ASSERT_NO_FATAL_FAILURE (writeMono (note, orvalen::test::sine (48000.0, lowA, 0.25f, 8.0)));

    ASSERT_TRUE (pipeWire->watchClients());
    ASSERT_NO_FATAL_FAILURE (launch (pipeWire->clientEnvironment()));
    ASSERT_TRUE (waitUntilUp());
    const auto sink = juce::String (PipeWireSession::sinkNode);
    const auto source = juce::String (PipeWireSession::sourceNode);
    ASSERT_TRUE (waitWhileRunning ([&] { return pipeWire->peersOf ("Orvalen:out_2").contains (sink + ":playback_FR"); },
                                   startTimeoutMs))
        << "the app never played into the default sink; app log:\n"
        << app->log();

    // PipeWire's JACK was probed once, by one client that listed its ports, before the app's own came.
    EXPECT_EQ (pipeWire->jackClientsSeen().joinIntoString (", "), "Orvalen-probe, Orvalen");

    // What is linked to the app's inputs: the source's first capture port and nothing else.
    EXPECT_EQ (pipeWire->peersOf ("Orvalen:in_1"), juce::StringArray (source + ":capture_FL"));
    EXPECT_EQ (pipeWire->peersOf ("Orvalen:in_2"), juce::StringArray());
    EXPECT_EQ (pipeWire->peersOf ("Orvalen:out_1"), juce::StringArray (sink + ":playback_FL"));
    for (const auto& port : pipeWire->peersOf (sink + ":monitor_FL"))
        EXPECT_FALSE (port.startsWith ("Orvalen:")) << port;

    const auto recording = logs.getChildFile ("recorded.wav");
    const auto player = pipeWire->play (note);
    const auto recorder = pipeWire->record (recording);
    ASSERT_TRUE (player->started() && recorder->started());
    ASSERT_EQ (pipeWire->peersOf (source + ":input_FL"),
               juce::StringArray (juce::String (PipeWireSession::playerNode) + ":output_MONO"))
        << player->log();
    // Three seconds of recording; the second half is analysed.
    EXPECT_FALSE (waitFor ([&] { return ! recorder->isRunning() || ! app->isRunning(); }, 3000));
    recorder->signal (SIGINT);
    ASSERT_TRUE (recorder->waitForExit (quitTimeoutMs).has_value());
    std::unique_ptr<juce::AudioFormatReader> reader (
        juce::WavAudioFormat().createReaderFor (recording.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr) << recorder->log();
    ASSERT_EQ (reader->sampleRate, 48000.0);
    const auto recorded = readStereo (*reader);
    ASSERT_EQ (recorded.size(), 2u);
    for (std::size_t channel = 0; channel < 2; ++channel)
        expectHeard (Heard::organ, recorded[channel], reader->sampleRate, channel == 0 ? "left" : "right", lowA);

    app->signal (SIGTERM);
    ASSERT_NO_FATAL_FAILURE (expectQuitsCleanly ("SIGTERM"));
    const auto setup = openSettings (home).getXmlValue ("audioSetup");
    ASSERT_NE (setup, nullptr);
    EXPECT_EQ (setup->getStringAttribute ("deviceType"), "JACK");
    EXPECT_EQ (setup->getStringAttribute ("audioInputDeviceName"), "Test Input");
    EXPECT_EQ (setup->getStringAttribute ("audioOutputDeviceName"), "Test Output");
}

// PipeWire runs its graph at 1024 samples unless a client asks for less. The app asks for 256 unless the
// user chose a size in its audio settings, which it keeps apart from the size the device last ran at (an
// older Orvalen saved PipeWire's default there), or set PIPEWIRE_LATENCY. The round trip from a pluck
// on A2 at the app's input to the organ at the sink is measured on one recording of both.
TEST_F (StandaloneApp, AsksPipeWireFor256SamplesOrTheChosenSizeAndPlaysAPluckSoon)
{
    ASSERT_NO_FATAL_FAILURE (startPipeWire());
    const auto note = writePluck();
    const auto jackSetup = [] (int bufferSize)
    {
        return R"(<DEVICESETUP deviceType="JACK" audioOutputDeviceName="Test Output" audioInputDeviceName="Test Input" )"
               R"(audioDeviceRate="48000.0" audioDeviceBufferSize=")" +
               juce::String (bufferSize) + R"("/>)";
    };
    struct Case
    {
        const char* name;
        juce::StringPairArray settings;
        std::map<std::string, std::string> environment;
        int quantum;
    };
    juce::StringPairArray fromOlderOrvalen, chosen;
    fromOlderOrvalen.set ("audioSetup", jackSetup (1024));
    chosen.set ("audioSetup", jackSetup (256));
    chosen.set ("pipeWireBufferSize", "512");
    const Case cases[] = {
        { "first start", {}, {}, 256 },
        { "saved at PipeWire's default by an older Orvalen", fromOlderOrvalen, {}, 256 },
        { "512 chosen in the audio settings", chosen, {}, 512 },
        { "the user's PIPEWIRE_LATENCY, at PipeWire's default", {}, { { "PIPEWIRE_LATENCY", "1024/48000" } }, 1024 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        settingsFile (home).deleteFile();
        if (c.settings.size() > 0)
        {
            ASSERT_NO_FATAL_FAILURE (saveSettings (home, c.settings));
        }
        auto environment = pipeWire->clientEnvironment();
        environment.insert (c.environment.begin(), c.environment.end());
        ASSERT_NO_FATAL_FAILURE (launch (environment));
        ASSERT_TRUE (waitUntilUp());
        const auto milliseconds = pluckToOrganMs (note, "round-trip-" + juce::String (c.quantum));
        ASSERT_TRUE (milliseconds.has_value());
        EXPECT_EQ (pipeWire->quantumWith ("Orvalen"), c.quantum);
        // The standard tracker needs more than 10 ms for any note.
        EXPECT_GT (*milliseconds, 10.0);
        if (c.quantum == 256)
        {
            EXPECT_LE (*milliseconds, standardRoundTripMs);
        }

        app->signal (SIGTERM);
        ASSERT_NO_FATAL_FAILURE (expectQuitsCleanly ("SIGTERM"));
        app = nullptr;
        auto saved = openSettings (home);
        const auto setup = saved.getXmlValue ("audioSetup");
        ASSERT_NE (setup, nullptr);
        EXPECT_EQ (setup->getIntAttribute ("audioDeviceBufferSize"), c.quantum);
        EXPECT_EQ (saved.getValue ("pipeWireBufferSize"), c.settings["pipeWireBufferSize"]);
        ASSERT_TRUE (waitFor ([&] { return pipeWire->peersOf ("Orvalen:out_1").isEmpty(); }, quitTimeoutMs));
    }
}

// The user ticks "Low-latency tracking" at the end of the Options menu: the organ answers sooner at once,
// and on the next start too, also after a reset to the default state, which makes a new processor;
// --tracking chooses for one start without changing what is kept.
TEST_F (StandaloneApp, TicksLowLatencyTrackingInItsOptionsMenuKeepsItAndTakesTheCommandLineForOneStart)
{
    ASSERT_NO_FATAL_FAILURE (startPipeWire());
    const auto note = writePluck();

    // The last two items of the Options menu, by their distance from its bottom.
    constexpr int tick = 14, reset = 45;
    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<int> chosen; // the Options menu's items clicked once the app is up, in turn
        bool lowLatency;         // how it tracks then
        const char* saved;       // lowLatencyTracking in the settings after the quit
    };
    const Case cases[] = {
        { "first start, ticked", {}, { tick }, true, "1" },
        { "restarted and reset to the default state", {}, { reset }, true, "1" },
        { "--tracking standard over the kept tick", { "--tracking", "standard" }, {}, false, "1" },
        { "restarted and unticked", {}, { tick }, false, "0" },
        { "--tracking=low-latency over the kept choice", { "--tracking=low-latency" }, {}, true, "0" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_NO_FATAL_FAILURE (launch (pipeWire->clientEnvironment(), c.arguments));
        ASSERT_TRUE (waitUntilUp());
        for (const auto item : c.chosen)
        {
            const auto shown = settledWindow (mainTitle);
            ASSERT_TRUE (shown.has_value()) << "the window never settled";
            ASSERT_TRUE (clickAt (display->name(), shown->bounds.getTopLeft() + juce::Point<int> (38, 14)));
            ASSERT_TRUE (waitWhileRunning ([&] { return topMenu().has_value(); }, startTimeoutMs)) << "no menu";
            saveScreen (juce::String ("tracking-menu-") + juce::String (static_cast<int> (&c - cases)) + ".png");
            const auto menu = *topMenu();
            ASSERT_TRUE (clickAt (display->name(), { menu.getCentreX(), menu.getBottom() - item }));
            ASSERT_TRUE (waitWhileRunning ([&] { return ! topMenu().has_value(); }, startTimeoutMs));
        }
        const auto milliseconds = pluckToOrganMs (note, "tracking-" + juce::String (static_cast<int> (&c - cases)));
        ASSERT_TRUE (milliseconds.has_value());
        if (c.lowLatency)
        {
            EXPECT_LE (*milliseconds, lowLatencyRoundTripMs);
        }
        else
        {
            EXPECT_GT (*milliseconds, lowLatencyRoundTripMs);
            EXPECT_LE (*milliseconds, standardRoundTripMs);
        }

        app->signal (SIGTERM);
        ASSERT_NO_FATAL_FAILURE (expectQuitsCleanly ("SIGTERM"));
        app = nullptr;
        EXPECT_EQ (openSettings (home).getValue ("lowLatencyTracking"), c.saved);
        ASSERT_TRUE (waitFor ([&] { return pipeWire->peersOf ("Orvalen:out_1").isEmpty(); }, quitTimeoutMs));
    }
}

// The user chooses 512 samples in the audio settings, as one does with the mouse: PipeWire runs at it
// at once, the app plays on, patched as before, and the choice is kept for the next start.
TEST_F (StandaloneApp, AppliesAndKeepsTheBufferSizeChosenInItsAudioSettingsOnPipeWire)
{
    ASSERT_NO_FATAL_FAILURE (startPipeWire());
    ASSERT_NO_FATAL_FAILURE (launch (pipeWire->clientEnvironment()));
    ASSERT_TRUE (waitUntilUp());
    const auto sink = juce::String (PipeWireSession::sinkNode);
    const auto source = juce::String (PipeWireSession::sourceNode);
    const auto playsIntoTheSink = [&] { return pipeWire->peersOf ("Orvalen:out_1").contains (sink + ":playback_FL"); };
    ASSERT_TRUE (waitWhileRunning (playsIntoTheSink, startTimeoutMs)) << app->log();
    ASSERT_EQ (pipeWire->quantumWith ("Orvalen"), 256);

    ASSERT_NO_FATAL_FAILURE (openAudioSettings());
    // The buffer sizes' list, below the channels; it holds 64, 128, 256, 512, 1024 and 2048.
    ASSERT_NO_FATAL_FAILURE (chooseInAudioSettings (310, 3, 6, "buffer-sizes"));
    EXPECT_TRUE (waitWhileRunning ([&] { return pipeWire->quantumWith ("Orvalen") == 512; }, startTimeoutMs))
        << "the graph runs at " << pipeWire->quantumWith ("Orvalen");
    saveScreen ("audio-settings-512.png");
    EXPECT_TRUE (waitWhileRunning (playsIntoTheSink, startTimeoutMs));
    EXPECT_EQ (pipeWire->peersOf ("Orvalen:in_1"), juce::StringArray (source + ":capture_FL"));

    app->signal (SIGTERM);
    ASSERT_NO_FATAL_FAILURE (expectQuitsCleanly ("SIGTERM"));
    auto saved = openSettings (home);
    EXPECT_EQ (saved.getIntValue ("pipeWireBufferSize"), 512);
    const auto setup = saved.getXmlValue ("audioSetup");
    ASSERT_NE (setup, nullptr);
    EXPECT_EQ (setup->getIntAttribute ("audioDeviceBufferSize"), 512);
}

// A sink chosen as the input, as JUCE's audio settings offered it and Orvalen 1.0.0 saved it: the app
// plays into the sink but links none of its monitor ports to an input.
TEST_F (StandaloneApp, NeverTakesASinksMonitorAsItsInputEvenWhenItWasSavedAsTheChoice)
{
    ASSERT_NO_FATAL_FAILURE (startPipeWire());
    juce::StringPairArray values;
    values.set ("audioSetup", R"(<DEVICESETUP deviceType="JACK" audioOutputDeviceName="Test Output" )"
                              R"(audioInputDeviceName="Test Output"/>)");
    ASSERT_NO_FATAL_FAILURE (saveSettings (home, values));
    ASSERT_NO_FATAL_FAILURE (launch (pipeWire->clientEnvironment()));
    ASSERT_TRUE (waitUntilUp());

    const auto sink = juce::String (PipeWireSession::sinkNode);
    ASSERT_TRUE (waitWhileRunning ([&] { return pipeWire->peersOf ("Orvalen:out_2").contains (sink + ":playback_FR"); },
                                   startTimeoutMs))
        << "the app never played into the sink; app log:\n"
        << app->log();
    for (const auto* monitor : { ":monitor_FL", ":monitor_FR" })
        EXPECT_EQ (pipeWire->peersOf (sink + monitor), juce::StringArray()) << monitor;
    // The saved input is no longer offered, so JUCE falls back to the first input that is.
    EXPECT_EQ (pipeWire->peersOf ("Orvalen:in_1").joinIntoString (" "),
               juce::String (PipeWireSession::sourceNode) + ":capture_FL");

    app->signal (SIGTERM);
    ASSERT_NO_FATAL_FAILURE (expectQuitsCleanly ("SIGTERM"));
}

// The user changes the type in the audio settings window, as one does with the mouse: from ALSA to JACK
// on PipeWire, where the app takes a source's capture port as its input and never a sink's monitor, and
// back to ALSA, where its JACK client goes away. The choice is kept.
TEST_F (StandaloneApp, ChangesToJackAndBackInItsAudioSettingsNeverHearingASinksMonitor)
{
    ASSERT_NO_FATAL_FAILURE (startPipeWire());
    const juce::String alsaOutput = "Default ALSA Output (currently a test device)";
    ASSERT_TRUE (alsaConfiguration.replaceWithText ("pcm.!default {\n  type null\n  hint { show on description \"" +
                                                    alsaOutput + "\" }\n}\n"));
    juce::StringPairArray values;
    values.set ("audioSetup", "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"" + alsaOutput +
                                  "\" audioInputDeviceName=\"Default ALSA Input (currently a test device)\"/>");
    ASSERT_NO_FATAL_FAILURE (saveSettings (home, values));
    ASSERT_NO_FATAL_FAILURE (launch (pipeWire->clientEnvironment()));
    ASSERT_TRUE (waitUntilUp());

    const auto sink = juce::String (PipeWireSession::sinkNode);
    const auto source = juce::String (PipeWireSession::sourceNode);
    ASSERT_NO_FATAL_FAILURE (openAudioSettings());
    // The device type's list sits at the top of the window.
    const auto changeTypeTo = [&] (int item) { chooseInAudioSettings (63, item, 2, "device-types"); };

    ASSERT_NO_FATAL_FAILURE (changeTypeTo (1));
    ASSERT_TRUE (waitWhileRunning ([&] { return pipeWire->peersOf ("Orvalen:out_2").contains (sink + ":playback_FR"); },
                                   startTimeoutMs))
        << "the app never played into the default sink on JACK; app log:\n"
        << app->log();
    saveScreen ("audio-settings-jack.png");
    EXPECT_EQ (pipeWire->peersOf ("Orvalen:in_1").joinIntoString (" "), source + ":capture_FL");
    for (const auto* monitor : { ":monitor_FL", ":monitor_FR" })
        for (const auto* node : { PipeWireSession::sinkNode, PipeWireSession::otherSinkNode })
            for (const auto& port : pipeWire->peersOf (node + juce::String (monitor)))
                EXPECT_FALSE (port.startsWith ("Orvalen:")) << node << monitor << " is linked to " << port;

    ASSERT_NO_FATAL_FAILURE (changeTypeTo (0));
    EXPECT_TRUE (
        waitWhileRunning ([&] { return pipeWire->peersOf (source + ":capture_FL").isEmpty(); }, startTimeoutMs))
        << "the app's JACK client stayed after the change to ALSA";

    app->signal (SIGTERM);
    ASSERT_NO_FATAL_FAILURE (expectQuitsCleanly ("SIGTERM"));
    const auto setup = openSettings (home).getXmlValue ("audioSetup");
    ASSERT_NE (setup, nullptr);
    EXPECT_EQ (setup->getStringAttribute ("deviceType"), "ALSA");
}

TEST_F (StandaloneApp, KeepsTheChoicesTheUserSavedAndQuitsWhenItsWindowIsClosed)
{
    struct Case
    {
        const char* name;
        const char* key;
        juce::String value;
        const char* input;
        Heard heard;
    };
    const auto secondInput =
        juce::String (R"(<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" )"
                      R"(audioInputDeviceName="system" audioDeviceInChans="10" audioDeviceOutChans="11"/>)");
    const Case cases[] = {
        { "input muted", "shouldMuteInput", "1", "Orvalen:in_1", Heard::silence },
        { "mix at 0", "filterState", pluginState (R"(<PARAM id="mix" value="0"/>)"), "Orvalen:in_1", Heard::dryNote },
        { "guitar on input 2", "audioSetup", secondInput, "Orvalen:in_2", Heard::organ },
    };

    ASSERT_NO_FATAL_FAILURE (startJack());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (settingsFile (home).deleteFile());
        juce::StringPairArray values;
        values.set (c.key, c.value);
        ASSERT_NO_FATAL_FAILURE (saveSettings (home, values));

        ASSERT_NO_FATAL_FAILURE (launch());
        const auto recorded = playNoteInto (c.input);
        ASSERT_EQ (recorded.size(), 2u);
        expectHeard (c.heard, recorded[0], patchbay->sampleRate(), "left");
        expectHeard (c.heard, recorded[1], patchbay->sampleRate(), "right");

        ASSERT_TRUE (waitForWindow (mainTitle)) << app->log();
        ASSERT_TRUE (askToClose (display->name(), window (mainTitle)->id));
        ASSERT_NO_FATAL_FAILURE (expectQuitsCleanly ("its window was closed"));
        app = nullptr;
        // The next app must not find this one's ports, nor be renamed because its client lingers.
        ASSERT_TRUE (waitFor ([&] { return ! patchbay->hasPort ("Orvalen:out_1"); }, quitTimeoutMs));

        // What the app wrote back on quitting still holds the user's choice for the next start.
        auto saved = openSettings (home);
        if (juce::String (c.key) == "audioSetup")
        {
            const auto setup = saved.getXmlValue ("audioSetup");
            ASSERT_NE (setup, nullptr);
            EXPECT_EQ (setup->getStringAttribute ("deviceType"), "JACK");
            EXPECT_EQ (setup->getStringAttribute ("audioDeviceInChans"), "10");
        }
        else if (juce::String (c.key) == "filterState")
            EXPECT_EQ (parameterInState (saved.getValue ("filterState"), "mix"), 0.0);
        else
            EXPECT_EQ (saved.getValue (c.key), c.value);
    }
}

// Both menus in the title bar open below their buttons, leaving the title bar in view.
TEST_F (StandaloneApp, OpensItsMenusBelowTheirButtons)
{
    ASSERT_NO_FATAL_FAILURE (startJack());
    ASSERT_NO_FATAL_FAILURE (launch());
    const auto shown = settledWindow (mainTitle);
    ASSERT_TRUE (shown.has_value()) << "the window never settled";
    const auto main = shown->bounds;

    struct Case
    {
        const char* name;
        int buttonX; // the button's left edge in the window; it is 60 wide
    };
    const Case cases[] = { { "Options", 8 }, { "Presets", 72 } };
    std::vector<int> tops;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (clickAt (display->name(), main.getTopLeft() + juce::Point<int> (c.buttonX + 30, 14)));
        ASSERT_TRUE (waitWhileRunning ([&] { return topMenu().has_value(); }, startTimeoutMs)) << "no menu";
        saveScreen (juce::String (c.name) + "-menu.png");
        const auto menu = *topMenu();
        // Below the point clicked, within the title bar's button, and where the button starts.
        EXPECT_GT (menu.getY(), main.getY() + 14) << menu.toString();
        EXPECT_LT (menu.getY(), main.getY() + 40) << menu.toString();
        EXPECT_NEAR (menu.getX(), main.getX() + c.buttonX, 4) << menu.toString();
        tops.push_back (menu.getY());

        // A click beside the menu, on the plug-in's footer, closes it.
        ASSERT_TRUE (clickAt (display->name(), { main.getRight() - 20, main.getBottom() - 10 }));
        ASSERT_TRUE (waitWhileRunning ([&] { return ! topMenu().has_value(); }, startTimeoutMs));
    }
    ASSERT_EQ (tops.size(), 2u);
    EXPECT_EQ (tops[0], tops[1]);
}

// The user chooses a preset in the Presets menu and turns the Full organ switch; the title follows, and
// a restart names the preset again with the values as they were left.
TEST_F (StandaloneApp, NamesTheChosenPresetInItsTitleAsModifiedOnceAValueMovesAndAfterARestart)
{
    const auto fullOrgan = juce::String::fromUTF8 ("Orvalen \u2013 Full organ");
    const auto modified = fullOrgan + " (modified)";
    ASSERT_NO_FATAL_FAILURE (startJack());
    ASSERT_NO_FATAL_FAILURE (launch());
    const auto shown = settledWindow (mainTitle);
    ASSERT_TRUE (shown.has_value()) << "the window never settled";

    // Presets (in the title bar, beside Options), then its fifth item of seven.
    ASSERT_TRUE (clickAt (display->name(), shown->bounds.getTopLeft() + juce::Point<int> (102, 14)));
    ASSERT_TRUE (waitWhileRunning ([&] { return topMenu().has_value(); }, startTimeoutMs)) << "no Presets menu";
    ASSERT_TRUE (chooseItem (*topMenu(), 4, 7));
    ASSERT_TRUE (waitForWindow (fullOrgan)) << "no window titled " << fullOrgan;

    // The switch, in the plug-in's window at (25, 103), 280 by 27.
    const auto editorTop = window (fullOrgan)->bounds.getBottom() - 300;
    ASSERT_TRUE (clickAt (display->name(), { window (fullOrgan)->bounds.getX() + 60, editorTop + 116 }));
    ASSERT_TRUE (waitForWindow (modified)) << "no window titled " << modified;
    saveScreen ("preset-modified.png");

    // Options, "Reset to default state" (its second item from the bottom), which makes a new processor:
    // the preset chosen again and the switch turned, the title still follows the values.
    ASSERT_TRUE (clickAt (display->name(), window (modified)->bounds.getTopLeft() + juce::Point<int> (38, 14)));
    ASSERT_TRUE (waitWhileRunning ([&] { return topMenu().has_value(); }, startTimeoutMs)) << "no Options menu";
    ASSERT_TRUE (clickAt (display->name(), { topMenu()->getCentreX(), topMenu()->getBottom() - 45 }));
    ASSERT_TRUE (waitWhileRunning ([&] { return ! topMenu().has_value(); }, startTimeoutMs));
    ASSERT_TRUE (clickAt (display->name(), window (modified)->bounds.getTopLeft() + juce::Point<int> (102, 14)));
    ASSERT_TRUE (waitWhileRunning ([&] { return topMenu().has_value(); }, startTimeoutMs)) << "no Presets menu";
    ASSERT_TRUE (chooseItem (*topMenu(), 4, 7));
    ASSERT_TRUE (waitForWindow (fullOrgan)) << "no window titled " << fullOrgan << " after the reset";
    ASSERT_TRUE (clickAt (display->name(), { window (fullOrgan)->bounds.getX() + 60, editorTop + 116 }));
    ASSERT_TRUE (waitForWindow (modified)) << "no window titled " << modified << " after the reset";

    app->signal (SIGTERM);
    ASSERT_NO_FATAL_FAILURE (expectQuitsCleanly ("SIGTERM"));
    app = nullptr;
    auto saved = openSettings (home);
    EXPECT_EQ (saved.getValue ("preset"), "Full organ");
    EXPECT_EQ (parameterInState (saved.getValue ("filterState"), "fullorgan"), 0.0);
    ASSERT_TRUE (waitFor ([&] { return ! patchbay->hasPort ("Orvalen:out_1"); }, quitTimeoutMs));

    struct Case
    {
        const char* name;
        const char* fullOrganSwitch;
        juce::String title;
    };
    const Case cases[] = { { "as it was left", nullptr, modified }, { "with the preset's values", "1", fullOrgan } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (c.fullOrganSwitch != nullptr)
        {
            juce::StringPairArray values;
            values.set ("preset", "Full organ");
            values.set ("filterState",
                        pluginState (R"(<PARAM id="registration" value="1"/><PARAM id="level" value="-6"/>)"
                                     R"(<PARAM id="fullorgan" value=")" +
                                     juce::String (c.fullOrganSwitch) + R"("/>)"));
            ASSERT_TRUE (settingsFile (home).deleteFile());
            ASSERT_NO_FATAL_FAILURE (saveSettings (home, values));
        }
        ASSERT_NO_FATAL_FAILURE (launch());
        EXPECT_TRUE (waitForWindow (c.title)) << "no window titled " << c.title << "; app log:\n" << app->log();
        app->signal (SIGTERM);
        ASSERT_NO_FATAL_FAILURE (expectQuitsCleanly ("SIGTERM"));
        app = nullptr;
        ASSERT_TRUE (waitFor ([&] { return ! patchbay->hasPort ("Orvalen:out_1"); }, quitTimeoutMs));
    }
}

TEST_F (StandaloneApp, PlaysTheOrganThroughAlsaAndQuitsOnSigint)
{
    ASSERT_NO_FATAL_FAILURE (startJack());

    // An ALSA device that is a JACK client of the test's server (alsa-plugins' jack PCM): the app
    // plays through JUCE's ALSA back end, paced by the dummy driver, from the note into the recorder.
    // Like a stereo interface with the guitar on input 1, it runs two inputs whatever the app asks
    // for, the second one carrying the silent dummy capture.
    const juce::String alsaDevice = "Orvalen test device";
    ASSERT_TRUE (alsaConfiguration.replaceWithText ("pcm.orvalen_test {\n  type jack\n"
                                                    "  capture_ports { 0 " +
                                                    patchbay->noteOutput() +
                                                    " 1 system:capture_2 }\n"
                                                    "  playback_ports { 0 " +
                                                    patchbay->recorderInput (0) + " 1 " + patchbay->recorderInput (1) +
                                                    " }\n"
                                                    "  hint { show on description \"" +
                                                    alsaDevice + "\" }\n}\n"));

    struct Case
    {
        const char* name;
        const char* inputs;
    };
    const Case cases[] = { { "input 1 alone, as the app starts", nullptr }, { "both inputs chosen", "11" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto setup = "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"" + alsaDevice +
                     "\" audioInputDeviceName=\"" + alsaDevice +
                     "\" audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"256\"";
        if (c.inputs != nullptr)
            setup << " audioDeviceInChans=\"" << c.inputs << "\"";
        juce::StringPairArray values;
        values.set ("audioSetup", setup + "/>");
        ASSERT_TRUE (settingsFile (home).deleteFile());
        ASSERT_NO_FATAL_FAILURE (saveSettings (home, values));

        ASSERT_NO_FATAL_FAILURE (launch());
        ASSERT_TRUE (waitUntilUp());
        ASSERT_TRUE (waitWhileRunning (
            [&] { return ! patchbay->connectionsOf (patchbay->recorderInput (1)).isEmpty(); }, startTimeoutMs))
            << "the app's ALSA device never played; app log:\n"
            << app->log();
        const auto recorded = patchbay->record (2.0, startTimeoutMs);
        ASSERT_EQ (recorded.size(), 2u);
        expectHeard (Heard::organ, recorded[0], patchbay->sampleRate(), "left");
        expectHeard (Heard::organ, recorded[1], patchbay->sampleRate(), "right");
        EXPECT_FALSE (window (noDeviceTitle).has_value());

        app->signal (SIGINT);
        ASSERT_NO_FATAL_FAILURE (expectQuitsCleanly ("SIGINT"));
        app = nullptr;
        const auto saved = openSettings (home).getXmlValue ("audioSetup");
        ASSERT_NE (saved, nullptr);
        EXPECT_EQ (saved->getStringAttribute ("deviceType"), "ALSA");
        // The ALSA device's JACK clients are gone with the app before the next one starts.
        ASSERT_TRUE (
            waitFor ([&] { return patchbay->connectionsOf (patchbay->recorderInput (1)).isEmpty(); }, quitTimeoutMs));
    }
}

// With no JACK server, the first start takes ALSA's default device at 48 kHz with a small buffer; JUCE
// alone would take 44.1 kHz and 512 samples. The default device here takes whatever it is given, and is
// described as PipeWire's and PulseAudio's ALSA plug-ins describe theirs, which JUCE shows among the
// inputs too: the app names the input as one. A setup saved with the output's name as the input, as
// Orvalen 1.0.0 saved it, still opens that device as it was chosen.
TEST_F (StandaloneApp, StartsOnAlsasDefaultDeviceAt48kHzWithASmallBufferWithoutJack)
{
    const juce::String output = "Default ALSA Output (currently a test device)";
    const juce::String input = "Default ALSA Input (currently a test device)";
    ASSERT_TRUE (alsaConfiguration.replaceWithText ("pcm.!default {\n  type null\n  hint { show on description \"" +
                                                    output + "\" }\n}\n"));
    struct Case
    {
        const char* name;
        juce::String savedSetup;
        double rate;
        int bufferSize;
    };
    const Case cases[] = {
        { "first start", {}, 48000.0, 256 },
        { "saved by Orvalen 1.0.0",
          "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"" + output + "\" audioInputDeviceName=\"" + output +
              "\" audioDeviceRate=\"44100.0\" audioDeviceBufferSize=\"512\"/>",
          44100.0, 512 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_NO_FATAL_FAILURE (launchOnSavedSetup (c.savedSetup));
        ASSERT_TRUE (waitUntilUp());
        EXPECT_FALSE (waitWhileRunning ([&] { return juce::String (app->log()).contains ("orvalen: "); }, 2000))
            << app->log();

        app->signal (SIGTERM);
        ASSERT_NO_FATAL_FAILURE (expectQuitsCleanly ("SIGTERM"));
        app = nullptr;
        const auto setup = openSettings (home).getXmlValue ("audioSetup");
        ASSERT_NE (setup, nullptr);
        EXPECT_EQ (setup->getStringAttribute ("deviceType"), "ALSA");
        EXPECT_EQ (setup->getStringAttribute ("audioOutputDeviceName"), output);
        EXPECT_EQ (setup->getStringAttribute ("audioInputDeviceName"), input);
        EXPECT_EQ (setup->getDoubleAttribute ("audioDeviceRate"), c.rate);
        EXPECT_EQ (setup->getIntAttribute ("audioDeviceBufferSize"), c.bufferSize);
    }
}

// With no device at all, and with the interface it played on last gone, the app says what is missing
// and what to do, in the window and on one line on the terminal, and keeps running. JUCE's ALSA device
// says "no channels" of an interface that is not there, which tells a player nothing.
TEST_F (StandaloneApp, SaysClearlyThatNoAudioDeviceIsThereAndKeepsRunning)
{
    const juce::String advice = "Connect your audio interface and switch it on, or start JACK or PipeWire; then "
                                "choose your interface under Options, \"Audio/MIDI Settings...\".";
    struct Case
    {
        const char* name;
        juce::String alsaConfiguration, savedSetup, says;
    };
    const Case cases[] = {
        { "nothing there",
          "\n",
          {},
          "orvalen: no audio interface was found: no JACK or PipeWire server is running and ALSA lists no device. " },
        { "the interface played on last is gone",
          "pcm.!default {\n  type hw\n  card 99\n  hint { show on description \"Unplugged card\" }\n}\n",
          R"(<DEVICESETUP deviceType="ALSA" audioOutputDeviceName="USB Audio Interface" )"
          R"(audioInputDeviceName="USB Audio Interface" audioDeviceRate="48000.0" audioDeviceBufferSize="256"/>)",
          "orvalen: the audio interface \"USB Audio Interface\" could not be opened: it is not connected, switched "
          "off, or taken by another program. " },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (alsaConfiguration.replaceWithText (c.alsaConfiguration));
        ASSERT_NO_FATAL_FAILURE (launchOnSavedSetup (c.savedSetup));

        const auto line = c.says + advice + "\n";
        EXPECT_TRUE (waitWhileRunning ([&] { return juce::String (app->log()).contains (line); }, startTimeoutMs))
            << app->log();
        // libjack says nothing of the server it did not find: beside what ALSA says of the test's
        // configuration, the app's own line is all there is.
        for (const auto& logLine : juce::StringArray::fromLines (app->log()))
        {
            if (logLine.isNotEmpty() && ! logLine.startsWith ("ALSA lib "))
            {
                EXPECT_TRUE (logLine.startsWith ("orvalen: ")) << logLine;
            }
        }
        ASSERT_NO_FATAL_FAILURE (expectShownAndPainted (noDeviceTitle));
        EXPECT_TRUE (window (mainTitle).has_value());
        saveScreen (juce::String ("no-device-message-") + juce::String (&c - cases) + ".png");
        EXPECT_TRUE (app->isRunning());

        app->signal (SIGTERM);
        ASSERT_NO_FATAL_FAILURE (expectQuitsCleanly ("SIGTERM"));
        app = nullptr;
    }
}

// Where it cannot show its window, or given an argument it does not know, the app says so in one line
// and ends at once with its own exit status, having touched no settings.
TEST_F (StandaloneApp, EndsWithOneLineWithoutADesktopOrGivenAnUnknownOption)
{
    // A display number that no X server holds.
    const juce::String refusing = ":1999";
    ASSERT_FALSE (juce::File ("/tmp/.X11-unix/X1999").exists());
    const juce::String needs = "orvalen: this app needs a graphical desktop to show its window, and ";
    const juce::String start = "; start it from a desktop session.\n";
    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        juce::String display;
        int status;
        juce::String says;
    };
    const Case cases[] = {
        { "no display", {}, "", 1, needs + "neither DISPLAY nor WAYLAND_DISPLAY is set" + start },
        { "a display that refuses",
          {},
          refusing,
          1,
          needs + "the display \"" + refusing + "\" could not be opened" + start },
        { "an unknown option",
          { "--nosuch" },
          display->name(),
          2,
          "orvalen: unknown option '--nosuch'; see 'orvalen --help'\n" },
        { "a file",
          { "guitar.wav" },
          display->name(),
          2,
          "orvalen: unknown option 'guitar.wav'; see 'orvalen --help'\n" },
        { "a tracking it does not have",
          { "--tracking", "fast" },
          display->name(),
          2,
          "orvalen: --tracking takes 'standard' or 'low-latency', not 'fast'; see 'orvalen --help'\n" },
        { "no tracking named",
          { "--tracking" },
          display->name(),
          2,
          "orvalen: --tracking takes 'standard' or 'low-latency'; see 'orvalen --help'\n" },
        { "an unknown option after a good tracking",
          { "--tracking=low-latency", "--nosuch" },
          display->name(),
          2,
          "orvalen: unknown option '--nosuch'; see 'orvalen --help'\n" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessOptions options;
        options.environment = { { "HOME", home.getFullPathName().toStdString() },
                                { "XDG_RUNTIME_DIR", home.getFullPathName().toStdString() },
                                { "DISPLAY", c.display.toStdString() },
                                { "WAYLAND_DISPLAY", "" },
                                { "JACK_NO_START_SERVER", "1" },
                                { "ALSA_CONFIG_PATH", alsaConfiguration.getFullPathName().toStdString() } };
        options.outputFile = logs.getChildFile ("orvalen.log").getFullPathName().toStdString();
        auto arguments = c.arguments;
        arguments.insert (arguments.begin(), ORVALEN_TEST_APP);
        TestProcess refused (arguments, options);
        ASSERT_TRUE (refused.started());
        const auto status = refused.waitForExit (quitTimeoutMs);
        ASSERT_TRUE (status.has_value()) << "still running";
        EXPECT_EQ (orvalen::test::exitCodeOf (*status), c.status);
        EXPECT_EQ (juce::String (refused.log()), c.says);
        EXPECT_FALSE (settingsFile (home).getParentDirectory().exists());
    }
}

TEST_F (StandaloneApp, SaysClearlyThatItsJackServerWentAwayAndKeepsRunning)
{
    ASSERT_NO_FATAL_FAILURE (startJack());
    ASSERT_NO_FATAL_FAILURE (launch());
    ASSERT_EQ (playNoteInto ("Orvalen:in_1").size(), 2u);

    patchbay = nullptr;
    EXPECT_TRUE (exitedCleanly (jack->stop (quitTimeoutMs)));

    EXPECT_TRUE (
        waitWhileRunning ([&] { return juce::String (app->log()).contains ("stopped playing"); }, startTimeoutMs))
        << app->log();
    EXPECT_TRUE (waitForWindow (noDeviceTitle)) << "no message window";
    EXPECT_TRUE (app->isRunning());

    app->signal (SIGTERM);
    ASSERT_NO_FATAL_FAILURE (expectQuitsCleanly ("SIGTERM"));
}

TEST_F (StandaloneApp, RestoresEverySettingOfTheFileOrvalen100Wrote)
{
    const auto written = settingsWritten100.loadFileAsString();
    struct Case
    {
        const char* name;
        juce::String settings;
    };
    const Case cases[] = {
        { "as it was written", written },
        // JUCE's XML parser never returns from this one.
        { "with a processing instruction and text in its root",
          written.replace ("<PROPERTIES>", "<PROPERTIES><?x?>text") },
    };

    ASSERT_NO_FATAL_FAILURE (startJack());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto isWhereItWas = [&]
        {
            // The window is mapped first and then moved to where it was.
            const auto place = [&] { return window (mainTitle).value_or (AppWindow {}).bounds.getPosition(); };
            EXPECT_TRUE (waitWhileRunning ([&] { return place() == juce::Point<int> (40, 60); }, startTimeoutMs))
                << "the window is at " << place().toString();
            EXPECT_FALSE (window (defaultSettingsTitle).has_value());
            EXPECT_FALSE (window (noDeviceTitle).has_value());
        };
        ASSERT_NO_FATAL_FAILURE (startOnSettingsAndQuit (bytesOf (c.settings), isWhereItWas));

        // The device, its channels, the mute choice, the plug-in's values and the window's place all came
        // back as they were, or the app would have saved others.
        const auto saved = settingsIn (settingsFile (home));
        ASSERT_TRUE (saved.has_value());
        EXPECT_EQ (saved->getDescription(), settingsIn (settingsWritten100)->getDescription());
        EXPECT_FALSE (settingsFile (home).getSiblingFile ("Orvalen.settings.damaged").exists());
    }
}

TEST_F (StandaloneApp, StartsWithItsDefaultsOnADamagedSettingsFileAndKeepsTheFileBesideTheNewOne)
{
    const auto written = settingsWritten100.loadFileAsString();
    const auto upTo = [&written] (const char* text) { return written.upToFirstOccurrenceOf (text, true, false); };
    auto endsInALeadByte = bytesOf (upTo ("<VALUE name=\"filterState\" val=\"265."));
    endsInALeadByte.append ("\xe2\x82", 2);
    struct Case
    {
        const char* name;
        juce::MemoryBlock settings;
    };
    const Case cases[] = {
        { "cut short", bytesOf (written.substring (0, written.length() / 2)) },
        { "invalid UTF-8 at its end", endsInALeadByte },
        { "a character reference cut short at its end", bytesOf (upTo ("<VALUE name=\"windowX\" val=\"") + "&#x") },
        // JUCE's XML parser never returns from this one.
        { "a processing instruction and text, cut short", bytesOf (upTo ("<PROPERTIES>") + "\r\n  <?x?>text") },
    };

    const auto damaged = settingsFile (home).getSiblingFile ("Orvalen.settings.damaged");
    const auto expectedLine = "orvalen: the settings file \"" + settingsFile (home).getFullPathName() +
                              "\" is damaged; it was moved to \"" + damaged.getFullPathName() +
                              "\" and Orvalen starts with its default settings.\n";
    ASSERT_NO_FATAL_FAILURE (startJack());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto saysSo = [&]
        {
            EXPECT_TRUE (juce::String (app->log()).contains (expectedLine)) << app->log();
            ASSERT_NO_FATAL_FAILURE (expectShownAndPainted (defaultSettingsTitle));
            if (&c == &cases[0])
                saveScreen ("damaged-settings-message.png");
        };
        ASSERT_NO_FATAL_FAILURE (startOnSettingsAndQuit (c.settings, saysSo));

        EXPECT_EQ (bytesOf (damaged), c.settings);
        // The new file holds the defaults of a first start: the plug-in's, the input on, and the JACK
        // server's hardware ports.
        auto saved = openSettings (home);
        EXPECT_EQ (parameterInState (saved.getValue ("filterState"), "mix"), 100.0);
        EXPECT_FALSE (saved.getBoolValue ("shouldMuteInput", true));
        const auto setup = saved.getXmlValue ("audioSetup");
        ASSERT_NE (setup, nullptr);
        EXPECT_EQ (setup->getStringAttribute ("audioInputDeviceName"), "system");
        EXPECT_FALSE (setup->hasAttribute ("audioDeviceInChans"));
        EXPECT_TRUE (saved.containsKey ("windowX"));
    }
}

// A bad value in a good file is no damaged file: the app drops that value, starts with its default and
// keeps every other setting.
TEST_F (StandaloneApp, KeepsAGoodSettingsFileWhosePluginStateOrAudioSetupIsBad)
{
    struct Case
    {
        const char* name;
        const char* key;
        const char* element;
    };
    const Case cases[] = {
        // JUCE's base64 decoder, unpatched, throws std::bad_alloc for the first two and allocates 2 GB for
        // the third.
        { "plug-in state of size -1", "filterState", R"(<VALUE name="filterState" val="-1.AAAAAAAA"/>)" },
        { "plug-in state of size 2^32 - 1", "filterState", R"(<VALUE name="filterState" val="4294967295.AAAAAAAA"/>)" },
        { "plug-in state of two billion bytes", "filterState", R"(<VALUE name="filterState" val="2000000000.AAAA"/>)" },
        // As text, JUCE's XML parser would never return from it.
        { "audio setup as text holding a processing instruction and text", "audioSetup",
          R"(<VALUE name="audioSetup" val="&lt;DEVICESETUP deviceType=&quot;JACK&quot;&gt;&lt;?x?&gt;text"/>)" },
    };

    juce::PropertiesFile::Options options;
    juce::PropertiesFile original (settingsWritten100, options);
    ASSERT_NO_FATAL_FAILURE (startJack());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto settings = settingsWithValue (c.key, c.element);
        ASSERT_TRUE (settings.contains (c.element));
        ASSERT_EQ (settings.indexOf ("name=\"" + juce::String (c.key)),
                   settings.lastIndexOf ("name=\"" + juce::String (c.key)));
        const auto saysNothing = [&]
        {
            EXPECT_FALSE (window (defaultSettingsTitle).has_value());
            EXPECT_FALSE (window (noDeviceTitle).has_value());
        };
        ASSERT_NO_FATAL_FAILURE (startOnSettingsAndQuit (bytesOf (settings), saysNothing));

        EXPECT_FALSE (settingsFile (home).getSiblingFile ("Orvalen.settings.damaged").exists());
        auto saved = openSettings (home);
        for (const auto& key : original.getAllProperties().getAllKeys())
        {
            if (key != c.key)
            {
                EXPECT_EQ (saved.getValue (key), original.getValue (key)) << key;
            }
        }
        if (juce::String (c.key) == "filterState")
        {
            EXPECT_EQ (parameterInState (saved.getValue ("filterState"), "mix"), 100.0);
        }
        else
        {
            const auto setup = saved.getXmlValue ("audioSetup");
            ASSERT_NE (setup, nullptr);
            EXPECT_EQ (setup->getStringAttribute ("deviceType"), "JACK");
            EXPECT_FALSE (setup->hasAttribute ("audioDeviceInChans"));
        }
    }
}

} // namespace
