// orvalen-render's failures: each says what went wrong on one line and leaves the files as they were.
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

using namespace orvalen::test;

// Polls, boundedly, until a file whose name contains `part` appears in the folder.
bool waitForFileNamed (const juce::File& folder, const std::string& part, int attempts, int intervalMs)
{
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        if (fileNamesIn (folder).find (part) != std::string::npos)
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (intervalMs));
    }
    return false;
}

class RenderErrorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Audio mono;
        mono.channels.push_back (steadyNote (110.0, 0.5, 48000.0, 0.3f));
        ASSERT_TRUE (writeAudio (file ("in.wav"), mono));

        Audio three = mono;
        three.channels.push_back (mono.channels[0]);
        three.channels.push_back (mono.channels[0]);
        ASSERT_TRUE (writeAudio (file ("three.wav"), three));

        // Rates the plug-in does not run at, just outside its range on either side.
        for (const auto& [name, rate] : { std::pair { "slow.wav", 800.0 }, std::pair { "fast.wav", 1000001.0 } })
        {
            Audio offRate;
            offRate.sampleRate = rate;
            offRate.channels.push_back (steadyNote (110.0, 0.01, rate, 0.3f));
            ASSERT_TRUE (writeAudio (file (name), offRate));
        }

        // A RIFF header that promises a WAV file, then junk.
        const char corrupt[] = "RIFF\x24\x08\x00\x00WAVEjunk\x10\x00\x00\x00 not audio at all";
        ASSERT_TRUE (file ("corrupt.wav").replaceWithData (corrupt, sizeof (corrupt) - 1));
        ASSERT_TRUE (file ("fake.vst3").getChildFile ("Contents").createDirectory());
        ASSERT_TRUE (file ("fake.vst3").getChildFile ("Contents/README").replaceWithText ("not a plug-in"));
        ASSERT_TRUE (file ("in.wav").createSymbolicLink (file ("link.wav"), true));
        // The work folder under a second name, and a link to where the output will be.
        ASSERT_TRUE (folders.work.createSymbolicLink (file ("here"), true));
        ASSERT_EQ (::symlink ("out.wav", pathOf (file ("out-link.state")).c_str()), 0);

        ASSERT_TRUE (file ("in.wav").loadFileAsData (inputBytes));
    }

    juce::File file (const juce::String& name) const { return folders.work.getChildFile (name); }

    // Replaces {name} with the path of the work file name.
    std::vector<std::string> expand (const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> expanded;
        for (const auto& argument : arguments)
        {
            auto text = juce::String (argument);
            while (text.contains ("{"))
            {
                const auto name =
                    text.fromFirstOccurrenceOf ("{", false, false).upToFirstOccurrenceOf ("}", false, false);
                text = text.replace ("{" + name + "}", file (name).getFullPathName());
            }
            expanded.push_back (text.toStdString());
        }
        return expanded;
    }

    RunResult render (const std::vector<std::string>& arguments) const
    {
        return runRender (expand (arguments), folders.logs);
    }

    // A render of a 20 s note in one-sample blocks, so that it is still running when the test acts on it,
    // with the work folder's names from before it started and whether its temporary has appeared.
    struct LongRender
    {
        std::unique_ptr<TestProcess> process;
        std::string namesBefore;
        bool sawTemporary = false;
    };

    LongRender startLongRender() const
    {
        Audio longInput;
        longInput.channels.push_back (steadyNote (110.0, 20.0, 48000.0, 0.3f));
        LongRender render;
        if (! writeAudio (file ("long.wav"), longInput))
            return render;
        render.namesBefore = fileNamesIn (folders.work);
        render.process = startRender (expand ({ "{long.wav}", "{out.wav}", "--block", "1" }), folders.logs);
        if (render.process->started())
            render.sawTemporary = waitForFileNamed (folders.work, ".part", 1000, 10);
        return render;
    }

    void expectInputUntouched() const
    {
        juce::MemoryBlock now;
        ASSERT_TRUE (file ("in.wav").loadFileAsData (now));
        EXPECT_TRUE (now == inputBytes) << "the input changed";
    }

    // Starts a render and, once a temporary named with `temporary` appears beside `place` (polled
    // `attempts` times, 2 ms apart), puts a folder where `place` goes, which makes putting it in place
    // fail: the render must end with status 1 and a message containing `message`.
    void blockMidwayAndExpectFailure (const std::vector<std::string>& arguments,
                                      const std::string& temporary,
                                      int attempts,
                                      const juce::File& place,
                                      const juce::String& message) const
    {
        const auto render = startRender (arguments, folders.logs);
        ASSERT_TRUE (render->started());

        const auto sawTemporary = waitForFileNamed (place.getParentDirectory(), temporary, attempts, 2);
        const auto blocked = place.getChildFile ("in the way").createDirectory();
        const auto status = render->waitForExit (renderTimeoutMs);

        ASSERT_TRUE (sawTemporary) << "the render never started writing " << temporary;
        ASSERT_TRUE (blocked.wasOk());
        ASSERT_TRUE (status.has_value()) << "the render did not finish";
        ASSERT_TRUE (WIFEXITED (*status));
        EXPECT_EQ (WEXITSTATUS (*status), 1);
        const auto err = folders.logs.getChildFile ("stderr").loadFileAsString();
        EXPECT_TRUE (err.contains (message)) << err;
    }

    RenderFixtureFolders folders;
    juce::MemoryBlock inputBytes;
};

