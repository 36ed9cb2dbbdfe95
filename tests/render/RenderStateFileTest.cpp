// State files given to --state come from anywhere. orvalen-render reads them with the plug-in's own
// reader: a file it cannot vouch for is refused on one line, and one it accepts restores harmlessly.
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace
{

using namespace orvalen::test;

// JUCE's VST3 host state around a component state block: the shape of the files --save-state writes.
std::string stateBlock (const std::string& text)
{
    std::string block = "VC2!";
    const auto length = static_cast<std::uint32_t> (text.size());
    for (int shift = 0; shift < 32; shift += 8)
        block.push_back (static_cast<char> ((length >> shift) & 0xffu));
    return block + text + std::string (1, '\0');
}

std::string base64Of (const std::string& bytes)
{
    return juce::MemoryBlock (bytes.data(), bytes.size()).toBase64Encoding().toStdString();
}

std::string hostFile (const std::string& wrapperChildren)
{
    return stateBlock ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><VST3PluginState>" + wrapperChildren +
                       "</VST3PluginState>");
}

std::string component (const std::string& orvalenChildren)
{
    const auto orvalen =
        stateBlock ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Orvalen>" + orvalenChildren + "</Orvalen>");
    return "<IComponent>" + base64Of (orvalen) + "</IComponent>";
}

struct StateFileCase
{
    const char* name;
    std::string contents;
    bool accepted;
};

std::ostream& operator<< (std::ostream& stream, const StateFileCase& stateFileCase)
{
    return stream << stateFileCase.name;
}

class RenderStateFile : public ::testing::TestWithParam<StateFileCase>
{
protected:
    RenderFixtureFolders folders;
};

TEST_P (RenderStateFile, IsRefusedOnOneLineOrRestoredHarmlessly)
{
    const auto& c = GetParam();
    Audio note;
    note.channels.push_back (steadyNote (110.0, 0.2, 48000.0, 0.3f));
    const auto input = folders.work.getChildFile ("in.wav");
    const auto output = folders.work.getChildFile ("out.wav");
    const auto stateFile = folders.work.getChildFile ("given.state");
    ASSERT_TRUE (writeAudio (input, note));
    ASSERT_TRUE (stateFile.replaceWithData (c.contents.data(), c.contents.size()));

    const auto run = runRender (
        { pathOf (input), pathOf (output), "--no-tail", "--quiet", "--state", pathOf (stateFile) }, folders.logs);
    if (c.accepted)
    {
        ASSERT_EQ (run.exitCode, 0) << run.err;
        for (const auto& channel : readAudio (output).channels)
            for (const auto sample : channel)
                ASSERT_TRUE (std::isfinite (sample));
        return;
    }

    EXPECT_EQ (run.exitCode, 1);
    EXPECT_NE (run.err.find ("is not an Orvalen state file"), std::string::npos) << run.err;
    EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE (output.exists());
}

INSTANTIATE_TEST_SUITE_P (
    Files,
    RenderStateFile,
    ::testing::Values (
        StateFileCase { "ValuesTheReaderAccepts", hostFile (component ("<PARAM id=\"gate\" value=\"-30\"/>")), true },
        // Bytes that once sent JUCE's XML reader past the end of its buffer or into an endless loop.
        StateFileCase { "WrapperEndsInsideAHexReference", stateBlock ("<VST3PluginState>&#x"), false },
        StateFileCase { "WrapperEndsWithAUtf8LeadByte", stateBlock ("<VST3PluginState>" + component ({}) + "\xf4"),
                        false },
        StateFileCase { "WrapperWithAProcessingInstructionThenText", stateBlock ("<VST3PluginState><?a?>b"), false },
        StateFileCase { "ComponentEndsInsideAHexReference",
                        hostFile ("<IComponent>" + base64Of (stateBlock ("<Orvalen>&#x")) + "</IComponent>"), false },
        // A size before the dot that the characters after it do not hold is never allocated.
        StateFileCase { "ComponentClaimsTwoBillionBytes", hostFile ("<IComponent>2000000000.A</IComponent>"), false },
        StateFileCase { "ComponentClaimsANegativeSize", hostFile ("<IComponent>-1.A</IComponent>"), false },
        // The plug-in keeps its value for a parameter whose value is no number, whatever its encoding.
        StateFileCase { "ParameterWithAnEncodedValue",
                        hostFile (component ("<PARAM id=\"gate\" base64:value=\"2000000000.A\"/>")), true },
        StateFileCase { "ParameterWithNaN", hostFile (component ("<PARAM id=\"mix\" value=\"nan\"/>")), true }),
    [] (const auto& instance) { return std::string (instance.param.name); });

} // namespace
