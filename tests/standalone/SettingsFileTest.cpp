// The app's settings file read and written in process: the same bytes as JUCE's PropertiesFile, damaged
// files moved aside, files that cannot be read left alone, and values that JUCE's XML parser must not see.
#include "SettingsFile.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include <ostream>

namespace juce
{
// For GoogleTest's messages.
static void PrintTo (const StringPairArray& settings, std::ostream* out)
{
    *out << settings.getDescription();
}
} // namespace juce

namespace
{

using orvalen::standalone::SettingsFile;
using Status = SettingsFile::Status;

const juce::File fixtures { ORVALEN_TEST_FIXTURES };

// Gives each test an empty folder of its own, so that nothing here reads or writes the user's real
// settings and no test sees another's files.
class SettingsFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and the search for an unused name keep test processes that run at the
        // same time apart.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("orvalen-settings-test-" + juce::String (::getpid()) + "-", "");
        ASSERT_TRUE (folder.createDirectory());
    }

    // Runs after a failed test as well. It deletes recursively because some tests put folders
    // where files belong.
    void TearDown() override { folder.deleteRecursively(); }

    juce::File file() const { return folder.getChildFile ("Orvalen.settings"); }
    // Tests compare this path with the one in SettingsFile's messages, so the name must match what
    // SettingsFile moves a damaged file to.
    juce::File damagedCopy() const { return folder.getChildFile ("Orvalen.settings.damaged"); }

    // Bytes as std::string: JUCE's MemoryBlock compares empty blocks by a memcmp with a null pointer.
    void write (const std::string& bytes) const
    {
        // Binary mode keeps the bytes as given. The flush below makes a failed write show in the
        // assertion; otherwise a short text would still sit in the stream's buffer. That assertion
        // leaves only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
        std::ofstream out (file().getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
        ASSERT_TRUE (out.write (bytes.data(), static_cast<std::streamsize> (bytes.size())).flush());
    }
    void write (const juce::String& text) const { write (text.toStdString()); }

    static std::string contents (const juce::File& f)
    {
        std::ifstream in (f.getFullPathName().toStdString(), std::ios::binary);
        // EXPECT, because ASSERT can't be used in a function that returns a value; a file that
        // doesn't open fails the test and reads as empty.
        EXPECT_TRUE (in.is_open()) << f.getFullPathName();
        return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
    }

    static juce::PropertiesFile propertiesFile (const juce::File& f)
    {
        juce::PropertiesFile::Options options;
        // A negative delay turns off the timed saving, so the file is written when a test calls
        // save and not at some later moment.
        options.millisecondsBeforeSaving = -1;
        return juce::PropertiesFile (f, options);
    }

    juce::File folder;
};

