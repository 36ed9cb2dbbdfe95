/*
 * Builds the ordered list of places where the bundle may be and picks the first that is a
 * directory, so the order of the list alone decides which copy wins.
 */
#include "PluginSearch.h"

#include "OrvalenIdentity.h"
#include "OutputFile.h"

namespace orvalen::render
{

std::vector<juce::File> pluginSearchPlaces()
{
    std::vector<juce::File> places;
    // /proc/self/exe is the running program itself, whatever path or link it was started through.
    if (isSameFile (juce::File ("/proc/self/exe"), juce::File (ORVALEN_BUILT_RENDERER)))
        places.emplace_back (ORVALEN_BUILT_BUNDLE);

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    for (const auto& folder : { home.getChildFile (orvalen::identity::userVst3Folder),
                                juce::File ("/usr/local/lib/vst3"), juce::File ("/usr/lib/vst3") })
        places.push_back (folder.getChildFile ("Orvalen.vst3"));
    return places;
}

juce::Result findPlugin (const std::vector<juce::File>& places, juce::File& bundle)
{
    juce::StringArray searched;
    for (const auto& place : places)
    {
        // A VST3 bundle on Linux is a folder, so a plain file of that name is passed over and
        // named among the places searched.
        if (place.isDirectory())
        {
            // bundle is written only on success; after a failure it still holds the caller's
            // value.
            bundle = place;
            return juce::Result::ok();
        }
        searched.add (place.getFullPathName());
    }
    return juce::Result::fail ("plug-in not found; looked for " + searched.joinIntoString (", then ") +
                               " (give one with --plugin PATH)");
}

} // namespace orvalen::render