struct BadInvocation
{
    const char* name;
    std::vector<std::string> arguments;
    std::string message;
};

void PrintTo (const BadInvocation& invocation, std::ostream* os)
{
    *os << invocation.name;
}

class BadInvocationTest : public RenderErrorTest, public ::testing::WithParamInterface<BadInvocation>
{
};

TEST_P (BadInvocationTest, FailsWithOneLineAndLeavesNoFileBehind)
{
    const auto before = fileNamesIn (folders.work);
    const auto run = render (GetParam().arguments);

    EXPECT_NE (run.exitCode, 0);
    EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ (run.err.rfind ("orvalen-render: ", 0), 0u) << run.err;
    EXPECT_NE (run.err.find (GetParam().message), std::string::npos) << run.err;
    EXPECT_TRUE (run.out.empty()) << run.out;
    EXPECT_EQ (fileNamesIn (folders.work), before);
    expectInputUntouched();
}

const std::string allParameters =
    "input -12 to 30 dB, gate -80 to -20 dB, registration 0 to 1, mix 0 to 100 %, level -36 to 6 dB, fullorgan on/off";

INSTANTIATE_TEST_SUITE_P (
    Table,
    BadInvocationTest,
    ::testing::Values (
        BadInvocation { "MissingInput", { "{missing.wav}", "{out.wav}" }, "input not found" },
        BadInvocation { "CorruptInput", { "{corrupt.wav}", "{out.wav}" }, "cannot read" },
        BadInvocation { "FolderAsInput", { "{fake.vst3}", "{out.wav}" }, "is a folder" },
        BadInvocation { "ThreeChannelInput", { "{three.wav}", "{out.wav}" }, "has 3 channels" },
        BadInvocation { "RateBelowOrvalensRange",
                        { "{slow.wav}", "{out.wav}" },
                        "sample rate 800 Hz is outside what Orvalen runs at (1000 to 1000000 Hz)" },
        BadInvocation { "RateAboveOrvalensRange", { "{fast.wav}", "{out.wav}" }, "sample rate 1000001 Hz is outside" },
        BadInvocation { "UnsupportedOutput", { "{in.wav}", "{out.mp3}" }, "unsupported output format '.mp3'" },
        BadInvocation { "OutputWithoutExtension", { "{in.wav}", "{out}" }, "unsupported output format" },
        BadInvocation { "MissingOutput", { "{in.wav}" }, "missing OUTPUT" },
        BadInvocation { "TooManyFiles", { "{in.wav}", "{out.wav}", "{extra.wav}" }, "too many arguments: '" },
        BadInvocation { "UnknownOption", { "--loud", "{in.wav}", "{out.wav}" }, "unknown option '--loud'" },
        BadInvocation { "FlagGivenAValue", { "--force=yes", "{in.wav}", "{out.wav}" }, "--force takes no value" },
        BadInvocation { "UnknownParameter",
                        { "{in.wav}", "{out.wav}", "--set", "tone=3" },
                        "unknown parameter 'tone'; valid: " + allParameters },
        BadInvocation {
            "AboveRange", { "{in.wav}", "{out.wav}", "--set", "mix=100.5" }, "out of range; valid: " + allParameters },
        BadInvocation { "BelowRange", { "{in.wav}", "{out.wav}", "--set", "input=-12.01" }, "out of range" },
        BadInvocation { "UnparsableValue",
                        { "{in.wav}", "{out.wav}", "--set", "gate=loud" },
                        "not a number; valid: " + allParameters },
        BadInvocation { "UnparsableSwitch", { "{in.wav}", "{out.wav}", "--set", "fullorgan=maybe" }, "use on/off" },
        BadInvocation { "UnknownPreset",
                        { "{in.wav}", "{out.wav}", "--preset", "cathedral" },
                        "unknown preset 'cathedral'; presets: 'Soft flute', 'Principal', 'Principal chorus', "
                        "'Bright mixture', 'Full organ', 'Organ under guitar', 'Single-coil gate'" },
        BadInvocation { "SetWithoutValue", { "{in.wav}", "{out.wav}", "--set", "mix" }, "--set needs id=value" },
        BadInvocation { "ZeroBlock", { "{in.wav}", "{out.wav}", "--block", "0" }, "--block 0: needs a whole number" },
        BadInvocation {
            "WordBlock", { "{in.wav}", "{out.wav}", "--block", "big" }, "--block big: needs a whole number" },
        BadInvocation { "BlockWithoutValue", { "{in.wav}", "{out.wav}", "--block" }, "--block needs a value" },
        BadInvocation { "FloatFlac", { "{in.wav}", "{out.flac}", "--bits", "32" }, "not available for FLAC" },
        BadInvocation { "MissingPlugin", { "--plugin", "{none.vst3}", "{in.wav}", "{out.wav}" }, "plug-in not found" },
        BadInvocation {
            "NotAPlugin", { "--plugin", "{fake.vst3}", "{in.wav}", "{out.wav}" }, "not a loadable VST3 plug-in" },
        BadInvocation {
            "AudioFileAsPlugin", { "--plugin", "{in.wav}", "{in.wav}", "{out.wav}" }, "not a loadable VST3 plug-in" },
        BadInvocation { "OutputIsInput", { "{in.wav}", "{in.wav}" }, "same file as the input" },
        BadInvocation { "OutputIsInputEvenWithForce", { "{in.wav}", "{in.wav}", "--force" }, "same file as the input" },
        BadInvocation { "OutputLinksToInput", { "{in.wav}", "{link.wav}", "--force" }, "same file as the input" },
        BadInvocation { "OutputInMissingFolder", { "{in.wav}", "{nowhere/out.wav}" }, "does not exist" },
        BadInvocation { "StateIsOutputByAnotherPath",
                        { "{in.wav}", "{out.wav}", "--save-state", "{here}/out.wav", "--force" },
                        "the state file cannot be the output" },
        BadInvocation { "StateLinksToOutput",
                        { "{in.wav}", "{out.wav}", "--save-state", "{out-link.state}", "--force" },
                        "the state file cannot be the output" },
        BadInvocation {
            "StateNotFound", { "{in.wav}", "{out.wav}", "--state", "{none.state}" }, "state file not found" },
        BadInvocation {
            "StateNotOrvalen", { "{in.wav}", "{out.wav}", "--state", "{corrupt.wav}" }, "not an Orvalen state file" },
        BadInvocation { "DemoWithFiles", { "--demo", "{demo}", "{in.wav}" }, "--demo takes no INPUT" },
        BadInvocation { "UnknownTracking",
                        { "{in.wav}", "{out.wav}", "--tracking", "fast" },
                        "--tracking fast: use standard or low-latency" },
        BadInvocation { "LowLatencyTrackingWithABundle",
                        { "--tracking", "low-latency", "--plugin", "{fake.vst3}", "{in.wav}", "{out.wav}" },
                        "--tracking low-latency renders with the Orvalen built into orvalen-render, not a bundle" }),
    [] (const auto& instance) { return std::string (instance.param.name); });