// The same settings written once by PropertiesFile, read back by SettingsFile and written again come
// out byte for byte the same, so that files of the app before and after stay interchangeable.
TEST_F (SettingsFileTest, ReadsAndWritesExactlyWhatPropertiesFileDoes)
{
    {
        // The values differ in how they are written: the audio setup parses as XML and becomes a
        // child element, while the others become attributes, with quotes, angle brackets, line
        // breaks, a tab, a non-ASCII letter and an empty text to escape or keep.
        auto written = propertiesFile (file());
        written.setValue ("audioSetup",
                          juce::parseXML (R"(<DEVICESETUP deviceType="ALSA" audioOutputDeviceName="Guitar )"
                                          R"(Interface, USB Audio; Direct hardware device without any )"
                                          R"(conversions" audioDeviceRate="48000.0">)"
                                          R"(<MIDIINPUT name="Pedal &amp; board" identifier="hw:2,0"/>)"
                                          R"(</DEVICESETUP>)")
                              .get());
        written.setValue ("shouldMuteInput", true);
        written.setValue ("filterState", "21.VMjLgX.....O+fWarAhckI2b");
        written.setValue ("windowX", -12);
        written.setValue ("lastStateFile", juce::String::fromUTF8 ("/home/Ren\xc3\xa9/\"Live\" <set> & more.state"));
        written.setValue ("note", "two\r\nlines\tand a tab ' ");
        written.setValue ("empty", "");
        ASSERT_TRUE (written.save());
    }
    // Read before SettingsFile saves to the same path, or the comparison below would set its
    // output against itself.
    const auto original = contents (file());
    const auto expected = propertiesFile (file()).getAllProperties();

    SettingsFile settings (file());
    ASSERT_EQ (settings.load().status, Status::loaded);
    EXPECT_EQ (settings.getAllProperties(), expected);
    ASSERT_TRUE (settings.save());
    EXPECT_EQ (contents (file()), original);

    // The file that Orvalen 1.0.0's app wrote, too.
    const auto fixture = fixtures.getChildFile ("orvalen-1.0.0.settings");
    ASSERT_TRUE (fixture.copyFileTo (file()));
    // The same object loads a second file. The first held seven values and this one holds five, so
    // the checks below also show that load replaces the old values instead of adding to them.
    ASSERT_EQ (settings.load().status, Status::loaded);
    EXPECT_EQ (settings.getAllProperties(), propertiesFile (fixture).getAllProperties());
    EXPECT_EQ (settings.getAllProperties().size(), 5);
    ASSERT_TRUE (settings.save());
    EXPECT_EQ (contents (file()), contents (fixture));
}

