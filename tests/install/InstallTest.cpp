// The install as a packager and a user get it: `cmake --install` of this build into a DESTDIR, checked
// path by path with its mode, through the desktop's and AppStream's validators and man; the installed
// programs' --help and --version; and the user install and `make uninstall` in a home folder of the
// test's own.
#include "ExpectedIdentity.h"
#include "FactoryPresets.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace
{

using orvalen::test::exitCodeOf;
using orvalen::test::textOf;

constexpr int timeoutMs = 120000;

struct Outcome
{
    int exitCode = -1;
    std::string output, errors;
};

// Runs a program to its end, its output and its errors apart, with the log folder as its home unless
// `environment` names one: nothing here may touch the real home folder.
Outcome run (const std::vector<std::string>& arguments,
             const fs::path& logFolder,
             std::map<std::string, std::string> environment = {})
{
    static int count = 0;
    const auto stem = logFolder / ("run" + std::to_string (++count));
    environment.try_emplace ("HOME", logFolder.string());
    orvalen::test::TestProcess process (arguments,
                                        { environment, stem.string() + ".out", stem.string() + ".err", false, -1 });
    Outcome result;
    if (! process.started())
        return result;
    if (const auto status = process.waitForExit (timeoutMs))
        result.exitCode = exitCodeOf (*status);
    result.output = textOf (stem.string() + ".out");
    result.errors = textOf (stem.string() + ".err");
    return result;
}

std::string describe (const Outcome& result)
{
    return "exit " + std::to_string (result.exitCode) + "\n" + result.output + result.errors;
}

// A folder of the test's own, removed with it.
struct TemporaryFolder
{
    TemporaryFolder()
    {
        auto pattern = (fs::temp_directory_path() / "orvalen-install-XXXXXX").string();
        path = ::mkdtemp (pattern.data());
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        fs::remove_all (path, ignored);
    }
    fs::path path;
};

int modeOf (const fs::path& path)
{
    struct stat info
    {
    };
    return ::lstat (path.c_str(), &info) == 0 ? static_cast<int> (info.st_mode & 07777) : -1;
}

// Every path under `root`, relative to it, with its kind and mode: "d 755", "f 644"; a file's contents
// too when `withContents` is set.
std::map<std::string, std::string> treeOf (const fs::path& root, bool withContents = false)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator (root))
    {
        std::string description = entry.is_symlink() ? "l " : entry.is_directory() ? "d " : "f ";
        char mode[8];
        std::snprintf (mode, sizeof mode, "%o", modeOf (entry.path()));
        description += mode;
        if (withContents && entry.is_regular_file() && ! entry.is_symlink())
            description += " " + textOf (entry.path().string());
        tree[fs::relative (entry.path(), root).string()] = description;
    }
    return tree;
}

// What the install puts under its prefix, each path relative to it with its mode.
std::map<std::string, int> expectedFiles (const std::string& vst3Dir,
                                          const std::string& lv2Dir,
                                          const std::string& presetsDir,
                                          const std::string& dataDir)
{
    const std::string vst3 = vst3Dir + "/Orvalen.vst3/Contents/";
    const std::string lv2 = lv2Dir + "/Orvalen.lv2/";
    std::map<std::string, int> files {
        { vst3 + ORVALEN_TEST_VST3_ARCHITECTURE "/Orvalen.so", 0755 },
        { vst3 + "Resources/moduleinfo.json", 0644 },
        { lv2 + "libOrvalen.so", 0755 },
        { lv2 + "manifest.ttl", 0644 },
        { lv2 + "dsp.ttl", 0644 },
        { lv2 + "ui.ttl", 0644 },
        { lv2 + "presets.ttl", 0644 },
        { "bin/orvalen", 0755 },
        { "bin/orvalen-render", 0755 },
        { dataDir + "/applications/orvalen.desktop", 0644 },
        { dataDir + "/icons/hicolor/scalable/apps/orvalen.svg", 0644 },
        { dataDir + "/metainfo/com.tolv.orvalen.metainfo.xml", 0644 },
        { dataDir + "/man/man1/orvalen.1.gz", 0644 },
        { dataDir + "/man/man1/orvalen-render.1.gz", 0644 },
    };
    for (const auto& preset : orvalen::parameters::factoryPresets)
        files[presetsDir + "/" + preset.name + ".vstpreset"] = 0644;
    return files;
}

