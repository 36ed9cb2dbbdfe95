#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace orvalen::render
{

// Where Orvalen.vst3 is looked for when no --plugin is given, in the order VST3 hosts search on Linux:
// the bundle this build made, but only for the orvalen-render this build made (an installed copy must
// not pick up a build tree), then the user's ~/.vst3, then /usr/local/lib/vst3 and /usr/lib/vst3.
std::vector<juce::File> pluginSearchPlaces();

// The first of the places that holds a bundle; fails naming every place when none does.
juce::Result findPlugin (const std::vector<juce::File>& places, juce::File& bundle);

} // namespace orvalen::render
