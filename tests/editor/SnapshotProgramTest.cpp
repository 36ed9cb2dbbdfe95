// The snapshot program, run as the README runs it, writes a true picture of the window.
#include "EditorTestSupport.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

namespace
{

TEST (SnapshotProgram, WritesThePaintedWindowShowingATrackedPitch)
{
    const juce::TemporaryFile output (".png");
    const juce::TemporaryFile log (".log");
    orvalen::test::ProcessOptions options;
    options.outputFile = log.getFile().getFullPathName().toStdString();
    orvalen::test::TestProcess program ({ ORVALEN_SNAPSHOT_PROGRAM, output.getFile().getFullPathName().toStdString() },
                                        options);
    ASSERT_TRUE (program.started());
    const auto status = program.waitForExit (60000);
    ASSERT_TRUE (status.has_value()) << "the snapshot program did not finish";
    ASSERT_TRUE (orvalen::test::exitedCleanly (*status)) << program.log();

    const auto picture = juce::ImageFileFormat::loadFrom (output.getFile());
    ASSERT_TRUE (picture.isValid()) << "no readable picture at " << output.getFile().getFullPathName();
    ASSERT_EQ (picture.getWidth(), 700);
    ASSERT_EQ (picture.getHeight(), 300);
    EXPECT_EQ (picture.getPixelAt (3, 3), juce::Colour (orvalen::test::windowBackground));

    // Beside an idle window drawn here, only the status line may differ, and it must: the program
    // shows the pitch it tracked.
    const auto processor = orvalen::test::createOrvalen();
    const std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    const auto idle = orvalen::test::renderWithSoftwareRenderer (*editor);
    const auto statusArea = orvalen::test::statusArea;
    EXPECT_GT (orvalen::test::countDifferences (picture, idle, statusArea), 50);
    EXPECT_EQ (orvalen::test::countDifferences (picture, idle, idle.getBounds()),
               orvalen::test::countDifferences (picture, idle, statusArea))
        << "the picture differs from the window outside the status line";
}

} // namespace
