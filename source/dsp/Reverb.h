#pragma once

#include "ExactlyEqual.h"
#include "InstructionSet.h"
#include "ReverbNetwork.h"
#include "StereoSample.h"

#include <vector>

namespace orvalen
{

// JUCE's juce::Reverb (the Freeverb design) to the bit, with the same setters, parameters, 10 ms
// parameter ramps and delay lengths per sample rate, but with its delay network in vector lanes. Every
// output sample and every value in the delay lines is the one juce::Reverb gives for the same calls.
// Free of framework types.
class Reverb
{
public:
    struct Parameters
    {
        float roomSize = 0.5f;
        float damping = 0.5f;
        float wetLevel = 0.33f;
        float dryLevel = 0.4f;
        float width = 1.0f;
        // Below 0.5 normal, from 0.5 on the network keeps circulating what it holds.
        float freezeMode = 0.0f;
    };

    // juce::Reverb's defaults and its 44.1 kHz set-up.
    Reverb();
    Reverb (const Reverb&) = delete;
    Reverb& operator= (const Reverb&) = delete;

    // Ramps the gains and the damping to the new values over 10 ms.
    void setParameters (const Parameters& newParameters) noexcept;

    // Sizes the delay lines for the rate (1 kHz to 1 MHz), empties them and ends any ramp at its target.
    void setSampleRate (double sampleRate);

    // Empties the delay lines.
    void reset() noexcept;

    // Processes numSamples pairs in place.
    void processStereo (float* left, float* right, int numSamples) noexcept;

    // Switches to another rendering of the delay network; returns false and keeps the current one when this
    // build or processor lacks it. A new reverb takes widestInstructionSet().
    bool useInstructionSet (InstructionSet set) noexcept;
    InstructionSet getInstructionSet() const noexcept { return instructionSet; }

private:
    // juce::SmoothedValue<float> with linear steps, operation for operation.
    class Ramp
    {
    public:
        void reset (double sampleRate, double seconds) noexcept;
        void setTargetValue (float value) noexcept;

        float getNextValue() noexcept
        {
            if (countdown <= 0)
                return target;
            --countdown;
            if (countdown > 0)
                current += step;
            else
                current = target;
            return current;
        }

        bool isRamping() const noexcept { return countdown > 0; }
        float getTargetValue() const noexcept { return target; }

    private:
        float current = 0.0f;
        float target = 0.0f;
        float step = 0.0f;
        int countdown = 0;
        int stepsToTarget = 0;
    };

    void updateSteadiness() noexcept;
    void processRamping (float* left, float* right, int numSamples) noexcept;

    float gain = 0.0f;
    Ramp damping, feedback, dryGain, wetGain1, wetGain2;

    // While no ramp runs, every ramp's value is its target, taken once here.
    bool ramping = false;
    float steadyDamping = 0.0f;
    float steadyFeedback = 0.0f;
    float steadyDry = 0.0f;
    float steadyWet1 = 0.0f;
    float steadyWet2 = 0.0f;

    // Whether the delay lines have held nothing but zeros since they were last emptied, and whether zeros
    // fed in keep it so: with finite coefficients every value the network computes from zeros is +0, so
    // its output is +0 on both channels and its lines keep their zeros, wherever they stand. The network
    // can then be left out.
    bool holdsSilence = true;
    bool steadyKeepsSilence = true;

    reverbNetwork::Network network {};
    std::vector<float> combStorage;
    std::vector<float> allPassStorage;
    InstructionSet instructionSet = InstructionSet::plain;
    StereoSample (*processNetwork) (reverbNetwork::Network&,
                                    float,
                                    float,
                                    float) noexcept = reverbNetwork::processPlain;
};

inline void Reverb::processStereo (float* left, float* right, int numSamples) noexcept
{
    if (ramping)
    {
        processRamping (left, right, numSamples);
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const float dryLeft = left[i];
        const float dryRight = right[i];
        StereoSample out;
        if (! (holdsSilence && steadyKeepsSilence && exactlyEqual (dryLeft, 0.0f) && exactlyEqual (dryRight, 0.0f)))
        {
            out = processNetwork (network, (dryLeft + dryRight) * gain, steadyDamping, steadyFeedback);
            holdsSilence = false;
        }
        left[i] = out.left * steadyWet1 + out.right * steadyWet2 + dryLeft * steadyDry;
        right[i] = out.right * steadyWet1 + out.left * steadyWet2 + dryRight * steadyDry;
    }
}

} // namespace orvalen
