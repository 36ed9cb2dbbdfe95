#pragma once

#include "EngineTestSupport.h"
#include "OrganVoice.h"
#include "PitchDetector.h"
#include "PlainOrganVoice.h"
#include "PlainPitchDetector.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cmath>

namespace orvalen::enginetest
{

// The settings of the organ's reverb.
inline juce::Reverb::Parameters organReverbSettings()
{
    juce::Reverb::Parameters settings;
    settings.roomSize = 0.62f;
    settings.damping = 0.45f;
    settings.wetLevel = 0.22f;
    settings.dryLevel = 0.82f;
    settings.width = 1.0f;
    settings.freezeMode = 0.0f;
    return settings;
}

// A sample-by-sample model of the signal chain written from the plug-in's rules: envelope
// follower, detector feed, acceptance above the gate, jump or glide, hold, gate, organ envelope,
// voice, reverb and the dry/wet blend. It also reports what happened on each sample, which is what the
// timing tests need to know (when an analysis ran, what it found, whether it was accepted). It runs on
// any detector and voice with the interfaces of PitchDetector and OrganVoice.
template <typename Detector, typename Voice>
class BasicReferenceEngine
{
public:
    struct Step
    {
        float left = 0.0f;
        float right = 0.0f;
        float tracked = 0.0f;
        float envelope = 0.0f;
        float gateGain = 0.0f;
        bool analysed = false;
        double detectedHz = 0.0;
        bool accepted = false;
        bool gateOpen = false;
    };

    BasicReferenceEngine (double rate, const Settings& settings, Layout layoutToUse)
        : BasicReferenceEngine (rate, settings, layoutToUse, factsFor (rate))
    {
    }

    // `factsToUse` lets a test model a chain with other ramp lengths, to show that a comparison can tell
    // them apart.
    BasicReferenceEngine (double rate, const Settings& settings, Layout layoutToUse, const RateFacts& factsToUse)
        : sampleRate (rate), facts (factsToUse), layout (layoutToUse)
    {
        detector.prepare (sampleRate);
        envelopeAttack = coefficient (0.003);
        envelopeRelease = coefficient (0.045);
        organAttack = coefficient (0.007);
        organRelease = coefficient (0.08);

        const auto values = rawValues (settings);
        for (std::size_t i = 0; i < smoothers.size(); ++i)
        {
            smoothers[i].reset (i == 5 ? facts.fullOrganRampSamples : facts.rampSamples);
            smoothers[i].setCurrentAndTargetValue (values[i]);
        }
        frequency.reset (facts.glideSamples);

        reverb.setSampleRate (sampleRate);
        reverb.setParameters (organReverbSettings());
        reset();
    }

    void reset()
    {
        detector.reset();
        voice.reset();
        reverb.reset();
        holdCounter = facts.holdSamples;
        frequency.setCurrentAndTargetValue (220.0);
        inputEnvelope = 0.0f;
        organEnvelope = 0.0f;
    }

    // Called at every block boundary, as the processor reads its parameters once per block.
    void startBlock (const Settings& settings)
    {
        const auto values = rawValues (settings);
        for (std::size_t i = 0; i < smoothers.size(); ++i)
            smoothers[i].setTargetValue (values[i]);
    }

    Step processSample (float dryLeft, float dryRightInput)
    {
        Step step;
        const auto inputGain = juce::Decibels::decibelsToGain (smoothers[0].getNextValue());
        step.gateGain = juce::Decibels::decibelsToGain (smoothers[1].getNextValue());
        const auto registration = smoothers[2].getNextValue();
        const auto mixAmount = smoothers[3].getNextValue() * 0.01f;
        const auto levelGain = juce::Decibels::decibelsToGain (smoothers[4].getNextValue());
        const auto fullOrgan = smoothers[5].getNextValue();

        const auto dryRight = layout == Layout::stereo ? dryRightInput : dryLeft;
        const auto x = inputGain * dryLeft;
        const auto a = std::abs (x);
        inputEnvelope = (a - inputEnvelope) * (a > inputEnvelope ? envelopeAttack : envelopeRelease) + inputEnvelope;
        step.envelope = inputEnvelope;

        if (detector.pushSample (x))
        {
            step.analysed = true;
            step.detectedHz = detector.getDetectedHz();
            if (step.detectedHz > 0.0 && inputEnvelope > step.gateGain)
            {
                step.accepted = true;
                if (holdCounter >= facts.holdSamples)
                    frequency.setCurrentAndTargetValue (step.detectedHz);
                frequency.setTargetValue (step.detectedHz);
                holdCounter = 0;
            }
        }

        holdCounter = std::min (holdCounter + 1, facts.holdSamples);
        step.gateOpen = inputEnvelope > step.gateGain && holdCounter < facts.holdSamples;
        const auto organTarget = step.gateOpen ? juce::jlimit (0.0f, 1.0f, std::sqrt (4.0f * inputEnvelope)) : 0.0f;
        organEnvelope =
            (organTarget - organEnvelope) * (organTarget > organEnvelope ? organAttack : organRelease) + organEnvelope;
        if (organEnvelope < 1.0e-7f)
            organEnvelope = 0.0f;

        const auto f = frequency.getNextValue();
        step.tracked = step.gateOpen ? static_cast<float> (f) : 0.0f;

        auto organ = voice.renderSample (f, organEnvelope, registration, fullOrgan, levelGain, sampleRate);
        reverb.processStereo (&organ.left, &organ.right, 1);

        if (layout == Layout::mono)
        {
            step.left = ((organ.left + organ.right) * 0.5f - dryLeft) * mixAmount + dryLeft;
        }
        else
        {
            step.left = (organ.left - dryLeft) * mixAmount + dryLeft;
            step.right = (organ.right - dryRight) * mixAmount + dryRight;
        }
        return step;
    }

    // Runs a whole input with constant settings.
    std::vector<Step> run (const Signal& input)
    {
        std::vector<Step> steps;
        const auto& left = input.front();
        const auto& right = input.back();
        for (std::size_t i = 0; i < left.size(); ++i)
            steps.push_back (processSample (left[i], right[i]));
        return steps;
    }

    const RateFacts& rateFacts() const { return facts; }

private:
    static std::array<float, 6> rawValues (const Settings& s)
    {
        return { s.input, s.gate, s.registration, s.mix, s.level, s.fullOrgan };
    }

    float coefficient (double seconds) const
    {
        return static_cast<float> (1.0 - std::exp (-1.0 / (sampleRate * seconds)));
    }

    double sampleRate;
    RateFacts facts;
    Layout layout;
    Detector detector;
    Voice voice;
    juce::Reverb reverb;
    std::array<juce::SmoothedValue<float>, 6> smoothers;
    juce::SmoothedValue<double> frequency;
    float envelopeAttack = 0.0f, envelopeRelease = 0.0f, organAttack = 0.0f, organRelease = 0.0f;
    float inputEnvelope = 0.0f, organEnvelope = 0.0f;
    int holdCounter = 0;
};

// The model on the plug-in's own detector and voice.
using ReferenceEngine = BasicReferenceEngine<PitchDetector, OrganVoice>;

// The straightforward chain: the model on the plain detector and voice, with every gain, sine, fade and
// tanh computed on every sample.
using PlainChain = BasicReferenceEngine<test::PlainPitchDetector, test::PlainOrganVoice>;

} // namespace orvalen::enginetest
