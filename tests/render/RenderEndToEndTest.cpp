// orvalen-render run as a user runs it, on the built bundle.
#include "GuitarNotes.h"
#include "ParameterIds.h"
#include "RenderTestSupport.h"
#include "Signals.h"
#include "state/FactoryPresets.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace
{

using namespace orvalen::test;
using orvalen::test::parameterTable;

// The rate of the generated inputs. Sample counts further down rely on it: 4800 samples are 100
// ms, and the tail is 288000 samples.
constexpr double sampleRate = 48000.0;
// The plug-in reports a 6 s tail.
constexpr int tailSamples = 6 * 48000;

// GoogleTest builds a new fixture for each test and each parameter value, so every one of them
// starts with its own folders object.
class RenderTest : public ::testing::Test
{
protected:
    // Renders with the built bundle; the arguments follow --plugin.
    RunResult render (std::vector<std::string> arguments)
    {
        // Inserted at the front, so a test's own arguments keep their order after it. The vector
        // is taken by value, which leaves the caller's list unchanged.
        arguments.insert (arguments.begin(), { "--plugin", ORVALEN_TEST_BUNDLE });
        return runRender (arguments, folders.logs);
    }

    juce::File file (const char* name) const { return folders.work.getChildFile (name); }
    std::string path (const char* name) const { return pathOf (file (name)); }

    // A short picked-note-like line in each channel, different per channel.
    Audio guitarLikeInput (int channels, double seconds, float peak = 0.45f) const
    {
        Audio audio;
        audio.sampleRate = sampleRate;
        for (int c = 0; c < channels; ++c)
        {
            // The pitch rises with the channel, 110 Hz in the first and 220 Hz in the second, so
            // swapped or merged channels show up in a comparison.
            auto note = steadyNote (110.0 * (c + 1), seconds, sampleRate, peak);
            // An exponential decay with a time constant of 0.8 s, or 38400 samples: after one
            // second the note is down to about 0.29 of its start.
            for (std::size_t i = 0; i < note.size(); ++i)
                note[i] *= static_cast<float> (std::exp (-static_cast<double> (i) / (0.8 * sampleRate)));
            audio.channels.push_back (std::move (note));
        }
        return audio;
    }

    RenderFixtureFolders folders;
};

// The largest absolute sample in the range from start up to but not including end. An end of 0
// stands for the end of the vector, and an empty range gives 0. Any other end must not exceed the
// vector's size, as the loop does not check it.
float peakOf (const std::vector<float>& x, std::size_t start = 0, std::size_t end = 0)
{
    float peak = 0.0f;
    for (auto i = start; i < (end == 0 ? x.size() : end); ++i)
        peak = std::max (peak, std::abs (x[i]));
    return peak;
}

TEST_F (RenderTest, DemoWritesTheGuitarPhraseAndBothOrganRenders)
{
    const auto demo = file ("demo");
    const auto run = render ({ "--demo", pathOf (demo) });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto guitarFile = demo.getChildFile ("guitar.wav");
    for (const auto* name : { "guitar.wav", "organ.wav", "full-organ.wav" })
    {
        EXPECT_TRUE (demo.getChildFile (name).existsAsFile()) << name;
        // The demo has to print the full path of each file it wrote on standard output.
        EXPECT_NE (run.out.find (pathOf (demo.getChildFile (name))), std::string::npos) << run.out;
    }

    const auto guitar = readAudio (guitarFile);
    ASSERT_EQ (guitar.numChannels(), 1);
    EXPECT_EQ (guitar.sampleRate, 48000.0);
    EXPECT_EQ (bitsPerSampleOf (guitarFile), 24);
    const auto seconds = guitar.numSamples() / guitar.sampleRate;
    EXPECT_GE (seconds, 10.0);
    EXPECT_LE (seconds, 15.0);
    EXPECT_GT (peakOf (guitar.channels[0]), 0.1f);

    const auto organ = readAudio (demo.getChildFile ("organ.wav"));
    const auto fullOrgan = readAudio (demo.getChildFile ("full-organ.wav"));
    ASSERT_EQ (organ.numChannels(), 1);
    ASSERT_EQ (fullOrgan.numChannels(), 1);
    // The organ files go on for the plug-in's tail after the phrase, so they are 288000 samples
    // longer than the guitar file.
    ASSERT_EQ (organ.numSamples(), guitar.numSamples() + tailSamples);
    ASSERT_EQ (fullOrgan.numSamples(), organ.numSamples());
    EXPECT_GT (peakOf (organ.channels[0]), 0.1f);

    float organFromGuitar = 0.0f;
    float fullFromOrgan = 0.0f;
    // Bounded by the guitar's length, since the organ files are longer and the guitar has no
    // samples to compare with their tail. The largest differences show that the organ is not just
    // the guitar passed through, and that the full organ is not the same render as the plain one.
    for (std::size_t i = 0; i < guitar.channels[0].size(); ++i)
    {
        organFromGuitar = std::max (organFromGuitar, std::abs (organ.channels[0][i] - guitar.channels[0][i]));
        fullFromOrgan = std::max (fullFromOrgan, std::abs (fullOrgan.channels[0][i] - organ.channels[0][i]));
    }
    EXPECT_GT (organFromGuitar, 0.1f);
    EXPECT_GT (fullFromOrgan, 0.01f);
}

TEST_F (RenderTest, DemoIsDeterministicAndReplacesItsOwnFiles)
{
    const auto demo = file ("demo");
    ASSERT_EQ (render ({ "--demo", pathOf (demo), "--quiet" }).exitCode, 0);
    // The files are read into memory before the second run, because that run writes to the same
    // names.
    juce::MemoryBlock first;
    ASSERT_TRUE (demo.getChildFile ("guitar.wav").loadFileAsData (first));
    juce::MemoryBlock firstOrgan;
    ASSERT_TRUE (demo.getChildFile ("organ.wav").loadFileAsData (firstOrgan));

    // The same folder again without --force: the demo has to replace its own earlier files and
    // still exit with 0.
    const auto again = render ({ "--demo", pathOf (demo), "--quiet" });
    ASSERT_EQ (again.exitCode, 0) << again.err;
    EXPECT_TRUE (again.out.empty() && again.err.empty()) << again.out << again.err;

    juce::MemoryBlock second;
    ASSERT_TRUE (demo.getChildFile ("guitar.wav").loadFileAsData (second));
    juce::MemoryBlock secondOrgan;
    ASSERT_TRUE (demo.getChildFile ("organ.wav").loadFileAsData (secondOrgan));
    EXPECT_TRUE (first == second);
    EXPECT_TRUE (firstOrgan == secondOrgan);
    // Exactly the three demo files may remain, so a temporary or renamed leftover from either run
    // fails here.
    EXPECT_EQ (fileNamesIn (demo), "full-organ.wav guitar.wav organ.wav");
}

// The parameter is the frequency of the input note in Hz.
class FundamentalTest : public RenderTest, public ::testing::WithParamInterface<double>
{
};

// At 48 kHz the detector decimates by 4 into a 512-sample ring and first analyses it when it is
// full, on input sample 2048 (index 2047). The organ may speak on that very sample, never before.
constexpr int firstPossibleAnswer = 512 * 4 - 1;

TEST_P (FundamentalTest, OrganSoundsAtTheInputPitchAndIsSilentBeforeTheDetectorAnswers)
{
    const auto frequency = GetParam();
    Audio input;
    input.channels.push_back (steadyNote (frequency, 2.0, sampleRate, 0.3f));
    ASSERT_TRUE (writeAudio (file ("note.wav"), input));

    // Float output, so the silence is seen as the plug-in wrote it; mix 100 is the default.
    const auto run = render ({ path ("note.wav"), path ("organ.wav"), "--bits", "32", "--no-tail" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto organ = readAudio (file ("organ.wav"));
    ASSERT_EQ (organ.numChannels(), 1);
    // With --no-tail the output ends where the input ends.
    ASSERT_EQ (organ.numSamples(), input.numSamples());
    const auto& out = organ.channels[0];

    // -120 dB as a linear value is 10 to the power of -6, or 0.000001.
    const auto silenceLimit = static_cast<float> (std::pow (10.0, -120.0 / 20.0));
    // The end is exclusive, so indices 0 to 2046 must be silent and index 2047 may already sound.
    EXPECT_LE (peakOf (out, 0, firstPossibleAnswer), silenceLimit);
    EXPECT_GT (peakOf (out, 0, 4800), 0.01f) << "the organ should speak within 100 ms";

    // One second of the settled note, at 1 Hz resolution.
    const std::size_t start = 24000;
    // The span runs from 0.5 s to 1.5 s of the two-second note, clear of its start and its end. At
    // 48000 samples the tested notes complete whole cycles, 110 or 220, so they leak nothing into
    // the neighbouring whole frequencies.
    const std::size_t length = 48000;
    const auto atFundamental = dftMagnitude (out, start, frequency, sampleRate, length);
    // An octave below, a semitone to either side and a fifth above must each be at least 20 dB
    // weaker. For 110 Hz these are 55, about 103.8, about 116.5 and 165 Hz, so an organ that
    // speaks an octave too low or on a neighbouring key fails.
    for (const auto ratio : { 0.5, std::pow (2.0, -1.0 / 12.0), std::pow (2.0, 1.0 / 12.0), 1.5 })
        EXPECT_GT (atFundamental, 10.0 * dftMagnitude (out, start, frequency * ratio, sampleRate, length))
            << "at " << frequency * ratio << " Hz";

    double strongest = 0.0;
    double strongestHz = 0.0;
    // The scan also covers the harmonics, so the fundamental has to be the strongest of them: for
    // the 110 Hz note, a partial at 220 Hz that is louder would fail the check below.
    for (double f = 40.0; f <= 1000.0; f += 1.0)
    {
        const auto magnitude = dftMagnitude (out, start, f, sampleRate, length);
        if (magnitude > strongest)
        {
            strongest = magnitude;
            strongestHz = f;
        }
    }
    EXPECT_NEAR (strongestHz, frequency, 1.0);
}

INSTANTIATE_TEST_SUITE_P (Notes, FundamentalTest, ::testing::Values (110.0, 220.0));

// An output file, whose extension differs between the cases, and the extra options its render
// needs.
struct TransparentCase
{
    const char* output;
    std::vector<std::string> options;
};

// GoogleTest finds this by its name and argument types and shows the file name in messages instead
// of the raw bytes of the struct.
void PrintTo (const TransparentCase& transparent, std::ostream* os)
{
    *os << transparent.output;
}

class MixZeroTest : public RenderTest, public ::testing::WithParamInterface<TransparentCase>
{
};

// With mix 0 the plug-in passes the input through, so a lossless output must hold the input's
// samples exactly, up to full scale, and the tail after it must be digital silence.
TEST_P (MixZeroTest, RendersTheInputBitExactFollowedBySilentTail)
{
    // A peak of 0.99 brings the samples close to full scale, where a gain or clipping error in the
    // output path would show.
    const auto input = guitarLikeInput (1, 1.0, 0.99f);
    ASSERT_TRUE (writeAudio (file ("dry.wav"), input, 24));

    auto arguments = std::vector<std::string> { path ("dry.wav"), path (GetParam().output), "--set", "mix=0" };
    arguments.insert (arguments.end(), GetParam().options.begin(), GetParam().options.end());
    const auto run = render (arguments);
    ASSERT_EQ (run.exitCode, 0) << run.err;

    // The reference is the file read back, not the generated input: writing to 24 bits rounds the
    // samples, and the renderer only ever saw the rounded ones.
    const auto dry = readAudio (file ("dry.wav"));
    const auto out = readAudio (file (GetParam().output));
    ASSERT_EQ (out.numChannels(), 1);
    ASSERT_EQ (out.numSamples(), dry.numSamples() + tailSamples);
    EXPECT_EQ (out.sampleRate, sampleRate);

    const auto& wet = out.channels[0];
    // Counting the differing samples lets a failure tell a single bad sample from a wholly
    // different signal.
    int differing = 0;
    for (std::size_t i = 0; i < dry.channels[0].size(); ++i)
        differing += juce::exactlyEqual (wet[i], dry.channels[0][i]) ? 0 : 1;
    EXPECT_EQ (differing, 0);
    // From the first sample after the input to the end of the file, 288000 samples that must be
    // exactly zero.
    EXPECT_EQ (peakOf (wet, dry.channels[0].size()), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Outputs,
                          MixZeroTest,
                          ::testing::Values (TransparentCase { "wet.wav", {} },
                                             TransparentCase { "wet-float.wav", { "--bits", "32" } },
                                             TransparentCase { "wet.flac", {} },
                                             TransparentCase { "wet.aiff", {} }));

// A channel layout: what goes in, whether --stereo-out is given, and how many channels must come
// out.
struct ChannelCase
{
    int inputChannels;
    bool stereoOut;
    int outputChannels;
};

void PrintTo (const ChannelCase& layout, std::ostream* os)
{
    *os << layout.inputChannels << " in" << (layout.stereoOut ? ", --stereo-out" : "");
}

class ChannelTest : public RenderTest, public ::testing::WithParamInterface<ChannelCase>
{
};

TEST_P (ChannelTest, OutputHasTheChannelsOfTheLayoutAndTheirContent)
{
    const auto [inputChannels, stereoOut, outputChannels] = GetParam();
    const auto input = guitarLikeInput (inputChannels, 1.0);
    ASSERT_TRUE (writeAudio (file ("in.wav"), input, 24));
    const auto dry = readAudio (file ("in.wav"));

    // Mix 0 shows which input channel reaches which output; mix 100 shows that the organ reaches
    // each of them. Both passes write out.wav, so the second one needs --force.
    for (const auto* mix : { "mix=0", "mix=100" })
    {
        std::vector<std::string> arguments { path ("in.wav"), path ("out.wav"), "--set", mix, "--no-tail", "--force" };
        if (stereoOut)
            arguments.push_back ("--stereo-out");
        const auto run = render (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.err;

        const auto out = readAudio (file ("out.wav"));
        ASSERT_EQ (out.numChannels(), outputChannels) << mix;
        ASSERT_EQ (out.numSamples(), dry.numSamples());

        for (int c = 0; c < outputChannels; ++c)
        {
            // A mono input feeds both sides of a stereo output.
            const auto& source = dry.channels[static_cast<std::size_t> (std::min (c, inputChannels - 1))];
            const auto& channel = out.channels[static_cast<std::size_t> (c)];
            // The loop variable is a plain character pointer, so comparing it directly would
            // compare addresses; juce::String compares the text.
            if (juce::String (mix) == "mix=0")
            {
                EXPECT_TRUE (channel == source) << "channel " << c << " is not the dry input";
            }
            else
            {
                // The largest distance from the dry input. A loud channel alone proves nothing,
                // since untouched input is loud as well.
                float fromDry = 0.0f;
                for (std::size_t i = 0; i < channel.size(); ++i)
                    fromDry = std::max (fromDry, std::abs (channel[i] - source[i]));
                // The first 100 ms are left out, so the peak comes from the time when the organ
                // should be speaking.
                EXPECT_GT (peakOf (channel, 4800), 0.01f) << "channel " << c << " has no organ";
                EXPECT_GT (fromDry, 0.01f) << "channel " << c << " is still the dry input";
            }
        }
    }
}

// The last case shows that --stereo-out leaves an input that is already stereo at two channels.
INSTANTIATE_TEST_SUITE_P (Layouts,
                          ChannelTest,
                          ::testing::Values (ChannelCase { 1, false, 1 },
                                             ChannelCase { 1, true, 2 },
                                             ChannelCase { 2, false, 2 },
                                             ChannelCase { 2, true, 2 }));

// The plug-in's own block inside what JUCE's VST3 host saves: binary XML with the root
// VST3PluginState, whose IComponent text is the component's state in JUCE's base64.
juce::MemoryBlock componentBlockOf (const juce::File& stateFile)
{
    // Each step that finds nothing leaves the result empty, so callers must check the size before
    // they read from it.
    juce::MemoryBlock saved;
    EXPECT_TRUE (stateFile.loadFileAsData (saved));
    // Returns null when the data does not begin with the mark that JUCE puts before binary XML.
    const auto wrapper = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
    juce::MemoryBlock component;
    if (wrapper != nullptr && wrapper->hasTagName ("VST3PluginState"))
        if (const auto* element = wrapper->getChildByName ("IComponent"))
            component.fromBase64Encoding (element->getAllSubText());
    return component;
}

TEST_F (RenderTest, SavedStateReproducesTheRenderAndHoldsTheValuesInTheirOwnUnits)
{
    ASSERT_TRUE (writeAudio (file ("in.wav"), guitarLikeInput (1, 1.0), 24));
    // Five of the six parameters are moved from their defaults. The mix is left alone, so the
    // state must also hold a value that was never set.
    const auto settings =
        std::vector<std::string> { "--set", "gate=-40",     "--set", "registration=0.3", "--set", "level=-12",
                                   "--set", "fullorgan=on", "--set", "input=9" };
    // Float output keeps the samples as they were rendered, so the comparison below is not blurred
    // by rounding to an integer format.
    auto first = std::vector<std::string> { path ("in.wav"), path ("first.wav"),  "--no-tail", "--bits", "32",
                                            "--save-state",  path ("saved.state") };
    first.insert (first.end(), settings.begin(), settings.end());
    ASSERT_EQ (render (first).exitCode, 0);

    // The replay gets no --set options; the saved file is its only source of the values.
    const auto replay =
        render ({ path ("in.wav"), path ("second.wav"), "--no-tail", "--bits", "32", "--state", path ("saved.state") });
    ASSERT_EQ (replay.exitCode, 0) << replay.err;
    // A render with the defaults, for the comparison that shows the settings had an effect.
    ASSERT_EQ (render ({ path ("in.wav"), path ("default.wav"), "--no-tail", "--bits", "32" }).exitCode, 0);

    const auto a = readAudio (file ("first.wav"));
    const auto b = readAudio (file ("second.wav"));
    const auto plain = readAudio (file ("default.wav"));
    ASSERT_EQ (a.numChannels(), 1);
    EXPECT_TRUE (a.channels == b.channels);
    // Without this the test would pass even if both --set and --state were ignored, because two
    // default renders are equal too.
    EXPECT_FALSE (a.channels == plain.channels);

    juce::MemoryBlock saved;
    ASSERT_TRUE (file ("saved.state").loadFileAsData (saved));
    ASSERT_GE (saved.getSize(), 4u);
    // The mark of JUCE's binary XML. It appears twice: here on the host's wrapper, and again on
    // the plug-in's own block inside it.
    EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (saved.getData()), 4), "VC2!");

    const auto block = componentBlockOf (file ("saved.state"));
    // Four bytes of mark, four of length and at least one of text; anything shorter cannot hold a
    // state.
    ASSERT_GE (block.getSize(), 9u);
    EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (block.getData()), 4), "VC2!");
    const auto state = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    ASSERT_NE (state, nullptr);
    EXPECT_TRUE (state->hasTagName ("Orvalen"));

    // The values in the parameters' own units. A state that kept normalised values would hold a
    // gate between 0 and 1 and not -40.
    const std::vector<std::pair<const char*, double>> expected { { "input", 9.0 },        { "gate", -40.0 },
                                                                 { "registration", 0.3 }, { "mix", 100.0 },
                                                                 { "level", -12.0 },      { "fullorgan", 1.0 } };
    for (const auto& [id, value] : expected)
    {
        const auto* element = state->getChildByAttribute ("id", id);
        ASSERT_NE (element, nullptr) << id;
        // The tolerance allows for single precision, in which 0.3 has no exact value.
        EXPECT_NEAR (element->getDoubleAttribute ("value"), value, 1.0e-4) << id;
    }
}

// The strongest frequency between 40 and 1000 Hz in `length` samples from `start`, in 1 Hz steps.
double strongestFrequency (const std::vector<float>& x, std::size_t start, std::size_t length)
{
    double strongest = 0.0;
    double strongestHz = 0.0;
    for (double f = 40.0; f <= 1000.0; f += 1.0)
        if (const auto magnitude = dftMagnitude (x, start, f, sampleRate, length); magnitude > strongest)
        {
            strongest = magnitude;
            strongestHz = f;
        }
    return strongestHz;
}

// A recorded-like pluck on A2 after a quarter second of silence: the low-latency tracker's organ sounds
// much sooner than the standard one's and at the note's pitch from its first sound; the standard render,
// asked for by name or not, is the bundle's.
TEST_F (RenderTest, LowLatencyTrackingAnswersAPluckSoonerAtItsPitch)
{
    constexpr std::size_t pluckAt = 12000;
    orvalen::test::GuitarNote a2;
    a2.frequencyHz = 110.0;
    a2.ringSeconds = 1.5;
    Audio input;
    input.channels.push_back (
        concatenate ({ std::vector<float> (pluckAt, 0.0f), orvalen::test::guitarNote (sampleRate, a2) }));
    ASSERT_TRUE (writeAudio (file ("a2.wav"), input));

    const std::vector<std::string> common { path ("a2.wav"), "--bits", "32", "--no-tail", "--quiet" };
    const auto renderWith = [&] (std::vector<std::string> options, const char* output, bool withBundle)
    {
        options.insert (options.begin(), common.begin(), common.end());
        options.push_back (path (output));
        const auto run = withBundle ? render (options) : runRender (options, folders.logs);
        EXPECT_EQ (run.exitCode, 0) << run.err;
        return readAudio (file (output));
    };
    const auto standard = renderWith ({}, "standard.wav", true);
    const auto named = renderWith ({ "--tracking", "standard" }, "named.wav", true);
    const auto lowLatency = renderWith ({ "--tracking", "low-latency" }, "low-latency.wav", false);
    ASSERT_EQ (standard.numChannels(), 1);
    ASSERT_EQ (lowLatency.numChannels(), 1);
    EXPECT_TRUE (named.channels == standard.channels);

    // At mix 100 the dry pluck is not heard: the first sound is the organ's.
    const auto onsetMs = [] (const Audio& audio)
    {
        const auto& x = audio.channels[0];
        const auto found = std::find_if (x.begin(), x.end(), [] (float sample) { return std::abs (sample) >= 0.01f; });
        EXPECT_NE (found, x.end()) << "no organ";
        return 1000.0 * (static_cast<double> (found - x.begin()) - static_cast<double> (pluckAt)) / sampleRate;
    };
    const auto standardMs = onsetMs (standard);
    const auto lowLatencyMs = onsetMs (lowLatency);
    std::cout << "pluck on A2 to organ: standard " << standardMs << " ms, low-latency " << lowLatencyMs << " ms\n";
    EXPECT_GT (lowLatencyMs, 0.0);
    EXPECT_LE (lowLatencyMs, 30.0);
    EXPECT_GE (standardMs - lowLatencyMs, 15.0);

    // Its first 100 ms are at the note, not an octave off; its settled second within 50 cents of it.
    const auto first = pluckAt + static_cast<std::size_t> (lowLatencyMs * sampleRate / 1000.0);
    const auto& out = lowLatency.channels[0];
    EXPECT_NEAR (strongestFrequency (out, first, 4800), 110.0, 10.0);
    EXPECT_NEAR (strongestFrequency (out, first + 12000, 48000), 110.0, 110.0 * (std::pow (2.0, 1.0 / 24.0) - 1.0));
}

// A state saved with either tracking restores the same values with the other: the render from it is the
// render with the settings themselves.
TEST_F (RenderTest, AStateSavedWithOneTrackingRestoresWithTheOther)
{
    ASSERT_TRUE (writeAudio (file ("in.wav"), guitarLikeInput (1, 1.0), 24));
    const std::vector<std::string> settings { "--set", "gate=-40", "--set", "registration=0.3", "--set", "input=9" };
    struct Case
    {
        const char* saved;
        const char* restored;
    };
    for (const auto& c : { Case { "low-latency", "standard" }, Case { "standard", "low-latency" } })
    {
        SCOPED_TRACE (c.restored);
        const auto run = [this] (const char* tracking, const char* output, const std::vector<std::string>& options)
        {
            auto arguments = std::vector<std::string> { path ("in.wav"), path (output), "--no-tail", "--bits", "32",
                                                        "--force",       "--tracking",  tracking };
            arguments.insert (arguments.end(), options.begin(), options.end());
            // The low-latency tracking runs no bundle.
            const auto result =
                juce::String (tracking) == "standard" ? render (arguments) : runRender (arguments, folders.logs);
            EXPECT_EQ (result.exitCode, 0) << result.err;
        };
        auto saving = settings;
        saving.insert (saving.end(), { "--save-state", path ("saved.state") });
        run (c.saved, "saved.wav", saving);
        run (c.restored, "restored.wav", { "--state", path ("saved.state") });
        run (c.restored, "direct.wav", settings);
        const auto restored = readAudio (file ("restored.wav"));
        ASSERT_EQ (restored.numChannels(), 1);
        EXPECT_TRUE (restored.channels == readAudio (file ("direct.wav")).channels);
    }
}

TEST_F (RenderTest, BlockSizeDoesNotChangeTheResult)
{
    ASSERT_TRUE (writeAudio (file ("in.wav"), guitarLikeInput (1, 1.0), 24));
    // Rendered without --block, so the renderer's default block size is the reference for the
    // others.
    ASSERT_EQ (render ({ path ("in.wav"), path ("512.wav"), "--bits", "32" }).exitCode, 0);
    const auto reference = readAudio (file ("512.wav"));
    // One second of input and the tail, 336000 samples in all. The tail is kept, so the block size
    // must not change the decay either.
    ASSERT_EQ (reference.numSamples(), 48000 + tailSamples);

    // 1000 does not divide the length, so the last block is a partial one.
    for (const auto* block : { "64", "1000" })
    {
        const auto name = juce::String (block) + ".wav";
        const auto run =
            render ({ path ("in.wav"), pathOf (folders.work.getChildFile (name)), "--bits", "32", "--block", block });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        // An exact comparison of every sample in every channel, with no tolerance.
        EXPECT_TRUE (readAudio (folders.work.getChildFile (name)).channels == reference.channels)
            << "--block " << block;
    }
}

TEST_F (RenderTest, OggVorbisOutputIsWrittenAndReadable)
{
    ASSERT_TRUE (writeAudio (file ("in.wav"), guitarLikeInput (1, 1.0), 24));
    const auto run = render ({ path ("in.wav"), path ("out.ogg"), "--no-tail" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto out = readAudio (file ("out.ogg"));
    ASSERT_EQ (out.numChannels(), 1);
    // Vorbis is lossy and works in blocks, so the test allows a length that is off by up to 2048
    // samples, about 43 ms, and checks only the level below, not the samples.
    EXPECT_NEAR (out.numSamples(), 48000, 2048);
    EXPECT_GT (peakOf (out.channels[0]), 0.05f);
}

// The encoder gets what it always got: the render clipped to full scale through a 32-bit integer, as
// JUCE's writer makes it, at quality 0.6 ("192 kbps"). So the file decodes to what JUCE's encoder makes
// of the float render, sample for sample, though the render goes well beyond full scale.
TEST_F (RenderTest, OggVorbisOutputDecodesToWhatJucesEncoderMakesOfTheRender)
{
    ASSERT_TRUE (writeAudio (file ("in.wav"), guitarLikeInput (2, 1.0, 0.9f), 24));
    const std::vector<std::string> loud {
        "--no-tail", "--set", "input=30", "--set", "level=6", "--set", "fullorgan=on"
    };
    auto toFloat = std::vector<std::string> { path ("in.wav"), path ("float.wav"), "--bits", "32" };
    auto toOgg = std::vector<std::string> { path ("in.wav"), path ("out.ogg") };
    toFloat.insert (toFloat.end(), loud.begin(), loud.end());
    toOgg.insert (toOgg.end(), loud.begin(), loud.end());
    ASSERT_EQ (render (toFloat).exitCode, 0);
    ASSERT_EQ (render (toOgg).exitCode, 0);

    const auto rendered = readAudio (file ("float.wav"));
    ASSERT_GT (peakOf (rendered.channels[0]), 1.0f) << "the render never goes beyond full scale";
    ASSERT_TRUE (writeAudio (file ("reference.ogg"), rendered, 16, "192 kbps"));
    EXPECT_TRUE (readAudio (file ("out.ogg")).channels == readAudio (file ("reference.ogg")).channels);
}

TEST_F (RenderTest, SummaryIsOneLineOnStderrAndStdoutStaysEmpty)
{
    ASSERT_TRUE (writeAudio (file ("in.wav"), guitarLikeInput (2, 0.5), 24));
    const auto run = render ({ path ("in.wav"), path ("out.flac") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.out.empty());
    ASSERT_FALSE (run.err.empty());
    // Exactly one newline means one line that is properly ended.
    EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // The arrow is followed directly by the bare file name, so the summary must leave out the
    // output's folder.
    EXPECT_NE (run.err.find ("in.wav -> out.flac"), std::string::npos) << run.err;
    EXPECT_NE (run.err.find ("real time"), std::string::npos) << run.err;

    // With --quiet even the summary is dropped, and the exit code alone reports success.
    const auto quiet = render ({ path ("in.wav"), path ("quiet.flac"), "--quiet" });
    ASSERT_EQ (quiet.exitCode, 0);
    EXPECT_TRUE (quiet.out.empty() && quiet.err.empty()) << quiet.err;
}

// --preset gives exactly the samples of its six values as --set options, and what --list-presets prints
// names every preset.
TEST_F (RenderTest, EachPresetRendersAsItsValuesSetOneByOne)
{
    ASSERT_TRUE (writeAudio (file ("in.wav"), guitarLikeInput (1, 0.6), 32));

    const auto listed = render ({ "--list-presets" });
    ASSERT_EQ (listed.exitCode, 0) << listed.err;

    for (const auto& preset : orvalen::parameters::factoryPresets)
    {
        SCOPED_TRACE (preset.name);
        // The name must start a line and be followed by two spaces, so a preset whose name only
        // begins like another one is not found by mistake. The newline put before the output lets
        // the first line match as well.
        EXPECT_NE (("\n" + listed.out).find (std::string ("\n") + preset.name + "  "), std::string::npos) << listed.out;

        // Every preset writes the same two files again, which is why both renders pass --force.
        std::vector<std::string> setOneByOne { path ("in.wav"), path ("set.wav"), "--bits", "32",
                                               "--no-tail",     "--force",        "-q" };
        // The preset's values are in the order of the parameter table, so one index serves both.
        for (std::size_t i = 0; i < parameterTable.size(); ++i)
        {
            const auto value = preset.values[i];
            // A switch is written as a word, so 1.0 becomes fullorgan=on. Other values go through
            // juce::String, and the text has to read back as the same value for the renders to
            // match exactly.
            setOneByOne.insert (setOneByOne.end(),
                                { "--set", std::string (parameterTable[i].id) + "=" +
                                               (parameterTable[i].isSwitch ? (value > 0.5f ? "on" : "off")
                                                                           : juce::String (value).toStdString()) });
        }
        const auto bySet = render (setOneByOne);
        ASSERT_EQ (bySet.exitCode, 0) << bySet.err;
        // The name is passed in lower case although the list prints it as stored, so the lookup
        // has to ignore case.
        const auto byPreset = render ({ path ("in.wav"), path ("preset.wav"), "--bits", "32", "--no-tail", "--force",
                                        "-q", "--preset", juce::String (preset.name).toLowerCase().toStdString() });
        ASSERT_EQ (byPreset.exitCode, 0) << byPreset.err;

        const auto expected = readAudio (file ("set.wav"));
        const auto rendered = readAudio (file ("preset.wav"));
        ASSERT_EQ (rendered.numSamples(), expected.numSamples());
        // Two silent renders would also be equal, so the preset must give some sound before the
        // comparison means anything.
        EXPECT_GT (peakOf (rendered.channels[0]), 0.0f);
        EXPECT_TRUE (rendered.channels == expected.channels);
    }
}

} // namespace
