#include "Orvalen.h"
#include "OrvalenIdentity.h"
#include "dsp/OrganVoice.h"
#include "dsp/PitchDetector.h"
#include "dsp/Reverb.h"
#include "state/Parameters.h"
#include "state/StateReader.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace
{

using orvalen::OrganVoice;
using orvalen::PitchDetector;
using orvalen::Reverb;

using orvalen::parameters::fullOrganIndex;
using orvalen::parameters::gateIndex;
using orvalen::parameters::inputIndex;
using orvalen::parameters::levelIndex;
using orvalen::parameters::mixIndex;
using orvalen::parameters::numParameters;
using orvalen::parameters::registrationIndex;

constexpr auto& parameterTable = orvalen::parameters::table;

constexpr std::array<const char*, numParameters> parameterIds = []
{
    std::array<const char*, numParameters> ids {};
    for (std::size_t i = 0; i < ids.size(); ++i)
        ids[i] = parameterTable[i].id;
    return ids;
}();

// The window's knobs are the parameters before the switch.
constexpr std::size_t numSliders = fullOrganIndex;

// A switch whose normalised value reads exactly 0 or 1. A host may send anything in between (0.27 means
// off); reporting that back unchanged would make a restored "off" look different from the host's value.
class SwitchParameter final : public juce::AudioParameterBool
{
public:
    using AudioParameterBool::AudioParameterBool;

private:
    float getValue() const override { return get() ? 1.0f : 0.0f; }
};

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& parameter : parameterTable)
    {
        const juce::ParameterID id { parameter.id, 1 };
        if (parameter.isSwitch)
            layout.add (std::make_unique<SwitchParameter> (
                id, parameter.name, juce::exactlyEqual (parameter.defaultValue, parameter.maximum)));
        else
            layout.add (std::make_unique<juce::AudioParameterFloat> (
                id, parameter.name,
                juce::NormalisableRange<float> { parameter.minimum, parameter.maximum, parameter.step },
                parameter.defaultValue));
    }
    return layout;
}

Reverb::Parameters organReverbSettings()
{
    Reverb::Parameters settings;
    settings.roomSize = 0.62f;
    settings.damping = 0.45f;
    settings.wetLevel = 0.22f;
    settings.dryLevel = 0.82f;
    settings.width = 1.0f;
    settings.freezeMode = 0.0f;
    return settings;
}

// One-pole smoothing coefficient for time constant T, derived in double and stored as float.
float onePoleCoefficient (double sampleRate, double timeConstantSeconds)
{
    return static_cast<float> (1.0 - std::exp (-1.0 / (sampleRate * timeConstantSeconds)));
}

// juce::Decibels::decibelsToGain of the last value given, worked out again only when a value differs from
// the last in any bit: an idle smoother hands over the same value sample after sample.
class CachedGain
{
public:
    float operator() (float decibels) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &decibels, sizeof bits);
        if (bits != lastBits)
        {
            lastBits = bits;
            gain = juce::Decibels::decibelsToGain (decibels);
        }
        return gain;
    }

private:
    // A quiet NaN, whose gain is 0.
    std::uint32_t lastBits = 0x7fc00000;
    float gain = 0.0f;
};

float followEnvelope (float value, float target, float attack, float release)
{
    const auto coefficient = target > value ? attack : release;
    return (target - value) * coefficient + value;
}

juce::String statusText (float trackedHz)
{
    if (trackedHz > 0.0f)
    {
        // Not juce::String (value, 1): its stream takes the process's global C++ locale, and a host
        // that set one with a decimal comma would show "82,4". to_chars always writes a point.
        std::array<char, 64> digits {};
        const auto written = std::to_chars (digits.data(), digits.data() + digits.size(),
                                            static_cast<double> (trackedHz), std::chars_format::fixed, 1);
        return "Tracking " + juce::String (digits.data(), static_cast<size_t> (written.ptr - digits.data())) + " Hz";
    }
    return "Listening for guitar";
}