// A demo that fails leaves its folder as it was: a folder it had to create is gone again, and files
// from an earlier demo keep their contents, whichever step failed.
struct FailedDemo
{
    const char* name;
    bool earlierDemo;                 // the folder holds guitar.wav and organ.wav from an earlier run
    bool fullOrganIsAFolder;          // a folder named full-organ.wav, the last of the three files, is in the way
    bool installedWithoutPlugin;      // run as an installed copy that finds no plug-in anywhere
    std::vector<std::string> options; // after --demo FOLDER
    std::string message;
};

void PrintTo (const FailedDemo& demo, std::ostream* os)
{
    *os << demo.name;
}

class FailedDemoTest : public RenderErrorTest, public ::testing::WithParamInterface<FailedDemo>
{
};

TEST_P (FailedDemoTest, LeavesTheFolderAsItWas)
{
    const auto& param = GetParam();
    if (param.installedWithoutPlugin && systemBundleInstalled())
        GTEST_SKIP() << "a system-wide Orvalen.vst3 is installed";

    // Below a folder of its own, so that a folder it creates and leaves behind shows up too.
    const auto parent = file ("demos");
    const auto demo = parent.getChildFile ("demo");
    ASSERT_TRUE (parent.createDirectory());
    if (param.earlierDemo)
    {
        ASSERT_TRUE (demo.createDirectory());
        ASSERT_TRUE (demo.getChildFile ("guitar.wav").replaceWithText ("an earlier guitar"));
        ASSERT_TRUE (demo.getChildFile ("organ.wav").replaceWithText ("an earlier organ"));
    }
    if (param.fullOrganIsAFolder)
    {
        ASSERT_TRUE (demo.getChildFile ("full-organ.wav").createDirectory());
        ASSERT_TRUE (demo.getChildFile ("full-organ.wav").getChildFile ("kept").replaceWithText ("kept"));
    }
    const auto before = fileNamesIn (parent) + " / " + (demo.isDirectory() ? fileNamesIn (demo) : "");

    RenderProgram program;
    std::optional<InstalledCopy> installed;
    if (param.installedWithoutPlugin)
    {
        installed.emplace (folders.folder ("installed"));
        ASSERT_TRUE (installed->ready());
        program = installed->program();
    }
    auto arguments = expand (param.options);
    arguments.insert (arguments.begin(), { "--demo", pathOf (demo) });
    const auto run = runRender (arguments, folders.logs, program);

    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE (run.err.find (param.message), std::string::npos) << run.err;
    EXPECT_EQ (fileNamesIn (parent) + " / " + (demo.isDirectory() ? fileNamesIn (demo) : ""), before);
    if (param.earlierDemo)
    {
        EXPECT_EQ (demo.getChildFile ("guitar.wav").loadFileAsString(), "an earlier guitar");
        EXPECT_EQ (demo.getChildFile ("organ.wav").loadFileAsString(), "an earlier organ");
    }
}