TEST_F (SettingsFileTest, MovesADamagedFileAsideReplacingAnOlderCopyAndStartsAfresh)
{
    const auto fixture = fixtures.getChildFile ("orvalen-1.0.0.settings").loadFileAsString();
    const auto header = fixture.upToFirstOccurrenceOf ("<PROPERTIES>", true, false);
    // The text searched for stays in the result: a cut at windowX's opening quote leaves the file
    // ending where its value would begin. A text that isn't found gives back the whole file, so
    // each must occur in the fixture.
    const auto cutAt = [&fixture] (const char* text) { return fixture.upToFirstOccurrenceOf (text, true, false); };
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    const auto utf8 = [] (const juce::String& text) { return text.toStdString(); };
    // The byte 0xe2 announces a three-byte character, but the file ends after the second, so a
    // decoder that trusts the lead byte would read past the end. It is added as std::string since
    // it isn't valid text for a juce::String.
    const auto lastByteALeadByte = utf8 (cutAt ("filterState\" val=\"265.")) + "\xe2\x82";
    // An existing file of no bytes counts as damaged, not as missing. The last case is well-formed
    // but for its length: the spaces alone fill the maximum and the tags around them take it over.
    const Case cases[] = {
        { "empty", {} },
        { "cut short", utf8 (fixture.substring (0, fixture.length() / 2)) },
        { "invalid UTF-8 at its end", lastByteALeadByte },
        { "a character reference cut short", utf8 (cutAt ("windowX\" val=\"") + "&#x") },
        { "a processing instruction and text, cut short", utf8 (header + "\r\n  <?x?>text") },
        { "a processing instruction and text alone", utf8 ("<?x?>text") },
        { "not a settings file", utf8 ("<Orvalen><PARAM id=\"mix\" value=\"1\"/></Orvalen>") },
        { "a value without a name", utf8 (header + "<VALUE val=\"1\"/></PROPERTIES>") },
        { "a value with two elements", utf8 (header + "<VALUE name=\"audioSetup\"><A/><B/></VALUE></PROPERTIES>") },
        { "a value of nothing", utf8 (header + "<VALUE name=\"windowX\"/></PROPERTIES>") },
        { "larger than any the app writes",
          utf8 (header +
                juce::String::repeatedString (" ", static_cast<int> (orvalen::standalone::maximumSettingsFileSize)) +
                "</PROPERTIES>") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_NO_FATAL_FAILURE (write (c.bytes));
        // Each round starts with an older copy in place, so a move that refuses to replace an
        // existing file would fail here.
        ASSERT_TRUE (damagedCopy().replaceWithText ("an older damaged copy"));

        SettingsFile settings (file());
        const auto result = settings.load();
        EXPECT_EQ (result.status, Status::damaged);
        EXPECT_EQ (result.problem, "the settings file \"" + file().getFullPathName() +
                                       "\" is damaged; it was moved to \"" + damagedCopy().getFullPathName() +
                                       "\" and Orvalen starts with its default settings.");
        // Nothing is salvaged, not even values that stood whole before the cut.
        EXPECT_EQ (settings.getAllProperties().size(), 0);
        EXPECT_FALSE (file().exists());
        EXPECT_EQ (contents (damagedCopy()), c.bytes);

        // A damaged file has been moved out of the way, so the same object may save again; after
        // Status::unreadable it may not, as the next test checks.
        settings.setValue ("windowX", 40);
        ASSERT_TRUE (settings.save());
        SettingsFile reread (file());
        EXPECT_EQ (reread.load().status, Status::loaded);
        EXPECT_EQ (reread.getValue ("windowX"), "40");
        EXPECT_EQ (reread.getAllProperties().size(), 1);
    }
}

// Settings that could not be read may still be good, so nothing renames or writes over them.
TEST_F (SettingsFileTest, LeavesAFileThatCannotBeReadAsItIsAndNeverWritesOverIt)
{
    // Each case builds its obstacle with make and looks at it again with unchanged once loading
    // and saving have been tried.
    struct Case
    {
        const char* name;
        std::function<bool()> make;
        std::function<bool()> unchanged;
        const char* reason;
        int entries; // in the folder afterwards: no temporary file left, nothing renamed
    };
    // The folders hold an entry named kept, so a rename can't replace them and a deletion would
    // show. The count doesn't look inside folders: the last case gives 2, the damaged file and the
    // folder where its copy would go.
    const Case cases[] = {
        { "a folder in its place", [this] { return file().getChildFile ("kept").create().wasOk(); },
          [this] { return file().getChildFile ("kept").existsAsFile(); }, "(it is a folder)", 1 },
        { "a named pipe in its place", [this] { return ::mkfifo (file().getFullPathName().toRawUTF8(), 0600) == 0; },
          [this]
          {
              struct stat info
              {
              };
              // lstat looks at the pipe without opening it; opening it to read would block, as
              // nothing writes to it.
              return ::lstat (file().getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode);
          },
          "(it is not a plain file)", 1 },
        { "damaged, with a folder where its copy would go",
          [this]
          { return file().replaceWithText ("<PROPERTIES>") && damagedCopy().getChildFile ("kept").create().wasOk(); },
          [this]
          { return file().loadFileAsString() == "<PROPERTIES>" && damagedCopy().getChildFile ("kept").existsAsFile(); },
          "is damaged and could not be moved to", 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Clears what the case before left at either path; otherwise its folder or pipe would
        // stand in the way of the next one.
        ASSERT_TRUE (file().deleteRecursively() && damagedCopy().deleteRecursively());
        ASSERT_TRUE (c.make());

        SettingsFile settings (file());
        const auto result = settings.load();
        EXPECT_EQ (result.status, Status::unreadable);
        EXPECT_TRUE (result.problem.startsWith ("the settings file \"" + file().getFullPathName() + "\" "))
            << result.problem;
        EXPECT_TRUE (result.problem.contains (c.reason)) << result.problem;
        EXPECT_TRUE (result.problem.endsWith ("Orvalen starts with its default settings and will not save over it."))
            << result.problem;

        // A changed value gives saveIfNeeded something to write, so its false is a refusal and not
        // just a lack of changes.
        settings.setValue ("windowX", 40);
        EXPECT_FALSE (settings.save());
        EXPECT_FALSE (settings.saveIfNeeded());
        EXPECT_TRUE (c.unchanged());
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), c.entries);
    }
}