//==============================================================================
class OrganEditor final : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    OrganEditor (juce::AudioProcessor& processorToEdit,
                 juce::AudioProcessorValueTreeState& parameters,
                 const std::atomic<float>& trackedFrequency)
        : AudioProcessorEditor (processorToEdit), trackedFrequencyHz (trackedFrequency)
    {
        for (std::size_t i = 0; i < sliders.size(); ++i)
        {
            auto& slider = sliders[i];
            slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
            slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 90, 24);
            slider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0xffc9b4e9));
            slider.setName (parameterTable[i].name);
            addAndMakeVisible (slider);
            sliderAttachments[i] = std::make_unique<SliderAttachment> (parameters, parameterTable[i].id, slider);
        }

        fullOrganButton.setButtonText (parameterTable[fullOrganIndex].name);
        addAndMakeVisible (fullOrganButton);
        fullOrganAttachment =
            std::make_unique<ButtonAttachment> (parameters, parameterTable[fullOrganIndex].id, fullOrganButton);

        setSize (700, 300);
        startTimerHz (15);
    }

    ~OrganEditor() override = default;

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff241f31));

        g.setColour (juce::Colour (0xffeee1bd));
        g.setFont (juce::FontOptions (30.0f, juce::Font::bold));
        g.drawText ("Orvalen", 26, 16, 470, 42, juce::Justification::centredLeft, true);
        g.setFont (juce::FontOptions (16.0f, juce::Font::plain));
        g.drawText ("Guitar pipe organ / Single-note lines", 28, 61, 500, 25, juce::Justification::centredLeft, true);

        for (int i = 0; i < 9; ++i)
        {
            const auto x = 555.0f + 12.0f * static_cast<float> (i);
            const auto height = 30.0f + 8.0f * static_cast<float> (4 - std::abs (i - 4));
            const auto top = 93.0f - height;
            g.setGradientFill (juce::ColourGradient (juce::Colour (0xffe8e2d8), x, top, juce::Colour (0xff736980),
                                                     x + 9.0f, top, false));
            g.fillRoundedRectangle (x, top, 9.0f, height, 3.0f);
            g.setColour (juce::Colour (0xff30293b));
            g.fillRect (x + 2.0f, 81.0f, 5.0f, 4.0f);
        }

        g.setFont (juce::FontOptions (14.0f, juce::Font::plain));
        g.setColour (juce::Colour (captionColour));
        for (std::size_t i = 0; i < numSliders; ++i)
            g.drawText (parameterTable[i].name, 25 + 132 * static_cast<int> (i), 235, 122, 23,
                        juce::Justification::centred, true);

        g.drawText (statusText (trackedFrequencyHz.load()), 390, 103, 280, 25, juce::Justification::centredRight, true);

        g.setColour (juce::Colour (0xffd2d8d1));
        g.drawText ("Clean single-note guitar input / Mix blends organ and guitar.", 26, 268, 650, 20,
                    juce::Justification::centredLeft, true);
    }

    void resized() override
    {
        fullOrganButton.setBounds (25, 103, 280, 27);
        for (std::size_t i = 0; i < numSliders; ++i)
            sliders[i].setBounds (25 + 132 * static_cast<int> (i), 143, 122, 90);
    }

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    // Light warm grey for captions and the status line, between the title and footer colours.
    static constexpr juce::uint32 captionColour = 0xffe6e1d6;

    void timerCallback() override { repaint (390, 103, 280, 25); }

    const std::atomic<float>& trackedFrequencyHz;
    std::array<juce::Slider, numSliders> sliders;
    std::array<std::unique_ptr<SliderAttachment>, numSliders> sliderAttachments;
    juce::ToggleButton fullOrganButton;
    std::unique_ptr<ButtonAttachment> fullOrganAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrganEditor)
};