// What treeOf gives for `files` (paths with their modes) under `folder`, in folders of 0755.
std::map<std::string, std::string> treeWith (const std::map<std::string, int>& files, const fs::path& folder)
{
    std::map<std::string, std::string> tree;
    for (const auto& [path, mode] : files)
    {
        const auto inTree = (folder / path).lexically_normal();
        char description[16];
        std::snprintf (description, sizeof description, "f %o", mode);
        tree[inTree.string()] = description;
        for (auto parent = inTree.parent_path(); ! parent.empty(); parent = parent.parent_path())
            tree.try_emplace (parent.string(), "d 755");
    }
    return tree;
}

// The value of a desktop entry's key.
std::string desktopValue (const std::string& entry, const std::string& key)
{
    std::smatch match;
    const std::regex line ("(^|\n)" + key + "=([^\n]*)");
    return std::regex_search (entry, match, line) ? match[2].str() : std::string ("(no " + key + ")");
}

// The installed tree of `cmake --install --prefix /usr` into a DESTDIR, made once for the tests here.
class InstalledTree : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ::umask (022);
        folder = std::make_unique<TemporaryFolder>();
        root = folder->path / "root";
        install = run ({ ORVALEN_TEST_CMAKE, "--install", ORVALEN_TEST_BUILD_DIR, "--prefix", "/usr" }, folder->path,
                       { { "DESTDIR", root.string() } });
    }
    static void TearDownTestSuite() { folder.reset(); }

    void SetUp() override { ASSERT_EQ (install.exitCode, 0) << describe (install); }

    static fs::path installed (const std::string& path) { return root / "usr" / path; }

    static inline std::unique_ptr<TemporaryFolder> folder;
    static inline fs::path root;
    static inline Outcome install;
};

TEST_F (InstalledTree, HoldsEveryPathWithItsModeAndNothingElse)
{
    const auto expected =
        treeWith (expectedFiles ("lib/vst3", "lib/lv2",
                                 "share/vst3/" + std::string (orvalen::test::expectedPresetsSubfolder), "share"),
                  "usr");
    EXPECT_EQ (treeOf (root), expected);
}

TEST_F (InstalledTree, DesktopEntryStartsTheInstalledAppWithItsIcon)
{
    const auto entry = textOf (installed ("share/applications/orvalen.desktop").string());
    EXPECT_EQ (desktopValue (entry, "Exec"), "/usr/bin/orvalen");
    EXPECT_EQ (desktopValue (entry, "Icon"), "orvalen");
    EXPECT_TRUE (fs::exists (installed ("share/icons/hicolor/scalable/apps/" + desktopValue (entry, "Icon") + ".svg")));

    const auto validation =
        run ({ "desktop-file-validate", installed ("share/applications/orvalen.desktop") }, folder->path);
    EXPECT_EQ (validation.exitCode, 0) << describe (validation);
    EXPECT_EQ (validation.output + validation.errors, "");
}

TEST_F (InstalledTree, AppStreamMetadataValidatesAndLaunchesTheDesktopEntry)
{
    const auto metainfo = installed ("share/metainfo/com.tolv.orvalen.metainfo.xml");
    const auto text = textOf (metainfo.string());
    EXPECT_NE (text.find ("<id>com.tolv.orvalen</id>"), std::string::npos);
    std::smatch launchable;
    ASSERT_TRUE (std::regex_search (text, launchable, std::regex ("<launchable type=\"desktop-id\">([^<]+)<")));
    EXPECT_TRUE (fs::exists (installed ("share/applications/" + launchable[1].str())));
    EXPECT_NE (text.find ("<release version=\"" + std::string (orvalen::test::expectedVersion) + "\""),
               std::string::npos);

    // The validator at its defaults. Orvalen has no web page to name, and AppStream 1.0 (Debian 13) warns
    // of a missing homepage, which only an http or https address of type homepage clears: that warning,
    // and no other error or warning, is what the file is allowed. AppStream 0.16 (Debian 12) has no such
    // check and passes it.
    const auto validation = run ({ "appstreamcli", "validate", "--no-net", metainfo }, folder->path);
    std::set<std::string> findings;
    const std::regex finding ("^[EW]: [^:]+:[^:]+: ([a-z0-9-]+)");
    std::istringstream lines (validation.output);
    for (std::string line; std::getline (lines, line);)
        if (std::smatch match; std::regex_search (line, match, finding))
            findings.insert (match[1].str());
    const std::set<std::string> noHomepage { "url-homepage-missing" };
    if (findings.empty())
        EXPECT_EQ (validation.exitCode, 0) << describe (validation);
    else
        EXPECT_EQ (findings, noHomepage) << validation.output;
    EXPECT_EQ (validation.output.find ("E: "), std::string::npos) << validation.output;
}

