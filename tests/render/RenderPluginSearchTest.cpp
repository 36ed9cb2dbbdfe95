// Where orvalen-render finds the plug-in without --plugin: the build's own program takes the build's
// bundle, and a copy installed anywhere else looks where VST3 hosts look on Linux, never in the build tree.
#include "ExpectedIdentity.h"
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

namespace
{

using namespace orvalen::test;

// The choice changes only the executable path, because both kinds of case take their environment
// from the installed copy.
enum class Program
{
    built,
    installedCopy
};

enum class UserBundle
{
    // With nothing in ~/.vst3 the result depends on the system folders, so the test skips this
    // case when one of them holds a bundle.
    none,
    copyOfTheBuilt, // a working Orvalen.vst3 in ~/.vst3
    broken          // a folder of that name that is no plug-in, so that loading it fails
};

struct SearchCase
{
    const char* name;
    Program program;
    UserBundle userBundle;
    bool pluginOption; // --plugin with the build's bundle
    // 0 selects the checks on the written audio; any other value selects the checks on stderr and
    // on out.wav being absent.
    int exitCode;
    // Stored without the "orvalen-render: " prefix and the newline, which the test adds before
    // comparing the whole of stderr.
    std::string message; // a line of stderr on failure; {home} is the home folder
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo (const SearchCase& searchCase, std::ostream* os)
{
    *os << searchCase.name;
}

class PluginSearchTest : public ::testing::TestWithParam<SearchCase>
{
protected:
    // A fatal failure here keeps GoogleTest from running the test body, so the body can rely on
    // the copy and in.wav being there.
    void SetUp() override
    {
        ASSERT_TRUE (installed.ready());
        Audio mono;
        mono.channels.push_back (steadyNote (110.0, 0.3, 48000.0, 0.3f));
        ASSERT_TRUE (writeAudio (folders.work.getChildFile ("in.wav"), mono));
    }

    // The table is written before any home folder exists, so its messages carry a marker that is
    // filled in here. Each search starts again from the front, so the home path must not contain
    // the marker itself.
    std::string expand (std::string text) const
    {
        const std::string marker = "{home}";
        for (auto at = text.find (marker); at != std::string::npos; at = text.find (marker))
            text.replace (at, marker.size(), pathOf (installed.home));
        return text;
    }

    // Has to stay above the installed copy, whose initializer calls folder() on it. Members are
    // destroyed in reverse order, so the tree is deleted last.
    RenderFixtureFolders folders;
    InstalledCopy installed { folders.folder ("installed") };
};

TEST_P (PluginSearchTest, LoadsTheFirstBundleFoundAndHelpListsThePlacesInOrder)
{
    const auto& param = GetParam();
    // A system bundle would be found where the case expects the search to fail.
    if (param.userBundle == UserBundle::none && systemBundleInstalled())
        GTEST_SKIP() << "a system-wide Orvalen.vst3 is installed";

    const auto user = installed.userBundle();
    if (param.userBundle == UserBundle::copyOfTheBuilt)
    {
        ASSERT_TRUE (juce::File (ORVALEN_TEST_BUNDLE).copyDirectoryTo (user));
    }
    if (param.userBundle == UserBundle::broken)
    {
        // The folder exists, so the search settles on it, but it holds only a text file and
        // loading has to fail.
        ASSERT_TRUE (user.getChildFile ("Contents").createDirectory());
        ASSERT_TRUE (user.getChildFile ("Contents").getChildFile ("README").replaceWithText ("not a plug-in"));
    }

    // Both programs get the same home, so that only the program decides whether the build's bundle counts.
    auto program = installed.program();
    if (param.program == Program::built)
        program.executable = ORVALEN_RENDER_TOOL;

    std::vector<std::string> arguments { pathOf (folders.work.getChildFile ("in.wav")),
                                         pathOf (folders.work.getChildFile ("out.wav")), "--no-tail" };
    if (param.pluginOption)
        arguments.insert (arguments.end(), { "--plugin", ORVALEN_TEST_BUNDLE });

    const auto run = runRender (arguments, folders.logs, program);
    EXPECT_EQ (run.exitCode, param.exitCode) << run.err;
    if (param.exitCode == 0)
    {
        const auto out = readAudio (folders.work.getChildFile ("out.wav"));
        ASSERT_EQ (out.numChannels(), 1);
        // The input peaks near 0.3, so a silent or nearly silent render fails here.
        EXPECT_GT (*std::max_element (out.channels[0].begin(), out.channels[0].end()), 0.01f);
    }
    else
    {
        EXPECT_EQ (run.err, "orvalen-render: " + expand (param.message) + "\n");
        EXPECT_FALSE (folders.work.getChildFile ("out.wav").exists());
    }

    // Builds the expected list in search order. The heading before it and the blank line after it
    // pin both ends, so an extra, missing or reordered place fails the match.
    std::string places;
    if (param.program == Program::built)
        places += "\n  " + std::string (ORVALEN_TEST_BUNDLE);
    places += "\n  " + pathOf (user);
    for (const auto& bundle : systemBundles)
        places += "\n  " + bundle;

    // This run uses the same log folder, which is fine because the first run's output is already
    // held as strings.
    const auto help = runRender ({ "--help" }, folders.logs, program);
    EXPECT_EQ (help.exitCode, 0) << help.err;
    EXPECT_NE (help.out.find ("Without --plugin, the first of these that exists is loaded:" + places + "\n\n"),
               std::string::npos)
        << help.out;
}

// Names the places in search order and leaves out the build's bundle, which an installed copy must
// not look for.
const std::string noneFound = "plug-in not found; looked for {home}/.vst3/Orvalen.vst3, then "
                              "/usr/local/lib/vst3/Orvalen.vst3, then /usr/lib/vst3/Orvalen.vst3 "
                              "(give one with --plugin PATH)";

// The broken bundle serves three cases: it stops the installed copy with an error, and it does no
// harm when the build's bundle or --plugin comes before it. The last argument turns each name into
// a test name, so names must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P (
    Table,
    PluginSearchTest,
    ::testing::Values (
        SearchCase { "InstalledCopyFindsTheUsersBundle", Program::installedCopy, UserBundle::copyOfTheBuilt, false, 0,
                     "" },
        SearchCase { "InstalledCopyWithoutABundleNamesEveryPlace", Program::installedCopy, UserBundle::none, false, 1,
                     noneFound },
        SearchCase { "InstalledCopyNeverFallsBackToTheBuildsBundle", Program::installedCopy, UserBundle::broken, false,
                     1, "not a loadable VST3 plug-in: {home}/.vst3/Orvalen.vst3" },
        SearchCase { "BuiltProgramTakesTheBuildsBundleFirst", Program::built, UserBundle::broken, false, 0, "" },
        SearchCase { "PluginOptionComesBeforeTheSearch", Program::installedCopy, UserBundle::broken, true, 0, "" }),
    [] (const auto& instance) { return std::string (instance.param.name); });

TEST (Version, IsTheProjectsVersionOnOneLine)
{
    RenderFixtureFolders folders;
    const InstalledCopy installed (folders.folder ("installed"));
    ASSERT_TRUE (installed.ready());
    const auto run = runRender ({ "--version" }, folders.logs, installed.program());
    EXPECT_EQ (run.exitCode, 0);
    // The whole of stdout is compared, so an extra line fails as well as a wrong version.
    EXPECT_EQ (run.out, std::string ("orvalen-render ") + orvalen::test::expectedVersion + "\n");
    EXPECT_TRUE (run.err.empty()) << run.err;
}

} // namespace