//==============================================================================
class Orvalen final : public juce::AudioProcessor
{
public:
    Orvalen()
        : AudioProcessor (BusesProperties()
                              .withInput ("Guitar", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          parameters (*this, nullptr, "Orvalen", createParameterLayout())
    {
        for (std::size_t i = 0; i < parameterValues.size(); ++i)
            parameterValues[i] = parameters.getRawParameterValue (parameterIds[i]);
    }

    ~Orvalen() override = default;

    const juce::String getName() const override { return "Orvalen"; }

    void prepareToPlay (double newSampleRate, int) override
    {
        // No host runs audio outside this range. Below about 200 Hz the reverb's design has no delay
        // lines left, far above it they would be absurdly long, and a rate that is not a number means
        // nothing; such a request is ignored and the engine keeps the state it had.
        if (! (newSampleRate >= orvalen::identity::lowestSampleRate &&
               newSampleRate <= orvalen::identity::highestSampleRate))
            return;

        sampleRate = newSampleRate;
        pitchDetector.prepare (sampleRate);

        envelopeAttack = onePoleCoefficient (sampleRate, 0.003);
        envelopeRelease = onePoleCoefficient (sampleRate, 0.045);
        organAttack = onePoleCoefficient (sampleRate, 0.007);
        organRelease = onePoleCoefficient (sampleRate, 0.08);
        holdSamples = juce::roundToInt (sampleRate * 0.09);

        for (std::size_t i = 0; i < smoothedParameters.size(); ++i)
        {
            smoothedParameters[i].reset (sampleRate, i == fullOrganIndex ? 0.04 : 0.02);
            smoothedParameters[i].setCurrentAndTargetValue (parameterValues[i]->load());
        }

        organFrequency.reset (sampleRate, 0.012);
        reverb.setSampleRate (sampleRate);
        reverb.setParameters (organReverbSettings());
        reset();
    }

    void releaseResources() override {}

    // Hosts get 32-bit processing only, so the double-precision overload keeps JUCE's default.
    using AudioProcessor::processBlock;

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        const juce::ScopedNoDenormals noDenormals;

        for (std::size_t i = 0; i < smoothedParameters.size(); ++i)
            smoothedParameters[i].setTargetValue (parameterValues[i]->load());

        pitchDetector.setMode (trackingMode.load (std::memory_order_relaxed));

        const auto numSamples = buffer.getNumSamples();
        const auto numChannels = buffer.getNumChannels();
        if (numSamples <= 0 || numChannels <= 0)
            return;

        // With a mono input the second output channel holds no input, so it is written but never read.
        const bool stereoInput = getTotalNumInputChannels() > 1 && numChannels > 1;
        auto* const first = buffer.getWritePointer (0);
        auto* const second = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;

        // A smoother that does not ramp returns its target on every sample and changes nothing, so while
        // none ramps the values are taken once for the whole block.
        const bool ramping = std::any_of (smoothedParameters.begin(), smoothedParameters.end(),
                                          [] (const auto& smoother) { return smoother.isSmoothing(); });
        if (ramping)
            processSamples<true> (first, second, stereoInput, numSamples);
        else
            processSamples<false> (first, second, stereoInput, numSamples);
    }

    double getTailLengthSeconds() const override { return orvalen::identity::tailSeconds; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    void reset() override
    {
        pitchDetector.reset();
        organVoice.reset();
        reverb.reset();
        holdCounter = holdSamples;
        organFrequency.setCurrentAndTargetValue (220.0);
        inputEnvelope = 0.0f;
        organEnvelope = 0.0f;
        trackedFrequencyHz.store (0.0f);
    }

    juce::AudioProcessorEditor* createEditor() override
    {
        return new OrganEditor (*this, parameters, trackedFrequencyHz);
    }
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override
    {
        if (const auto xml = parameters.copyState().createXml())
            copyXmlToBinary (*xml, destData);
    }

    void setStateInformation (const void* data, int sizeInBytes) override
    {
        if (sizeInBytes <= 0)
            return;

        const auto document = orvalen::state::readBlock (data, static_cast<std::size_t> (sizeInBytes),
                                                         parameters.state.getType().toString().toStdString());
        if (document.has_value())
            parameters.replaceState (stateTreeFrom (*document));
    }

    const std::atomic<float>& getTrackedFrequency() const noexcept { return trackedFrequencyHz; }
    void setTrackingMode (PitchDetector::Mode mode) noexcept { trackingMode.store (mode, std::memory_order_relaxed); }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        const auto in = layouts.getMainInputChannelSet();
        const auto out = layouts.getMainOutputChannelSet();

        if (in != juce::AudioChannelSet::mono() && in != juce::AudioChannelSet::stereo())
            return false;
        return out == in || out == juce::AudioChannelSet::stereo();
    }

private:
    static_assert (std::atomic<float>::is_always_lock_free);
    static_assert (std::atomic<PitchDetector::Mode>::is_always_lock_free);

    // The values the chain takes from the six smoothers on a sample, with the dB values as gains.
    struct ParameterValues
    {
        float inputGain, gateGain, registration, mixAmount, levelGain, fullOrgan;
    };

    // Steps every smoother once, in index order.
    ParameterValues nextParameterValues() noexcept
    {
        const auto inputGain = inputGainCache (smoothedParameters[inputIndex].getNextValue());
        const auto gateGain = gateGainCache (smoothedParameters[gateIndex].getNextValue());
        const auto registration = smoothedParameters[registrationIndex].getNextValue();
        const auto mixAmount = smoothedParameters[mixIndex].getNextValue() * 0.01f;
        const auto levelGain = levelGainCache (smoothedParameters[levelIndex].getNextValue());
        const auto fullOrgan = smoothedParameters[fullOrganIndex].getNextValue();
        return { inputGain, gateGain, registration, mixAmount, levelGain, fullOrgan };
    }

    // The per-sample chain; with rampingParameters false no smoother ramps and the values are taken once.
    template <bool rampingParameters>
    void processSamples (float* const first, float* const second, const bool stereoInput, const int numSamples) noexcept
    {
        ParameterValues values {};
        if constexpr (! rampingParameters)
            values = nextParameterValues();
        for (int i = 0; i < numSamples; ++i)
        {
            if constexpr (rampingParameters)
                values = nextParameterValues();
            const auto [inputGain, gateGain, registration, mixAmount, levelGain, fullOrgan] = values;

            const auto dryLeft = first[i];
            const auto dryRight = stereoInput ? second[i] : dryLeft;
            // A NaN or infinite sample would stay in the envelope and the detector's filters for good and
            // keep the organ off; the tracking path takes it as silence, while the dry path passes it on.
            const auto gained = inputGain * dryLeft;
            const auto x = std::isfinite (gained) ? gained : 0.0f;

            inputEnvelope = followEnvelope (inputEnvelope, std::abs (x), envelopeAttack, envelopeRelease);

            if (pitchDetector.pushSample (x))
            {
                const auto detected = pitchDetector.getDetectedHz();
                if (detected > 0.0 && inputEnvelope > gateGain)
                {
                    if (holdCounter >= holdSamples)
                        organFrequency.setCurrentAndTargetValue (detected);
                    organFrequency.setTargetValue (detected);
                    holdCounter = 0;
                }
            }

            holdCounter = std::min (holdCounter + 1, holdSamples);

            const bool gateOpen = inputEnvelope > gateGain && holdCounter < holdSamples;
            const auto organTarget = gateOpen ? juce::jlimit (0.0f, 1.0f, std::sqrt (4.0f * inputEnvelope)) : 0.0f;
            organEnvelope = followEnvelope (organEnvelope, organTarget, organAttack, organRelease);
            if (organEnvelope < 1.0e-7f)
                organEnvelope = 0.0f;

            const auto frequency = organFrequency.getNextValue();
            trackedFrequencyHz.store (gateOpen ? static_cast<float> (frequency) : 0.0f, std::memory_order_relaxed);

            // The voice may return +0 where the full computation gives -0. The reverb only adds, subtracts
            // and multiplies, so the sign of a zero going in can change only the signs of zeros in its state
            // and output, and the blend (wet - dry) * mix + dry gives the same bits for a wet +0 and -0:
            // -dry * mix + dry for a dry that is not zero, the same zero for one that is. So the output is
            // the same to the bit.
            auto organ =
                organVoice.renderSample (frequency, organEnvelope, registration, fullOrgan, levelGain, sampleRate);
            reverb.processStereo (&organ.left, &organ.right, 1);

            if (second == nullptr)
            {
                first[i] = ((organ.left + organ.right) * 0.5f - dryLeft) * mixAmount + dryLeft;
            }
            else
            {
                first[i] = (organ.left - dryLeft) * mixAmount + dryLeft;
                second[i] = (organ.right - dryRight) * mixAmount + dryRight;
            }
        }
    }

    // The tree for replaceState, built from the parsed document instead of through ValueTree::fromXml,
    // which decodes "base64:" attributes into blocks of whatever size they claim. The first child whose
    // id names a parameter describes it and later ones are dropped, so a save writes one child per
    // parameter and a reload restores the same values. A value that is not a finite number leaves its
    // parameter where it is; a child without a value sets the default, and a parameter without a child
    // keeps its value, as JUCE does. Everything else is kept as text and changes nothing.
    juce::ValueTree stateTreeFrom (const orvalen::state::Element& document) const
    {
        auto state = treeWithAttributesOf (document);

        std::array<bool, numParameters> described {};
        for (const auto& element : document.children)
        {
            const auto* const id = element.findAttribute ("id");
            const auto found =
                id == nullptr ? parameterIds.end() : std::find (parameterIds.begin(), parameterIds.end(), *id);
            if (found == parameterIds.end())
            {
                state.appendChild (treeFrom (element), nullptr);
                continue;
            }

            const auto index = static_cast<std::size_t> (found - parameterIds.begin());
            if (std::exchange (described[index], true))
                continue;

            // A value that JUCE would decode from "base64:value" is a block of bytes, not a number.
            auto child = treeFrom (element);
            const auto* const text = element.findAttribute ("value");
            if (text != nullptr || element.findAttribute ("base64:value") != nullptr)
            {
                // Brought into range here, in double, so that no huge value is narrowed to float; the
                // parameter then puts it on its step as before.
                const auto& range = parameters.getParameterRange (parameterIds[index]);
                const auto value = text != nullptr ? orvalen::state::parseNumber (*text) : std::nullopt;
                child.setProperty ("value",
                                   value.has_value() ? std::clamp (*value, static_cast<double> (range.start),
                                                                   static_cast<double> (range.end))
                                                     : static_cast<double> (parameterValues[index]->load()),
                                   nullptr);
            }
            state.appendChild (child, nullptr);
        }

        // replaceState adds a child for a parameter the document leaves out and then sets that parameter
        // to its default; giving the child the current value keeps the parameter where it was.
        for (std::size_t i = 0; i < numParameters; ++i)
            if (! described[i])
                state.appendChild (
                    juce::ValueTree ("PARAM", { { "id", parameterIds[i] }, { "value", parameterValues[i]->load() } }),
                    nullptr);

        return state;
    }

    static juce::String textOf (const std::string& text)
    {
        return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
    }

    // The element's name and attributes, as text. Attributes named "base64:..." are dropped, because
    // JUCE's readers would decode them into blocks of whatever size they claim.
    static juce::ValueTree treeWithAttributesOf (const orvalen::state::Element& element)
    {
        juce::ValueTree tree { juce::Identifier (textOf (element.name)) };
        for (const auto& [name, value] : element.attributes)
            if (name.rfind ("base64:", 0) != 0)
                tree.setProperty (textOf (name), textOf (value), nullptr);
        return tree;
    }

    // The element with its child elements; character data has no place in a state tree.
    static juce::ValueTree treeFrom (const orvalen::state::Element& element)
    {
        auto tree = treeWithAttributesOf (element);
        for (const auto& child : element.children)
            tree.appendChild (treeFrom (child), nullptr);
        return tree;
    }

    juce::AudioProcessorValueTreeState parameters;
    PitchDetector pitchDetector;
    std::array<std::atomic<float>*, numParameters> parameterValues {};
    std::atomic<float> trackedFrequencyHz { 0.0f };
    // Set by the app or the renderer, taken up by the detector at the start of each block.
    std::atomic<PitchDetector::Mode> trackingMode { PitchDetector::Mode::standard };
    std::array<juce::SmoothedValue<float>, numParameters> smoothedParameters;
    juce::SmoothedValue<double> organFrequency;
    OrganVoice organVoice;
    // JUCE's reverb to the bit, with its delay network in vector lanes.
    Reverb reverb;
    double sampleRate = 44100.0;
    float envelopeAttack = 0.0f;
    float envelopeRelease = 0.0f;
    float organAttack = 0.0f;
    float organRelease = 0.0f;
    float inputEnvelope = 0.0f;
    float organEnvelope = 0.0f;
    std::int32_t holdCounter = 0;
    std::int32_t holdSamples = 0;
    // The gains of the smoothed "input", "gate" and "level" values, for processBlock only.
    CachedGain inputGainCache;
    CachedGain gateGainCache;
    CachedGain levelGainCache;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Orvalen)
};

} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new Orvalen();
}

const std::atomic<float>& orvalenTrackedFrequency (const juce::AudioProcessor& processor)
{
    return static_cast<const Orvalen&> (processor).getTrackedFrequency();
}

void orvalenSetTrackingMode (juce::AudioProcessor& processor, orvalen::PitchDetector::Mode mode)
{
    static_cast<Orvalen&> (processor).setTrackingMode (mode);
}
