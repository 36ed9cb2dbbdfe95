// When the organ gate opens and closes, and how the organ pitch jumps and glides, observed through the
// published pitch with one-sample blocks. The reference model only says when the detector ran and what
// it found; every expected sample index comes from the plug-in's timing rules.
#include "EngineTestSupport.h"
#include "ReferenceEngine.h"

#include <gtest/gtest.h>

namespace orvalen::enginetest
{
namespace
{

// Worked by hand at common rates; 22050 * 0.09 = 1984.5 rounds to the even 1984.
constexpr RateFacts commonRates[] = {
    { 22050.0, 1984, 441, 882, 264, 1 },
    { 44100.0, 3969, 882, 1764, 529, 3 },
    { 48000.0, 4320, 960, 1920, 576, 4 },
    { 96000.0, 8640, 1920, 3840, 1152, 8 },
};

// 0.09 * 11111 = 999.99 rounds up to 1000, where truncation would give 999; 222.22, 444.44 and
// 133.332 truncate to the ramps and the glide.
constexpr RateFacts roundingRate { 11111.0, 1000, 222, 444, 133, 1 };

static_assert (sameCounts (factsFor (commonRates[0].sampleRate), commonRates[0]));
static_assert (sameCounts (factsFor (commonRates[1].sampleRate), commonRates[1]));
static_assert (sameCounts (factsFor (commonRates[2].sampleRate), commonRates[2]));
static_assert (sameCounts (factsFor (commonRates[3].sampleRate), commonRates[3]));
static_assert (sameCounts (factsFor (roundingRate.sampleRate), roundingRate));

class EngineTiming : public ::testing::TestWithParam<RateFacts>
{
protected:
    double rate() const { return GetParam().sampleRate; }
    int hold() const { return GetParam().holdSamples; }
    int glide() const { return GetParam().glideSamples; }
    int firstAnalysis() const { return firstAnalysisSample (GetParam()); }

    static int firstNonZero (const std::vector<float>& tracked, int from = 0)
    {
        for (auto i = static_cast<std::size_t> (from); i < tracked.size(); ++i)
            if (tracked[i] != 0.0f)
                return static_cast<int> (i);
        return -1;
    }

    static int firstZeroAfter (const std::vector<float>& tracked, int from)
    {
        for (auto i = static_cast<std::size_t> (from); i < tracked.size(); ++i)
            if (tracked[i] == 0.0f)
                return static_cast<int> (i);
        return -1;
    }

