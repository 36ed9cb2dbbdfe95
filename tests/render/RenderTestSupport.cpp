/*
 * Runs orvalen-render as a child process and prepares and reads the files that the render tests
 * work with. A run's stdout and stderr go to two files in a log folder, and they are read back as
 * strings once the process has ended. The audio helpers share one format manager and turn sample
 * vectors into files and back. Each fixture owns a temporary tree that is deleted with it, and an
 * installed copy of the program with its own home can be placed inside that tree. Set-up problems
 * mostly show up as non-fatal GoogleTest failures, so callers still have to check what they get
 * back.
 */
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace orvalen::test
{

namespace
{

juce::AudioFormatManager& formats()
{
    static juce::AudioFormatManager manager;
    // Registers the formats on the first call only; a second registration would add each of them
    // again.
    if (manager.getNumKnownFormats() == 0)
        manager.registerBasicFormats();
    return manager;
}

std::string readText (const juce::File& file)
{
    return file.loadFileAsString().toStdString();
}

} // namespace

::testing::AssertionResult writeAudio (const juce::File& file,
                                       const Audio& audio,
                                       int bitsPerSample,
                                       const juce::String& quality)
{
    auto* format = formats().findFormatForFileExtension (file.getFileExtension());
    if (format == nullptr)
        return ::testing::AssertionFailure() << "no audio format for " << file.getFullPathName();
    // A FileOutputStream on an existing file starts at its end, so an old file would be kept and
    // appended to.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return ::testing::AssertionFailure() << "cannot open " << file.getFullPathName();
    // indexOf gives -1 for an unknown quality or a format without qualities, and jmax turns that
    // into 0, the first option.
    const auto qualityIndex = juce::jmax (0, format->getQualityOptions().indexOf (quality));
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), audio.sampleRate, static_cast<unsigned int> (audio.numChannels()),
                                 bitsPerSample, {}, qualityIndex));
    if (writer == nullptr)
        return ::testing::AssertionFailure() << "no writer for " << file.getFullPathName() << " at " << audio.sampleRate
                                             << " Hz, " << bitsPerSample << " bits";
    // The writer owns the stream from here. Releasing it before the null check would leak the
    // stream when no writer was made.
    stream.release();

    juce::AudioBuffer<float> buffer (audio.numChannels(), audio.numSamples());
    // Reads numSamples() values from each channel, so all channels must be at least that long.
    for (int c = 0; c < audio.numChannels(); ++c)
        buffer.copyFrom (c, 0, audio.channels[static_cast<std::size_t> (c)].data(), audio.numSamples());
    // The writer finishes the file in its destructor, so the file is complete only after this
    // function returns.
    if (! writer->writeFromAudioSampleBuffer (buffer, 0, audio.numSamples()))
        return ::testing::AssertionFailure() << "cannot write " << file.getFullPathName();
    return ::testing::AssertionSuccess();
}

// An unreadable file records a failure but does not stop the test: the result then has no
// channels, so check their number before indexing.
Audio readAudio (const juce::File& file)
{
    Audio audio;
    const std::unique_ptr<juce::AudioFormatReader> reader (formats().createReaderFor (file));
    EXPECT_NE (reader, nullptr) << "cannot read " << file.getFullPathName();
    if (reader == nullptr)
        return audio;

    const auto length = static_cast<int> (reader->lengthInSamples);
    juce::AudioBuffer<float> buffer (static_cast<int> (reader->numChannels), length);
    reader->read (&buffer, 0, length, 0, true, true);
    audio.sampleRate = reader->sampleRate;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        audio.channels.emplace_back (buffer.getReadPointer (c), buffer.getReadPointer (c) + length);
    return audio;
}

// Gives 0 for a file that cannot be read, without recording a failure itself.
int bitsPerSampleOf (const juce::File& file)
{
    const std::unique_ptr<juce::AudioFormatReader> reader (formats().createReaderFor (file));
    return reader != nullptr ? static_cast<int> (reader->bitsPerSample) : 0;
}

