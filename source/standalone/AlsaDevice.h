#pragma once

// A stand-in for JUCE's ALSA device type, for one fault of JUCE 8.0.6: an ALSA device opened with fewer
// inputs than its hardware must run (a stereo interface asked for its first input alone) hands its
// callback only the inputs asked for, but reports as active all those the hardware runs
// (juce_ALSA_linux.cpp: ALSAThread::open widens currentInputChans to the device's minimum channel count
// with ensureMinimumNumBitsSet after filling inputChannelDataForCallback, and
// ALSAAudioIODevice::getActiveInputChannels returns currentInputChans). JUCE's standalone holder sizes
// its buffers by that report and reads past the inputs it was handed. AlsaDevice reports what it hands
// over. Once JUCE reports the inputs it hands over, this file and its one use in StandaloneApp.cpp go.
#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

namespace orvalen::standalone
{

class AlsaDevice final : public juce::AudioIODevice, private juce::AudioIODeviceCallback
{
public:
    explicit AlsaDevice (std::unique_ptr<juce::AudioIODevice> alsaDevice)
        : AudioIODevice (alsaDevice->getName(), alsaDevice->getTypeName()), device (std::move (alsaDevice))
    {
    }

    // Closed here, while this object still passes its callbacks on.
    ~AlsaDevice() override { device->close(); }

    juce::AudioIODevice& wrapped() const { return *device; }

    juce::String open (const juce::BigInteger& inputs,
                       const juce::BigInteger& outputs,
                       double rate,
                       int bufferSize) override
    {
        // The inputs it hands over are those asked for that the hardware has.
        handedInputs = inputs.getBitRange (0, device->getInputChannelNames().size());
        return device->open (inputs, outputs, rate, bufferSize);
    }

    juce::BigInteger getActiveInputChannels() const override
    {
        return device->isOpen() ? handedInputs : juce::BigInteger();
    }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        callback = newCallback;
        device->start (newCallback != nullptr ? this : nullptr);
    }

    void stop() override
    {
        device->stop();
        callback = nullptr;
    }

    juce::StringArray getOutputChannelNames() override { return device->getOutputChannelNames(); }
    juce::StringArray getInputChannelNames() override { return device->getInputChannelNames(); }
    juce::Array<double> getAvailableSampleRates() override { return device->getAvailableSampleRates(); }
    juce::Array<int> getAvailableBufferSizes() override { return device->getAvailableBufferSizes(); }
    int getDefaultBufferSize() override { return device->getDefaultBufferSize(); }
    void close() override { device->close(); }
    bool isOpen() override { return device->isOpen(); }
    bool isPlaying() override { return device->isPlaying(); }
    juce::String getLastError() override { return device->getLastError(); }
    int getCurrentBufferSizeSamples() override { return device->getCurrentBufferSizeSamples(); }
    double getCurrentSampleRate() override { return device->getCurrentSampleRate(); }
    int getCurrentBitDepth() override { return device->getCurrentBitDepth(); }
    juce::BigInteger getActiveOutputChannels() const override { return device->getActiveOutputChannels(); }
    int getOutputLatencyInSamples() override { return device->getOutputLatencyInSamples(); }
    int getInputLatencyInSamples() override { return device->getInputLatencyInSamples(); }
    int getXRunCount() const noexcept override { return device->getXRunCount(); }

private:
    // The ALSA device names itself to the callback; the callback must see this device instead.
    void audioDeviceAboutToStart (juce::AudioIODevice*) override { callback->audioDeviceAboutToStart (this); }
    void audioDeviceStopped() override { callback->audioDeviceStopped(); }
    void audioDeviceError (const juce::String& message) override { callback->audioDeviceError (message); }

    void audioDeviceIOCallbackWithContext (const float* const* inputs,
                                           int numInputs,
                                           float* const* outputs,
                                           int numOutputs,
                                           int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override
    {
        callback->audioDeviceIOCallbackWithContext (inputs, numInputs, outputs, numOutputs, numSamples, context);
    }

    std::unique_ptr<juce::AudioIODevice> device;
    juce::AudioIODeviceCallback* callback = nullptr;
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