// The installed programs answer --help and --version without a display, a settings file or an audio
// device, and their manual pages render cleanly and name every option the help lists.
struct Program
{
    const char* name;
};

void PrintTo (const Program& program, std::ostream* os)
{
    *os << program.name;
}

class InstalledProgram : public InstalledTree, public testing::WithParamInterface<Program>
{
};

TEST_P (InstalledProgram, AnswersHelpAndVersionWithoutADisplayOrSettings)
{
    const TemporaryFolder home;
    ::unsetenv ("DISPLAY");
    ::unsetenv ("WAYLAND_DISPLAY");
    const std::map<std::string, std::string> environment { { "HOME", home.path.string() } };
    const auto program = installed (std::string ("bin/") + GetParam().name).string();

    const auto help = run ({ program, "--help" }, folder->path, environment);
    EXPECT_EQ (help.exitCode, 0) << describe (help);
    EXPECT_NE (help.output.find ("Usage:"), std::string::npos) << help.output;
    EXPECT_NE (help.output.find (GetParam().name), std::string::npos) << help.output;
    const auto version = run ({ program, "--version" }, folder->path, environment);
    EXPECT_EQ (version.exitCode, 0) << describe (version);
    EXPECT_EQ (version.output, std::string (GetParam().name) + " " + orvalen::test::expectedVersion + "\n");
    // Nothing started that saves settings or state.
    EXPECT_TRUE (fs::is_empty (home.path));
}

TEST_P (InstalledProgram, ManualPageRendersWithoutWarningsAndNamesEveryOption)
{
    const auto page = installed (std::string ("share/man/man1/") + GetParam().name + ".1.gz");
    const auto rendered = run ({ "man", "--warnings", "-l", page }, folder->path,
                               { { "LC_ALL", "C" }, { "MANWIDTH", "200" }, { "MANPAGER", "cat" } });
    EXPECT_EQ (rendered.exitCode, 0) << describe (rendered);
    EXPECT_EQ (rendered.errors, "");
    EXPECT_NE (rendered.output.find ("NAME"), std::string::npos) << rendered.output;
    // The page is the same whoever built it, wherever.
    EXPECT_EQ (rendered.output.find (ORVALEN_TEST_BUILD_DIR), std::string::npos) << rendered.output;
    if (const auto* const home = std::getenv ("HOME"); home != nullptr && std::string_view (home).size() > 1)
    {
        EXPECT_EQ (rendered.output.find (std::string (home) + "/"), std::string::npos) << rendered.output;
    }

    const auto help = run ({ installed (std::string ("bin/") + GetParam().name).string(), "--help" }, folder->path);
    const std::regex option ("(^|[\\s,\\[])(--?[a-z][a-z0-9-]*)");
    std::set<std::string> options;
    for (auto it = std::sregex_iterator (help.output.begin(), help.output.end(), option); it != std::sregex_iterator();
         ++it)
        options.insert ((*it)[2].str());
    EXPECT_TRUE (options.count ("--help") == 1) << help.output;
    for (const auto& name : options)
        EXPECT_NE (rendered.output.find (name), std::string::npos) << name << " is missing from the page";
}

INSTANTIATE_TEST_SUITE_P (Programs,
                          InstalledProgram,
                          testing::Values (Program { "orvalen" }, Program { "orvalen-render" }),
                          [] (const auto& testInfo)
                          { return std::regex_replace (testInfo.param.name, std::regex ("-"), "_"); });

