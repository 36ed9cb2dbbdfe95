#pragma once

// A stand-in for JUCE's ALSA device type, for one fault of JUCE 8.0.6: an ALSA device opened with fewer
// inputs than its hardware must run (a stereo interface asked for its first input alone) hands its
// callback only the inputs asked for, but reports as active all those the hardware runs
// (juce_ALSA_linux.cpp: ALSAThread::open widens currentInputChans to the device's minimum channel count
// with ensureMinimumNumBitsSet after filling inputChannelDataForCallback, and
// ALSAAudioIODevice::getActiveInputChannels returns currentInputChans). JUCE's standalone holder sizes
// its buffers by that report and reads past the inputs it was handed. AlsaDevice reports what it hands
// over. Once JUCE reports the inputs it hands over, this file and its one use in StandaloneApp.cpp go.
#include "ForwardingDevice.h"

#include <memory>

namespace orvalen::standalone
{

class AlsaDevice final : public ForwardingDevice
{
public:
    using ForwardingDevice::ForwardingDevice;

    juce::String open (const juce::BigInteger& inputs,
                       const juce::BigInteger& outputs,
                       double rate,
                       int bufferSize) override
    {
        // The inputs it hands over are those asked for that the hardware has.
        handedInputs = inputs.getBitRange (0, wrapped().getInputChannelNames().size());
        return ForwardingDevice::open (inputs, outputs, rate, bufferSize);
    }

    juce::BigInteger getActiveInputChannels() const override
    {
        return wrapped().isOpen() ? handedInputs : juce::BigInteger();
    }

private:
    juce::BigInteger handedInputs;
};

// JUCE's ALSA device type, making AlsaDevice objects.
class AlsaDeviceType final : public juce::AudioIODeviceType
{
public:
    AlsaDeviceType() : AudioIODeviceType ("ALSA") {}

    void scanForDevices() override { alsa->scanForDevices(); }
    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        return alsa->getDeviceNames (wantInputNames);
    }
    int getDefaultDeviceIndex (bool forInput) const override { return alsa->getDefaultDeviceIndex (forInput); }
    bool hasSeparateInputsAndOutputs() const override { return alsa->hasSeparateInputsAndOutputs(); }

    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        auto* const ours = dynamic_cast<AlsaDevice*> (device);
        return ours != nullptr ? alsa->getIndexOfDevice (&ours->wrapped(), asInput) : -1;
    }

    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName,
                                       const juce::String& inputDeviceName) override
    {
        std::unique_ptr<juce::AudioIODevice> device (alsa->createDevice (outputDeviceName, inputDeviceName));
        return device != nullptr ? new AlsaDevice (std::move (device)) : nullptr;
    }

private:
    const std::unique_ptr<juce::AudioIODeviceType> alsa { juce::AudioIODeviceType::createAudioIODeviceType_ALSA() };
};

} // namespace orvalen::standalone