// A good file whose values JUCE's own XML parser hangs on or reads past the end of: the holder runs that
// parser on the audio setup, so such a value reaches it only as JUCE's writer puts it, or not at all.
TEST_F (SettingsFileTest, HandsOnNoValueThatJucesXmlParserCannotBeTrustedWith)
{
    struct Case
    {
        const char* name;
        const char* values; // what the file holds between <PROPERTIES> and </PROPERTIES>
        juce::StringPairArray expected;
    };
    // The false makes the keys case-sensitive.
    const auto settings = [] (std::initializer_list<std::pair<const char*, const char*>> pairs)
    {
        juce::StringPairArray values (false);
        for (const auto& [key, value] : pairs)
            values.set (key, value);
        return values;
    };
    // Where markup is kept, it is expected in a normal form. In the mixed case the text pieces
    // "one " and " two" are joined after the element, with the outer white space gone, which gives
    // "one  two" with two spaces. The setup cut short is dropped alone and its file still loads.
    const Case cases[] = {
        { "a processing instruction and text before the values", R"(<?x?>text<VALUE name="windowX" val="40"/>)",
          settings ({ { "windowX", "40" } }) },
        { "a processing instruction and text in the audio setup",
          R"(<VALUE name="audioSetup"><DEVICESETUP deviceType="JACK"><?x?>text</DEVICESETUP></VALUE>)",
          settings ({ { "audioSetup", R"(<DEVICESETUP deviceType="JACK">text</DEVICESETUP>)" } }) },
        { "an audio setup as text, whole", R"(<VALUE name="audioSetup" val="&lt;A&gt;&lt;?x?&gt;text&lt;/A&gt;"/>)",
          settings ({ { "audioSetup", "<A>text</A>" } }) },
        { "an audio setup as text, cut short", R"(<VALUE name="audioSetup" val=" &lt;A&gt;&lt;?x?&gt;text"/>)",
          settings ({}) },
        { "text and elements mixed", "<VALUE name=\"audioSetup\"><A>\n  one <B><C/></B> two\n</A></VALUE>",
          settings ({ { "audioSetup", "<A><B><C/></B>one  two</A>" } }) },
        { "a plug-in state whose size is -1, kept for the holder to refuse",
          R"(<VALUE name="filterState" val="-1.AAAAAAAA"/><VALUE name="windowY" val="60"/>)",
          settings ({ { "filterState", "-1.AAAAAAAA" }, { "windowY", "60" } }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_NO_FATAL_FAILURE (write (juce::String ("<PROPERTIES>") + c.values + "</PROPERTIES>"));
        // This local hides the fixture's function of the same name, hence this->file() here and
        // below.
        SettingsFile file (this->file());
        ASSERT_EQ (file.load().status, Status::loaded);
        // A fatal check, because the loop below hands these values to JUCE's parser: a wrong one
        // could hang the test instead of failing it.
        ASSERT_EQ (file.getAllProperties(), c.expected);
        for (const auto& value : file.getAllProperties().getAllValues())
        {
            if (value.startsWithChar ('<'))
            {
                EXPECT_NE (juce::parseXML (value), nullptr) << value;
            }
        }

        // What it saves reads back the same.
        ASSERT_TRUE (file.save());
        SettingsFile reread (this->file());
        ASSERT_EQ (reread.load().status, Status::loaded);
        EXPECT_EQ (reread.getAllProperties(), c.expected);
    }
}

TEST_F (SettingsFileTest, LeavesOutOfTheFileOnlyAValueThatXmlCannotCarry)
{
    SettingsFile settings (file());
    ASSERT_EQ (settings.load().status, Status::missing);
    // XML 1.0 has no way to write the character 1, not even as a reference. The hex escape ends at
    // the n; a letter from a to f there would become part of it.
    settings.setValue ("lastStateFile", "/home/me/odd\x01name.state");
    settings.setValue ("windowX", 40);
    // Leaving a value out is no failure: save still returns true and the other value reaches the
    // file.
    ASSERT_TRUE (settings.save());

    SettingsFile reread (file());
    ASSERT_EQ (reread.load().status, Status::loaded);
    EXPECT_EQ (reread.getAllProperties().getAllKeys(), juce::StringArray ("windowX"));
}

} // namespace