// `cmake --install --strip` strips the programs and the plug-ins' shared objects; the plain install and
// the build tree keep their symbols, for the package to strip into its debug symbols.
TEST (InstallStrip, StripsEveryProgramAndSharedObject)
{
    ::umask (022);
    const TemporaryFolder folder;
    const auto stripped = folder.path / "stripped";
    const auto plain = folder.path / "plain";
    const auto strip = run ({ ORVALEN_TEST_CMAKE, "--install", ORVALEN_TEST_BUILD_DIR, "--prefix", "/usr", "--strip" },
                            folder.path, { { "DESTDIR", stripped.string() } });
    ASSERT_EQ (strip.exitCode, 0) << describe (strip);
    const auto install = run ({ ORVALEN_TEST_CMAKE, "--install", ORVALEN_TEST_BUILD_DIR, "--prefix", "/usr" },
                              folder.path, { { "DESTDIR", plain.string() } });
    ASSERT_EQ (install.exitCode, 0) << describe (install);

    const auto hasSymbols = [&folder] (const fs::path& file)
    {
        const auto sections = run ({ "readelf", "--section-headers", "--wide", file }, folder.path);
        EXPECT_EQ (sections.exitCode, 0) << describe (sections);
        return sections.output.find (" .symtab ") != std::string::npos;
    };
    for (const auto* path : { "usr/bin/orvalen", "usr/bin/orvalen-render",
                              "usr/lib/vst3/Orvalen.vst3/Contents/" ORVALEN_TEST_VST3_ARCHITECTURE "/Orvalen.so",
                              "usr/lib/lv2/Orvalen.lv2/libOrvalen.so" })
    {
        EXPECT_TRUE (hasSymbols (plain / path)) << path;
        EXPECT_FALSE (hasSymbols (stripped / path)) << path;
        EXPECT_EQ (modeOf (stripped / path), 0755) << path;
    }
    EXPECT_TRUE (hasSymbols (ORVALEN_TEST_APP));
}

// The user install into a home folder that already holds a host's own preset in Orvalen's preset folder,
// another program's desktop entry and icon; `make uninstall` then leaves exactly what was there.
TEST (UserInstall, InstallsForTheUserAndUninstallLeavesOnlyWhatWasThere)
{
    ::umask (022);
    const TemporaryFolder home;
    const auto& h = home.path;
    const std::map<std::string, std::string> foreign {
        { ".vst3/" + std::string (orvalen::test::expectedPresetsSubfolder) + "/My lead.vstpreset",
          "a host's own preset" },
        { ".local/share/applications/other.desktop", "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n" },
        { ".local/share/icons/hicolor/scalable/apps/other.svg", "<svg/>" },
    };
    for (const auto& [path, text] : foreign)
    {
        fs::create_directories ((h / path).parent_path());
        std::ofstream (h / path) << text;
    }
    const auto before = treeOf (h, true);
    auto expected = treeOf (h);
    const std::map<std::string, std::string> environment { { "HOME", h.string() } };
    const TemporaryFolder logs;

    // Twice, so that the second replaces the first: the first with the programs' folder off the PATH,
    // which the install then says with the command that puts it there, the second with it on.
    const auto programs = (h / ".local/bin").string();
    const std::string path = std::getenv ("PATH");
    for (const bool onPath : { false, true })
    {
        auto withPath = environment;
        withPath["PATH"] = onPath ? programs + ":" + path : path;
        const auto install =
            run ({ "bash", ORVALEN_TEST_SOURCE_DIR "/scripts/user-install.sh", "install", ORVALEN_TEST_BUILD_DIR },
                 logs.path, withPath);
        ASSERT_EQ (install.exitCode, 0) << describe (install);
        EXPECT_EQ (install.output.find ("export PATH=\"" + programs + ":$PATH\"") == std::string::npos, onPath)
            << install.output;
    }
    EXPECT_FALSE (fs::exists (fs::path (ORVALEN_TEST_BUILD_DIR) / "user-install-staging"));

    // The foreign files and folders as they were, the installed ones, and the list of them.
    expected.merge (
        treeWith (expectedFiles ("../.vst3", "../.lv2",
                                 "../.vst3/" + std::string (orvalen::test::expectedPresetsSubfolder), "share"),
                  ".local"));
    expected.merge (treeWith ({ { "share/orvalen/installed-files", 0644 } }, ".local"));
    EXPECT_EQ (treeOf (h), expected);
    EXPECT_EQ (desktopValue (textOf ((h / ".local/share/applications/orvalen.desktop").string()), "Exec"),
               (h / ".local/bin/orvalen").string());

    const auto uninstall = run ({ "make", "-s", "-C", ORVALEN_TEST_SOURCE_DIR, "uninstall" }, logs.path, environment);
    ASSERT_EQ (uninstall.exitCode, 0) << describe (uninstall);
    EXPECT_EQ (treeOf (h, true), before);
}

} // namespace
