#pragma once

// An audio device that passes everything on to a device of JUCE's, for the app's own device types to
// change what they must of JUCE's devices and nothing else. The callback sees this device, never the
// one inside.
#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

namespace orvalen::standalone
{

class ForwardingDevice : public juce::AudioIODevice, private juce::AudioIODeviceCallback
{
public:
    explicit ForwardingDevice (std::unique_ptr<juce::AudioIODevice> wrappedDevice)
        : AudioIODevice (wrappedDevice->getName(), wrappedDevice->getTypeName()), device (std::move (wrappedDevice))
    {
    }

    // Closed here, while this object still passes its callbacks on.
    ~ForwardingDevice() override { device->close(); }

    juce::AudioIODevice& wrapped() const { return *device; }

    juce::String open (const juce::BigInteger& inputs,
                       const juce::BigInteger& outputs,
                       double rate,
                       int bufferSize) override
    {
        return device->open (inputs, outputs, rate, bufferSize);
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
    juce::BigInteger getActiveInputChannels() const override { return device->getActiveInputChannels(); }
    juce::BigInteger getActiveOutputChannels() const override { return device->getActiveOutputChannels(); }
    int getOutputLatencyInSamples() override { return device->getOutputLatencyInSamples(); }
    int getInputLatencyInSamples() override { return device->getInputLatencyInSamples(); }
    int getXRunCount() const noexcept override { return device->getXRunCount(); }

protected:
    // For a device that must be made anew; only while closed.
    void replaceWrapped (std::unique_ptr<juce::AudioIODevice> newDevice) { device = std::move (newDevice); }

private:
    // JUCE's device names itself to the callback; the callback must see this device instead.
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
};

} // namespace orvalen::standalone