INSTANTIATE_TEST_SUITE_P (
    Table,
    FailedDemoTest,
    ::testing::Values (
        FailedDemo { "NoPluginFoundInANewFolder", false, false, true, {}, "plug-in not found; looked for" },
        FailedDemo { "NoPluginFoundBesideAnEarlierDemo", true, false, true, {}, "plug-in not found; looked for" },
        // Loading fails only once the guitar phrase has been written.
        FailedDemo { "NotAPluginInANewFolder",
                     false,
                     false,
                     false,
                     { "--plugin", "{fake.vst3}" },
                     "not a loadable VST3 plug-in" },
        FailedDemo { "NotAPluginBesideAnEarlierDemo",
                     true,
                     false,
                     false,
                     { "--plugin", "{fake.vst3}" },
                     "not a loadable VST3 plug-in" },
        FailedDemo {
            "LastFileBlockedByAFolder", true, true, false, { "--plugin", ORVALEN_TEST_BUNDLE }, "is a folder" }),
    [] (const auto& instance) { return std::string (instance.param.name); });

TEST_F (RenderErrorTest, ExistingOutputIsKeptWithoutForceAndReplacedWithIt)
{
    ASSERT_TRUE (file ("out.wav").replaceWithText ("an earlier render"));

    const auto refused = render ({ "{in.wav}", "{out.wav}" });
    EXPECT_NE (refused.exitCode, 0);
    EXPECT_NE (refused.err.find ("already exists; use --force"), std::string::npos) << refused.err;
    EXPECT_EQ (file ("out.wav").loadFileAsString(), "an earlier render");

    const auto forced = render ({ "{in.wav}", "{out.wav}", "--force", "--no-tail" });
    ASSERT_EQ (forced.exitCode, 0) << forced.err;
    const auto out = readAudio (file ("out.wav"));
    EXPECT_EQ (out.numSamples(), 24000);
    EXPECT_EQ (fileNamesIn (folders.work),
               "corrupt.wav fake.vst3 fast.wav here in.wav link.wav out-link.state out.wav slow.wav three.wav");
    expectInputUntouched();
}

