/*
 * Turns a bundle path into a plug-in description and that into a live instance, with the reason
 * for a failure left in errorMessage, and changes the main buses of an existing processor, where
 * only the result tells of a refusal.
 */
#include "PluginHost.h"

namespace orvalen::host
{

namespace
{
juce::AudioChannelSet channelSetFor (int channels)
{
    return juce::AudioChannelSet::canonicalChannelSet (channels);
}
} // namespace

bool describePlugin (const juce::File& bundle, juce::PluginDescription& description, juce::String& errorMessage)
{
    if (! bundle.exists())
    {
        errorMessage = "plug-in not found: " + bundle.getFullPathName();
        return false;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    if (found.isEmpty())
    {
        errorMessage = "not a loadable VST3 plug-in: " + bundle.getFullPathName();
        return false;
    }

    // Copied because found owns the descriptions and deletes them on return.
    description = *found.getFirst();
    return true;
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle,
                                                       double sampleRate,
                                                       int blockSize,
                                                       juce::String& errorMessage)
{
    juce::PluginDescription description;
    if (! describePlugin (bundle, description, errorMessage))
        return nullptr;

    juce::VST3PluginFormat format;
    auto instance = format.createInstanceFromDescription (description, sampleRate, blockSize, errorMessage);
    // JUCE's own reason is kept when it gives one.
    if (instance == nullptr && errorMessage.isEmpty())
        errorMessage = "the plug-in could not be instantiated: " + bundle.getFullPathName();
    return instance;
}

bool setMainLayout (juce::AudioProcessor& plugin, int inputChannels, int outputChannels)
{
    auto layout = plugin.getBusesLayout();
    // Index 0 must exist on both sides below, so a plug-in without an input bus is refused here.
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;

    layout.inputBuses.getReference (0) = channelSetFor (inputChannels);
    layout.outputBuses.getReference (0) = channelSetFor (outputChannels);
    // The layout is read back, so true means that exactly this one is in force, with any further
    // buses as they were.
    return plugin.setBusesLayout (layout) && plugin.getBusesLayout() == layout;
}

} // namespace orvalen::host
