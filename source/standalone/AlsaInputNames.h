#pragma once

// JUCE's ALSA type names a device by the description ALSA gives it, one description for recording and
// playing. The default device under PipeWire or PulseAudio is described as "Default ALSA Output
// (currently ...)", so the audio settings offered an output's name as the input. This type lists that
// input as "Default ALSA Input (currently ...)"; other descriptions are the devices' own and stay as
// ALSA gives them. A setup saved with the output's name for the input (as Orvalen 1.0.0 saved it) is
// read as the same device.
#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

namespace orvalen::standalone
{

class AlsaInputNames final : public juce::AudioIODeviceType, private juce::AudioIODeviceType::Listener
{
public:
    explicit AlsaInputNames (std::unique_ptr<juce::AudioIODeviceType> alsaType)
        : AudioIODeviceType (alsaType->getTypeName()), alsa (std::move (alsaType))
    {
        alsa->addListener (this);
    }

    ~AlsaInputNames() override { alsa->removeListener (this); }

    // The input's name for a name JUCE gives a device; the name itself when it names no output.
    static juce::String asInputName (const juce::String& name)
    {
        return name.startsWith (outputPrefix) ? inputPrefix + name.substring (juce::String (outputPrefix).length())
                                              : name;
    }

    void scanForDevices() override { alsa->scanForDevices(); }

    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        auto names = alsa->getDeviceNames (wantInputNames);
        if (wantInputNames)
            for (auto& name : names)
                name = asInputName (name);
        return names;
    }

    int getDefaultDeviceIndex (bool forInput) const override { return alsa->getDefaultDeviceIndex (forInput); }
    bool hasSeparateInputsAndOutputs() const override { return alsa->hasSeparateInputsAndOutputs(); }
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        return alsa->getIndexOfDevice (device, asInput);
    }

    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName,
                                       const juce::String& inputDeviceName) override
    {
        const auto inputs = getDeviceNames (true);
        const auto index = inputs.indexOf (inputDeviceName);
        return alsa->createDevice (outputDeviceName, index >= 0 ? alsa->getDeviceNames (true)[index] : inputDeviceName);
    }

private:
    static constexpr const char* outputPrefix = "Default ALSA Output";
    static constexpr const char* inputPrefix = "Default ALSA Input";

    void audioDeviceListChanged() override { callDeviceChangeListeners(); }

    const std::unique_ptr<juce::AudioIODeviceType> alsa;
};

} // namespace orvalen::standalone