// A tone with its second and third harmonics at 0.4 and 0.2 of the fundamental. The length is cut
// to whole samples: 0.2 s at 48000 Hz gives 9600.
std::vector<float> steadyNote (double frequencyHz, double seconds, double sampleRate, float peak)
{
    const auto length = static_cast<std::size_t> (seconds * sampleRate);
    std::vector<float> note (length);
    for (std::size_t i = 0; i < length; ++i)
    {
        // Worked out from the index instead of being added up, so rounding errors do not grow
        // along the note.
        const auto phase = juce::MathConstants<double>::twoPi * frequencyHz * static_cast<double> (i) / sampleRate;
        const auto value = std::sin (phase) + 0.4 * std::sin (2.0 * phase) + 0.2 * std::sin (3.0 * phase);
        // 1.6 is 1 + 0.4 + 0.2, the most the three sines could reach together, so no sample goes
        // beyond peak.
        note[i] = static_cast<float> (value / 1.6 * peak);
    }
    return note;
}

RenderFixtureFolders::RenderFixtureFolders()
    // CTest runs the tests as parallel processes, so the process ID keeps their folders apart.
    : root (juce::File::getSpecialLocation (juce::File::tempDirectory)
                .getNonexistentChildFile ("orvalen-render-test-" + juce::String (::getpid()), ""))
{
    work = root.getChildFile ("work");
    logs = root.getChildFile ("logs");
    // Until now root is only a free name; creating work also creates root above it.
    EXPECT_TRUE (work.createDirectory());
    EXPECT_TRUE (logs.createDirectory());
}

RenderFixtureFolders::~RenderFixtureFolders()
{
    // Links are not followed, so a link made by a test goes without its target being touched.
    root.deleteRecursively();
}

// The folder lies under root and goes with it; asking for the same name again gives the same
// folder.
juce::File RenderFixtureFolders::folder (const juce::String& name) const
{
    const auto made = root.getChildFile (name);
    EXPECT_TRUE (made.createDirectory());
    return made;
}

// Returns without waiting for the program to end. A failed start still returns an object, so
// callers test started() first.
std::unique_ptr<TestProcess> startRender (const std::vector<std::string>& arguments,
                                          const juce::File& logFolder,
                                          const RenderProgram& program)
{
    std::vector<std::string> words { program.executable };
    words.insert (words.end(), arguments.begin(), arguments.end());
    ProcessOptions options;
    options.environment = program.environment;
    // The file names are fixed, so renders that run at the same time need separate log folders.
    options.outputFile = pathOf (logFolder.getChildFile ("stdout"));
    options.errorFile = pathOf (logFolder.getChildFile ("stderr"));
    auto render = std::make_unique<TestProcess> (words, options);
    EXPECT_TRUE (render->started()) << "cannot start " << program.executable;
    return render;
}

RunResult runRender (const std::vector<std::string>& arguments,
                     const juce::File& logFolder,
                     const RenderProgram& program)
{
    RunResult result;
    const auto render = startRender (arguments, logFolder, program);
    if (! render->started())
        return result;

    const auto status = render->waitForExit (renderTimeoutMs);
    EXPECT_TRUE (status.has_value()) << "the render did not finish";
    // After a timeout the logs are not read, and the result keeps its default values.
    if (! status.has_value())
        return result;
    result.exitCode = exitCodeOf (*status);
    result.out = readText (logFolder.getChildFile ("stdout"));
    result.err = readText (logFolder.getChildFile ("stderr"));
    return result;
}

InstalledCopy::InstalledCopy (const juce::File& folder)
    : home (folder.getChildFile ("home")), executable (folder.getChildFile ("bin").getChildFile ("orvalen-render"))
{
    // The chain stops at the first step that fails and reports nothing, so tests assert ready()
    // before they use the copy.
    copied = home.createDirectory() && executable.getParentDirectory().createDirectory() &&
             juce::File (ORVALEN_RENDER_TOOL).copyFileTo (executable) && executable.setExecutePermission (true);
}

RenderProgram InstalledCopy::program() const
{
    // With HOME set to the copy's own folder, ~/.vst3 is the one the test fills and not that of
    // the user running the tests.
    return { pathOf (executable), { { "HOME", pathOf (home) } } };
}

bool systemBundleInstalled()
{
    // Existence alone counts, even for a bundle that would not load, because the search also takes
    // the first one that exists.
    return std::any_of (systemBundles.begin(), systemBundles.end(),
                        [] (const std::string& bundle) { return juce::File (bundle).exists(); });
}

// Lists files and folders of the top level only. Directory order is not fixed, so the names are
// sorted to let two listings be compared as strings.
std::string fileNamesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());
    names.sort (false);
    return names.joinIntoString (" ").toStdString();
}

std::string pathOf (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

} // namespace orvalen::test