TEST_F (RenderErrorTest, ExistingStateFileIsKeptWithoutForce)
{
    ASSERT_TRUE (file ("saved.state").replaceWithText ("kept"));
    const auto run = render ({ "{in.wav}", "{out.wav}", "--save-state", "{saved.state}" });
    EXPECT_NE (run.exitCode, 0);
    EXPECT_NE (run.err.find ("already exists"), std::string::npos) << run.err;
    EXPECT_EQ (file ("saved.state").loadFileAsString(), "kept");
    EXPECT_FALSE (file ("out.wav").exists());
}

// --force through a link replaces the file it points to, as writing through the link would, and
// the file keeps its permissions; the link stays a link.
TEST_F (RenderErrorTest, ForcedOutputThroughALinkReplacesTheLinkedFileAndKeepsItsPermissions)
{
    const auto real = file ("real").getChildFile ("out.wav");
    ASSERT_TRUE (real.getParentDirectory().createDirectory());
    ASSERT_TRUE (real.replaceWithText ("an earlier render"));
    ASSERT_EQ (::chmod (pathOf (real).c_str(), 0640), 0);
    ASSERT_TRUE (file ("out.wav").deleteFile());
    ASSERT_EQ (::symlink ("real/out.wav", pathOf (file ("out.wav")).c_str()), 0);
    const auto before = fileNamesIn (folders.work);

    const auto run = render ({ "{in.wav}", "{out.wav}", "--force", "--no-tail" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    EXPECT_TRUE (file ("out.wav").isSymbolicLink());
    EXPECT_EQ (readAudio (real).numSamples(), 24000);
    struct stat info
    {
    };
    ASSERT_EQ (::stat (pathOf (real).c_str(), &info), 0);
    EXPECT_EQ (info.st_mode & 07777, 0640u);
    EXPECT_EQ (fileNamesIn (folders.work), before);
    EXPECT_EQ (fileNamesIn (real.getParentDirectory()), "out.wav");
    expectInputUntouched();
}

// The state is put in place before the output, so when that fails the earlier output is still
// there. The state's place is taken by a folder while the render runs, which makes its rename fail.
TEST_F (RenderErrorTest, StateThatCannotBePutInPlaceLeavesTheEarlierOutput)
{
    Audio longInput;
    longInput.channels.push_back (steadyNote (110.0, 6.0, 48000.0, 0.3f));
    ASSERT_TRUE (writeAudio (file ("long.wav"), longInput));
    ASSERT_TRUE (file ("out.wav").replaceWithText ("an earlier render"));

    // The output's temporary is opened after the state's is written; the one-sample blocks keep the render
    // going well beyond it.
    ASSERT_NO_FATAL_FAILURE (blockMidwayAndExpectFailure (
        expand ({ "{long.wav}", "{out.wav}", "--force", "--no-tail", "--block", "1", "--save-state", "{saved.state}" }),
        ".out.wav.", 5000, file ("saved.state"), "cannot move the finished file into place"));
    EXPECT_EQ (file ("out.wav").loadFileAsString(), "an earlier render");
    EXPECT_EQ (fileNamesIn (folders.work).find (".part"), std::string::npos) << fileNamesIn (folders.work);
}

// The three demo files are put in place as a set. When the last cannot be (a folder takes its place while
// the demo renders), the two already renamed are put back: the earlier guitar.wav returns, the new
// organ.wav goes, and nothing else is left of the run. Four-sample blocks keep the last render going for
// a good while (about half a second in the plain build) after its temporary appears.
TEST_F (RenderErrorTest, DemoFileThatCannotBePutInPlacePutsBackTheOthers)
{
    const auto demo = file ("demo");
    ASSERT_TRUE (demo.createDirectory());
    ASSERT_TRUE (demo.getChildFile ("guitar.wav").replaceWithText ("an earlier guitar"));

    // Long enough a wait for the first two files under the sanitizers.
    ASSERT_NO_FATAL_FAILURE (blockMidwayAndExpectFailure (
        { "--plugin", ORVALEN_TEST_BUNDLE, "--demo", pathOf (demo), "--block", "4", "-q" }, ".full-organ.wav.", 30000,
        demo.getChildFile ("full-organ.wav"), "full-organ.wav in place: a folder is in the way"));
    EXPECT_EQ (demo.getChildFile ("guitar.wav").loadFileAsString(), "an earlier guitar");
    EXPECT_EQ (fileNamesIn (demo), "full-organ.wav guitar.wav");
    EXPECT_EQ (fileNamesIn (demo.getChildFile ("full-organ.wav")), "in the way");
}

// An interrupted render leaves neither the output nor its temporary. The render is slowed down with
// one-sample blocks so that it is still running when the signal arrives.
TEST_F (RenderErrorTest, InterruptedRenderLeavesNothingBehind)
{
    const auto render = startLongRender();
    ASSERT_TRUE (render.process != nullptr && render.process->started());
    render.process->signal (SIGINT);
    const auto status = render.process->waitForExit (renderTimeoutMs);

    ASSERT_TRUE (render.sawTemporary) << "the render never started writing";
    ASSERT_TRUE (status.has_value()) << "the render did not end on SIGINT";
    EXPECT_TRUE (WIFSIGNALED (*status));
    EXPECT_EQ (fileNamesIn (folders.work), render.namesBefore);
}

// However a render ends midway, by a fault in the renderer or in the process that decodes its input,
// nothing is left beside the output: the renderer removes its temporary on a crash of its own, and a
// decoder's crash ends the render with one line and status 1.
struct Crash
{
    const char* name;
    int signal;
    bool inDecoder;
};

void PrintTo (const Crash& crash, std::ostream* os)
{
    *os << crash.name;
}

class CrashTest : public RenderErrorTest, public ::testing::WithParamInterface<Crash>
{
};

// The renderer's only child is its decoder.
pid_t onlyChildOf (pid_t parent)
{
    const auto children = juce::File ("/proc/" + juce::String (parent) + "/task/" + juce::String (parent) + "/children")
                              .loadFileAsString()
                              .trim();
    return children.isEmpty() || children.containsChar (' ') ? -1 : children.getIntValue();
}

TEST_P (CrashTest, LeavesNothingBehind)
{
    const auto render = startLongRender();
    ASSERT_TRUE (render.process != nullptr && render.process->started());
    // The decoder is still running: the pipe holds far less than the 20 s it has to send.
    const auto decoder = onlyChildOf (render.process->processId());
    if (GetParam().inDecoder && decoder > 0)
        ::kill (decoder, GetParam().signal);
    else if (! GetParam().inDecoder)
        render.process->signal (GetParam().signal);
    const auto status = render.process->waitForExit (renderTimeoutMs);

    ASSERT_TRUE (render.sawTemporary) << "the render never started writing";
    ASSERT_GT (decoder, 0) << "no decoder process";
    ASSERT_TRUE (status.has_value()) << "the render did not end";
    const auto err = folders.logs.getChildFile ("stderr").loadFileAsString().toStdString();
    if (GetParam().inDecoder)
    {
        ASSERT_TRUE (WIFEXITED (*status)) << "ended by signal " << WTERMSIG (*status);
        EXPECT_EQ (WEXITSTATUS (*status), 1);
        EXPECT_EQ (std::count (err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE (err.find ("cannot read " + pathOf (file ("long.wav")) + ": the decoder crashed (SIG" +
                             sigabbrev_np (GetParam().signal) + ")"),
                   std::string::npos)
            << err;
        EXPECT_NE (::kill (decoder, 0), 0) << "the renderer did not wait for its decoder";
    }
    else
    {
        ASSERT_TRUE (WIFSIGNALED (*status));
        EXPECT_EQ (WTERMSIG (*status), GetParam().signal);
    }
    EXPECT_EQ (fileNamesIn (folders.work), render.namesBefore);
}

INSTANTIATE_TEST_SUITE_P (Table,
                          CrashTest,
                          ::testing::Values (Crash { "SegmentationFaultInTheRenderer", SIGSEGV, false },
                                             Crash { "DivisionByZeroInTheRenderer", SIGFPE, false },
                                             Crash { "SegmentationFaultInTheDecoder", SIGSEGV, true },
                                             Crash { "DivisionByZeroInTheDecoder", SIGFPE, true },
                                             Crash { "DecoderKilled", SIGKILL, true }),
                          [] (const auto& instance) { return std::string (instance.param.name); });

} // namespace