    static int lastAccepted (const std::vector<ReferenceEngine::Step>& steps, int before)
    {
        for (int i = before - 1; i >= 0; --i)
            if (steps[static_cast<std::size_t> (i)].accepted)
                return i;
        return -1;
    }
};

TEST_P (EngineTiming, SteadySineOpensOnTheFirstAnalysisAndJumpsToItsPitch)
{
    Engine engine (Layout::mono, rate());
    const Signal input { sine (rate(), 330.0, 0.25f, 0.1) };
    const auto rendered = engine.process (input, 1);

    ASSERT_EQ (firstNonZero (rendered.tracked), firstAnalysis());
    // No glide from 220 Hz: one glide step would leave the pitch within a few Hz of 220.
    EXPECT_NEAR (rendered.tracked[static_cast<std::size_t> (firstAnalysis())], 330.0f, 0.5f);

    ReferenceEngine model (rate(), readSettings (engine.get()), Layout::mono);
    const auto steps = model.run (input);
    const auto& opening = steps[static_cast<std::size_t> (firstAnalysis())];
    ASSERT_TRUE (opening.accepted);
    EXPECT_EQ (rendered.tracked[static_cast<std::size_t> (firstAnalysis())], static_cast<float> (opening.detectedHz));
}

TEST_P (EngineTiming, ResetClearsThePublishedPitchAtOnceAndTheNextNoteJumps)
{
    Engine engine (Layout::mono, rate());
    engine.process ({ sine (rate(), 330.0, 0.25f, 0.1) }, 64);
    ASSERT_GT (engine.tracked(), 0.0f);

    engine.get().reset();
    EXPECT_EQ (engine.tracked(), 0.0f);

    const Signal input { sine (rate(), 262.0, 0.25f, 0.1) };
    const auto rendered = engine.process (input, 1);
    ReferenceEngine model (rate(), readSettings (engine.get()), Layout::mono);
    const auto steps = model.run (input);
    const auto opening = static_cast<std::size_t> (firstAnalysis());
    ASSERT_TRUE (steps[opening].accepted);
    ASSERT_EQ (firstNonZero (rendered.tracked), firstAnalysis());
    EXPECT_EQ (rendered.tracked[opening], static_cast<float> (steps[opening].detectedHz));
}

TEST_P (EngineTiming, PluckedNoteOpensOnTheFirstAnalysisAtItsPitch)
{
    Engine engine (Layout::mono, rate());
    const Signal input { pluck (rate(), 196.0, 0.6f, 0.15, 7) };
    const auto rendered = engine.process (input, 1);

    ReferenceEngine model (rate(), readSettings (engine.get()), Layout::mono);
    const auto steps = model.run (input);
    const auto opening = static_cast<std::size_t> (firstAnalysis());
    ASSERT_GT (steps[opening].envelope, steps[opening].gateGain);

    ASSERT_EQ (firstNonZero (rendered.tracked), firstAnalysis());
    EXPECT_NEAR (rendered.tracked[opening], pluckPitch (rate(), 196.0), 0.01 * pluckPitch (rate(), 196.0));
}

TEST_P (EngineTiming, NoteChangeWithinTheHoldGlidesOverTheGlideLength)
{
    Engine engine (Layout::mono, rate());
    const auto switchSample = static_cast<int> (std::lround (0.15 * rate()));
    const Signal input { sineSegments (rate(), { { 220.0, 0.25f, 0.15 }, { 330.0, 0.25f, 0.15 } }) };
    const auto rendered = engine.process (input, 1);

    ReferenceEngine model (rate(), readSettings (engine.get()), Layout::mono);
    const auto steps = model.run (input);

    // The first accepted detection of a clearly different pitch after the switch.
    int change = -1;
    for (int i = switchSample; i < static_cast<int> (steps.size()); ++i)
        if (steps[static_cast<std::size_t> (i)].accepted && steps[static_cast<std::size_t> (i)].detectedHz > 225.0)
        {
            change = i;
            break;
        }
    ASSERT_GT (change, switchSample);
    const auto interval = analysisInterval (GetParam());
    ASSERT_LT (change + interval, static_cast<int> (steps.size()));

    const double start = rendered.tracked[static_cast<std::size_t> (change - 1)];
    ASSERT_NEAR (start, 220.0, 0.5);
    const auto target = steps[static_cast<std::size_t> (change)].detectedHz;
    const auto stepSize = (target - start) / glide();

    // Until the next analysis retargets it, the pitch moves linearly by (target - start) / glide per sample.
    for (int k = 0; k < std::min (glide(), interval); ++k)
        ASSERT_NEAR (rendered.tracked[static_cast<std::size_t> (change + k)], start + (k + 1) * stepSize, 2.0e-3)
            << "sample " << k << " of the glide";

    // The gate never closed during the change, and the organ ends on the new note.
    EXPECT_EQ (firstZeroAfter (rendered.tracked, firstAnalysis()), -1);
    EXPECT_NEAR (rendered.tracked.back(), 330.0f, 0.5f);
}

TEST_P (EngineTiming, FallingEnvelopeClosesTheGateOnTheSampleItReachesTheThreshold)
{
    // A high gate and a damped string: the envelope reaches the threshold while the pitch is still
    // being found, so the hold keeps running.
    Settings settings;
    settings.gate = -20.0f;
    Engine engine (Layout::mono, rate(), settings);
    const auto tone = sine (rate(), 220.0, 0.25f, 0.3);
    const auto decayStart = static_cast<int> (std::lround (0.15 * rate()));
    std::vector<float> damped (tone);
    for (int i = decayStart; i < static_cast<int> (damped.size()); ++i)
        damped[static_cast<std::size_t> (i)] *= static_cast<float> (std::exp (-(i - decayStart) / (0.02 * rate())));
    const Signal input { damped };
    const auto rendered = engine.process (input, 1);

    ReferenceEngine model (rate(), readSettings (engine.get()), Layout::mono);
    const auto steps = model.run (input);

    int thresholdSample = -1;
    for (int i = decayStart; i < static_cast<int> (steps.size()); ++i)
        if (steps[static_cast<std::size_t> (i)].envelope <= steps[static_cast<std::size_t> (i)].gateGain)
        {
            thresholdSample = i;
            break;
        }
    ASSERT_GT (thresholdSample, decayStart);
    // The hold is still running there, so only the envelope can close the gate.
    ASSERT_LT (thresholdSample - lastAccepted (steps, thresholdSample), hold() - 1);

    EXPECT_EQ (firstZeroAfter (rendered.tracked, firstAnalysis()), thresholdSample);
    EXPECT_GT (rendered.tracked[static_cast<std::size_t> (thresholdSample - 1)], 0.0f);
}

TEST_P (EngineTiming, DetectionsWhileTheEnvelopeIsBelowTheGateAreIgnored)
{
    // A crescendo: the detector finds the pitch while the guitar is still under the -40 dB gate.
    Settings settings;
    settings.input = 0.0f;
    settings.gate = -40.0f;
    Engine engine (Layout::mono, rate(), settings);
    const auto length = static_cast<int> (std::lround (0.4 * rate()));
    auto swell = sine (rate(), 262.0, 1.0f, 0.4);
    for (int i = 0; i < length; ++i)
        swell[static_cast<std::size_t> (i)] *= 0.002f + 0.05f * static_cast<float> (i) / static_cast<float> (length);
    const Signal input { swell };
    const auto rendered = engine.process (input, 1);

    ReferenceEngine model (rate(), readSettings (engine.get()), Layout::mono);
    const auto steps = model.run (input);
    int ignored = 0, accepted = -1;
    for (std::size_t i = 0; i < steps.size() && accepted < 0; ++i)
    {
        if (steps[i].analysed && steps[i].detectedHz > 0.0 && ! steps[i].accepted)
            ++ignored;
        if (steps[i].accepted)
            accepted = static_cast<int> (i);
    }
    ASSERT_GT (ignored, 0) << "the input must give detections below the gate";
    ASSERT_GT (accepted, 0);

    // Had an ignored detection restarted the hold, the gate would open as soon as the envelope crossed
    // the threshold, and the first accepted pitch would glide from 220 Hz instead of jumping.
    EXPECT_EQ (firstNonZero (rendered.tracked), accepted);
    EXPECT_EQ (rendered.tracked[static_cast<std::size_t> (accepted)],
               static_cast<float> (steps[static_cast<std::size_t> (accepted)].detectedHz));
}

TEST_P (EngineTiming, GuitarThatNeverExceedsTheGateNeverOpensIt)
{
    Settings settings;
    settings.input = 0.0f;
    settings.gate = -20.0f;
    Engine engine (Layout::mono, rate(), settings);
    const Signal input { sine (rate(), 196.0, 0.05f, 0.15) };
    const auto rendered = engine.process (input, 1);

    ReferenceEngine model (rate(), readSettings (engine.get()), Layout::mono);
    const auto steps = model.run (input);
    ASSERT_TRUE (std::any_of (steps.begin(), steps.end(), [] (const auto& s) { return s.detectedHz > 0.0; }));

    EXPECT_EQ (firstNonZero (rendered.tracked), -1);
    for (const auto sample : rendered.output[0])
        ASSERT_EQ (sample, 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Rates,
                          EngineTiming,
                          ::testing::ValuesIn (commonRates),
                          [] (const auto& testInfo)
                          { return std::to_string (static_cast<int> (testInfo.param.sampleRate)); });

//==============================================================================
struct HoldCase
{
    RateFacts rate;
    double earlierRate; // 0: the first prepare is at `rate`
};

class EngineHold : public ::testing::TestWithParam<HoldCase>
{
};

// A note that turns into noise at the same level: the detector stops finding a pitch while the
// envelope stays above the gate, so only the hold can close the gate. A later note must jump.
TEST_P (EngineHold, HoldClosesTheGateHoldSamplesMinusOneAfterTheLastAcceptedDetection)
{
    const auto& param = GetParam();
    const auto rate = param.rate.sampleRate;
    const auto hold = param.rate.holdSamples;

    Engine engine (Layout::mono, param.earlierRate > 0.0 ? param.earlierRate : rate);
    if (param.earlierRate > 0.0)
    {
        // Leave the engine mid-note at the other rate, then prepare again.
        engine.process ({ sine (param.earlierRate, 247.0, 0.3f, 0.2) }, 256);
        ASSERT_GT (engine.tracked(), 0.0f);
        engine.get().prepareToPlay (rate, 512);
    }

    const auto noiseStart = static_cast<int> (std::lround (0.15 * rate));
    const auto noiseLength = static_cast<int> (std::lround (0.25 * rate));
    const Signal input { concatenate (
        { sine (rate, 220.0, 0.25f, 0.15), noise (noiseLength, 0.4f, 11), sine (rate, 330.0, 0.25f, 0.1) }) };
    const auto secondNoteStart = noiseStart + noiseLength;
    const auto rendered = engine.process (input, 1);

    ReferenceEngine model (rate, readSettings (engine.get()), Layout::mono);
    const auto steps = model.run (input);

    const auto firstAnalysis = firstAnalysisSample (param.rate);
    ASSERT_EQ (std::find_if (rendered.tracked.begin(), rendered.tracked.end(), [] (float f) { return f != 0.0f; }) -
                   rendered.tracked.begin(),
               firstAnalysis);

    int last = -1;
    for (int i = secondNoteStart - 1; i >= 0 && last < 0; --i)
        if (steps[static_cast<std::size_t> (i)].accepted)
            last = i;
    ASSERT_GE (last, noiseStart - 512 * param.rate.decimationFactor);
    const auto closing = last + hold - 1;
    ASSERT_LT (closing, secondNoteStart);
    for (int i = last; i <= closing; ++i)
        ASSERT_GT (steps[static_cast<std::size_t> (i)].envelope, steps[static_cast<std::size_t> (i)].gateGain)
            << "the envelope must stay above the gate while the hold runs out";

    for (int i = last; i < closing; ++i)
        ASSERT_GT (rendered.tracked[static_cast<std::size_t> (i)], 0.0f) << "sample " << i - last << " after";
    EXPECT_EQ (rendered.tracked[static_cast<std::size_t> (closing)], 0.0f);

    // The next accepted detection comes long after the hold expired: the pitch jumps to it.
    int next = -1;
    for (auto i = static_cast<std::size_t> (closing); i < steps.size() && next < 0; ++i)
        if (steps[i].accepted)
            next = static_cast<int> (i);
    ASSERT_GT (next, closing);
    for (int i = closing; i < next; ++i)
        ASSERT_EQ (rendered.tracked[static_cast<std::size_t> (i)], 0.0f);
    EXPECT_EQ (rendered.tracked[static_cast<std::size_t> (next)],
               static_cast<float> (steps[static_cast<std::size_t> (next)].detectedHz));
}

INSTANTIATE_TEST_SUITE_P (Rates,
                          EngineHold,
                          ::testing::Values (HoldCase { commonRates[0], 0.0 },
                                             HoldCase { commonRates[1], 0.0 },
                                             HoldCase { commonRates[2], 0.0 },
                                             HoldCase { commonRates[3], 0.0 },
                                             HoldCase { roundingRate, 0.0 },
                                             HoldCase { commonRates[0], 96000.0 },
                                             HoldCase { commonRates[3], 44100.0 }),
                          [] (const auto& testInfo)
                          {
                              const auto& hold = testInfo.param;
                              auto name = std::to_string (static_cast<int> (hold.rate.sampleRate));
                              if (hold.earlierRate > 0.0)
                                  name += "After" + std::to_string (static_cast<int> (hold.earlierRate));
                              return name;
                          });

} // namespace
} // namespace orvalen::enginetest
