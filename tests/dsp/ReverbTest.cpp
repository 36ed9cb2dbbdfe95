// The plug-in's reverb against juce::Reverb, bit for bit on every output sample and on every rendering of
// its delay network: long random input at several rates, with parameter changes and their ramps, freeze,
// resets in the middle of a tail, silences after a reset and after sound, values small enough for JUCE's
// denormal guard to round, and numbers that are not finite (any NaN for a NaN), with and without denormals
// flushed.
#include "Reverb.h"
#include "InstructionSetTesting.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
using orvalen::InstructionSet;

std::uint32_t bitsOf (float value)
{
    std::uint32_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}

// The bits to compare: a NaN's sign and payload depend on which operand the compiler put first, in JUCE's
// code as in ours, so every NaN counts as the same value.
std::uint32_t comparedBitsOf (float value)
{
    return std::isnan (value) ? 0x7fc00000u : bitsOf (value);
}

enum class Input
{
    // Uniform in [-1, 1) on both channels.
    noise,
    // Zeros of both signs: an empty reverb stays empty, a full one rings on.
    silence,
    // Around 1e-8 and below float's normal range, where 0.1 added and taken away rounds.
    faint,
    // Loud on the left only.
    leftOnly,
    // Infinities and NaNs among ordinary samples.
    notFinite
};

struct Segment
{
    Input input;
    double seconds;
};

// What happens before a segment is processed.
struct Step
{
    enum class Action
    {
        none,
        setSampleRate,
        setParameters,
        setRandomParameters,
        reset
    };
    Action action;
    double sampleRate = 0.0;
    juce::Reverb::Parameters parameters {};
    Segment segment { Input::silence, 0.0 };
};

juce::Reverb::Parameters organSettings()
{
    return { 0.62f, 0.45f, 0.22f, 0.82f, 1.0f, 0.0f };
}

juce::Reverb::Parameters frozen()
{
    auto settings = organSettings();
    settings.freezeMode = 0.7f;
    return settings;
}

// The organ's settings a step of one unit in the last place away, which JUCE takes as no change.
juce::Reverb::Parameters nudged()
{
    auto settings = organSettings();
    for (auto* value : { &settings.roomSize, &settings.damping, &settings.wetLevel, &settings.dryLevel })
        *value = std::nextafter (*value, 2.0f);
    return settings;
}

juce::Reverb::Parameters notANumber()
{
    auto settings = organSettings();
    settings.damping = std::numeric_limits<float>::quiet_NaN();
    return settings;
}

using Action = Step::Action;

// The processor's own sequence first (rate, settings, reset, silence under the ramps, a note, its tail),
// then everything else the reverb can be asked to do.
const std::vector<Step> script {
    { Action::none, 0.0, {}, { Input::noise, 0.3 } },
    { Action::setSampleRate, 48000.0, {}, { Input::silence, 0.0 } },
    { Action::setParameters, 0.0, organSettings(), { Input::silence, 0.2 } },
    { Action::reset, 0.0, {}, { Input::silence, 0.1 } },
    // Sound while the gains ramp, after a reset, then silence once they stand still.
    { Action::reset, 0.0, {}, { Input::silence, 0.0 } },
    { Action::setRandomParameters, 0.0, {}, { Input::noise, 0.005 } },
    { Action::none, 0.0, {}, { Input::silence, 0.1 } },
    { Action::setParameters, 0.0, organSettings(), { Input::noise, 3.0 } },
    { Action::none, 0.0, {}, { Input::silence, 6.0 } },
    { Action::setParameters, 0.0, nudged(), { Input::noise, 0.2 } },
    { Action::reset, 0.0, {}, { Input::noise, 0.1 } },
    { Action::none, 0.0, {}, { Input::silence, 0.5 } },
    { Action::setRandomParameters, 0.0, {}, { Input::noise, 0.3 } },
    { Action::setParameters, 0.0, frozen(), { Input::noise, 0.2 } },
    { Action::setParameters, 0.0, frozen(), { Input::silence, 0.5 } },
    { Action::setRandomParameters, 0.0, {}, { Input::leftOnly, 0.2 } },
    { Action::setRandomParameters, 0.0, {}, { Input::faint, 0.5 } },
    { Action::reset, 0.0, {}, { Input::faint, 0.5 } },
    { Action::setSampleRate, 22050.0, {}, { Input::noise, 0.5 } },
    { Action::reset, 0.0, {}, { Input::silence, 0.2 } },
    { Action::setRandomParameters, 0.0, {}, { Input::noise, 0.3 } },
    { Action::setSampleRate, 96000.0, {}, { Input::silence, 0.1 } },
    { Action::setRandomParameters, 0.0, {}, { Input::noise, 0.4 } },
    // A damping that is not a number turns even silence after a reset into NaNs.
    { Action::setParameters, 0.0, notANumber(), { Input::noise, 0.05 } },
    { Action::reset, 0.0, {}, { Input::silence, 0.05 } },
    { Action::setParameters, 0.0, organSettings(), { Input::silence, 0.05 } },
    { Action::reset, 0.0, {}, { Input::silence, 0.1 } },
    { Action::none, 0.0, {}, { Input::notFinite, 0.05 } },
    { Action::reset, 0.0, {}, { Input::noise, 0.2 } },
    { Action::setSampleRate, 1000.0, {}, { Input::noise, 2.0 } },
    { Action::setSampleRate, 44100.0, {}, { Input::noise, 0.2 } },
};

