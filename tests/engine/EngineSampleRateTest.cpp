// Sample rates a host should never ask for, and unusual ones it may.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

namespace orvalen::enginetest
{
namespace
{

const double unusableRates[] = {
    0.0,
    -48000.0,
    1.0,
    100.0,
    999.0,
    2.0e6,
    std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
};

TEST (EngineSampleRate, UnusableRateLeavesAFreshProcessorSilentAndIntact)
{
    for (const auto rate : unusableRates)
    {
        Engine engine (Layout::stereo, rate);
        const auto input = sine (48000.0, 220.0, 0.5f, 0.5);
        const auto rendered = engine.process ({ input, input }, 512);

        // Never prepared: no organ, so at mix 100 the output is exactly the silent organ path.
        for (const auto& channel : rendered.output)
            EXPECT_TRUE (std::all_of (channel.begin(), channel.end(), [] (float x) { return x == 0.0f; }))
                << "rate " << rate;
        EXPECT_EQ (engine.tracked(), 0.0f) << "rate " << rate;
    }
}

TEST (EngineSampleRate, UnusableRateAfterARealOneChangesNothing)
{
    const auto input = concatenate ({ sine (48000.0, 196.0, 0.5f, 0.3), sine (48000.0, 330.0, 0.5f, 0.3) });
    const Signal first { std::vector<float> (input.begin(), input.begin() + 14400) };
    const Signal second { std::vector<float> (input.begin() + 14400, input.end()) };

    Engine reference (Layout::mono, 48000.0);
    reference.process (first, 256);
    const auto expected = reference.process (second, 256);

    for (const auto rate : unusableRates)
    {
        Engine engine (Layout::mono, 48000.0);
        engine.process (first, 256);
        engine.get().prepareToPlay (rate, 256);
        const auto rendered = engine.process (second, 256);
        EXPECT_EQ (firstDifference (rendered.output, expected.output), -1) << "rate " << rate;
        EXPECT_GT (rendered.tracked.back(), 300.0f) << "rate " << rate;
    }
}

TEST (EngineSampleRate, LowButRealRatesTrackTheGuitar)
{
    for (const auto rate : { 1000.0, 8000.0, 11025.0 })
    {
        Engine engine (Layout::mono, rate);
        const auto rendered = engine.process ({ sine (rate, 110.0, 0.5f, 1.0) }, 64);
        // Within a tenth of one lag step, which is coarse at the lowest rate.
        EXPECT_NEAR (rendered.tracked.back(), 110.0, 0.1 * 110.0 * 110.0 / rate) << "rate " << rate;
    }
}

} // namespace
} // namespace orvalen::enginetest
