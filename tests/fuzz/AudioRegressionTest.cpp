// Every file of the audio fuzz corpus and every input that once broke the renderer's reader, through the
// fuzz target's steps, so that a regression fails without the fuzzer.
#include "AudioChecks.h"
#include "FuzzInputs.h"
#include "InProcess.h"

#include <gtest/gtest.h>

namespace orvalen::fuzz
{
namespace
{

class AudioInputs : public ::testing::Test
{
protected:
    std::unique_ptr<juce::AudioProcessor> processor = test::createOrvalen();
};

// The seeds are small valid files of every format the renderer reads, each 256 frames long.
TEST_F (AudioInputs, EveryCorpusFileRendersWhole)
{
    for (const auto& input : inputsIn (ORVALEN_AUDIO_FUZZ_CORPUS))
    {
        SCOPED_TRACE (input.name);
        const auto outcome =
            renderFirstSecond (*processor, reinterpret_cast<const std::uint8_t*> (input.data()), input.size);
        EXPECT_TRUE (outcome.opened);
        EXPECT_EQ (outcome.framesRendered, 256);
        EXPECT_EQ (outcome.failure, "");
    }
}

TEST_F (AudioInputs, EveryRegressionEndsWithinTheReadersPromises)
{
    for (const auto& input : inputsIn (ORVALEN_AUDIO_FUZZ_REGRESSIONS))
    {
        SCOPED_TRACE (input.name);
        EXPECT_EQ (
            renderFirstSecond (*processor, reinterpret_cast<const std::uint8_t*> (input.data()), input.size).failure,
            "");
    }
}

} // namespace
} // namespace orvalen::fuzz