class ReverbAgainstJuce : public orvalen::test::OnEveryInstructionSet
{
protected:
    void run (bool flushDenormals)
    {
        const auto denormals = flushDenormals ? std::make_unique<juce::ScopedNoDenormals>() : nullptr;
        orvalen::Reverb ours;
        ASSERT_TRUE (ours.useInstructionSet (GetParam()));
        ASSERT_EQ (ours.getInstructionSet(), GetParam());
        juce::Reverb theirs;

        std::mt19937 random (7);
        std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
        std::uniform_real_distribution<float> setting (-0.1f, 1.1f);
        std::uniform_int_distribution<int> blockLength (1, 300);
        double sampleRate = 44100.0;
        long compared = 0;
        // Silent input answered by a tail, and by the empty reverb's zeros.
        long ringing = 0;
        long empty = 0;
        std::vector<float> oursLeft, oursRight, theirsLeft, theirsRight;

        for (std::size_t stepIndex = 0; stepIndex < script.size(); ++stepIndex)
        {
            const auto& step = script[stepIndex];
            SCOPED_TRACE ("step " + std::to_string (stepIndex));
            switch (step.action)
            {
                case Action::none:
                    break;
                case Action::setSampleRate:
                    sampleRate = step.sampleRate;
                    ours.setSampleRate (sampleRate);
                    theirs.setSampleRate (sampleRate);
                    break;
                case Action::setParameters:
                case Action::setRandomParameters:
                {
                    auto parameters = step.parameters;
                    if (step.action == Action::setRandomParameters)
                        parameters = { setting (random), setting (random), setting (random),
                                       setting (random), setting (random), setting (random) * 0.4f };
                    theirs.setParameters (parameters);
                    ours.setParameters ({ parameters.roomSize, parameters.damping, parameters.wetLevel,
                                          parameters.dryLevel, parameters.width, parameters.freezeMode });
                    break;
                }
                case Action::reset:
                    ours.reset();
                    theirs.reset();
                    break;
            }

            const auto length = static_cast<int> (step.segment.seconds * sampleRate);
            for (int start = 0; start < length;)
            {
                const auto block = std::min (blockLength (random), length - start);
                oursLeft.resize (static_cast<std::size_t> (block));
                oursRight.resize (static_cast<std::size_t> (block));
                for (std::size_t i = 0; i < oursLeft.size(); ++i)
                {
                    const auto [left, right] = sample (step.segment.input, random, unit);
                    oursLeft[i] = left;
                    oursRight[i] = right;
                }
                theirsLeft = oursLeft;
                theirsRight = oursRight;
                ours.processStereo (oursLeft.data(), oursRight.data(), block);
                theirs.processStereo (theirsLeft.data(), theirsRight.data(), block);

                for (std::size_t i = 0; i < oursLeft.size(); ++i, ++compared)
                {
                    if (step.segment.input == Input::silence)
                        (orvalen::exactlyEqual (oursLeft[i], 0.0f) && orvalen::exactlyEqual (oursRight[i], 0.0f)
                             ? empty
                             : ringing) += 1;
                    ASSERT_EQ (comparedBitsOf (oursLeft[i]), comparedBitsOf (theirsLeft[i]))
                        << "left, sample " << compared << ": " << oursLeft[i] << " against " << theirsLeft[i];
                    ASSERT_EQ (comparedBitsOf (oursRight[i]), comparedBitsOf (theirsRight[i]))
                        << "right, sample " << compared << ": " << oursRight[i] << " against " << theirsRight[i];
                }
                start += block;
            }
        }
        EXPECT_GT (ringing, static_cast<long> (48000 * 5.0));
        EXPECT_GT (empty, static_cast<long> (48000 * 0.2));
    }

    static std::pair<float, float> sample (Input input,
                                           std::mt19937& random,
                                           std::uniform_real_distribution<float>& unit)
    {
        switch (input)
        {
            case Input::noise:
                return { unit (random), unit (random) };
            case Input::silence:
                return { unit (random) < 0.0f ? -0.0f : 0.0f, unit (random) < 0.0f ? -0.0f : 0.0f };
            case Input::faint:
                return { 1.0e-8f * unit (random), 1.0e-39f * unit (random) };
            case Input::leftOnly:
                return { 8.0f * unit (random), 0.0f };
            case Input::notFinite:
            {
                const auto pick = unit (random);
                constexpr auto infinity = std::numeric_limits<float>::infinity();
                if (pick < -0.98f)
                    return { infinity, 0.5f };
                if (pick > 0.98f)
                    return { 0.1f, std::numeric_limits<float>::quiet_NaN() };
                if (pick > 0.96f)
                    return { pick, -infinity };
                return { pick, pick };
            }
        }
        return {};
    }
};

TEST_P (ReverbAgainstJuce, EveryOutputSampleHasJucesBits)
{
    run (false);
}

TEST_P (ReverbAgainstJuce, EveryOutputSampleHasJucesBitsWithDenormalsFlushed)
{
    run (true);
}

INSTANTIATE_TEST_SUITE_P (Renderings,
                          ReverbAgainstJuce,
                          orvalen::test::everyInstructionSet(),
                          orvalen::test::instructionSetName);

} // namespace
