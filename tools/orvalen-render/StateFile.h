#pragma once

#include "StateReader.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace orvalen::render
{

// The plug-in's own state inside what the hosted instance saves: JUCE's VST3 host writes a VST3PluginState
// document, as a "VC2!" block, whose IComponent element holds the component's state in base64, and the
// component's state starts with the plug-in's own block (root element Orvalen). A state file written by
// --save-state holds exactly what the hosted instance saved. Both documents are read with the plug-in's
// own reader, so that a state file can never reach JUCE's XML parser as it is.
struct OrvalenState
{
    state::Element document;
    std::string text;
};

std::optional<OrvalenState> orvalenStateIn (const juce::MemoryBlock& hostState);

// Reads a state file and gives what the hosted instance restores from: the checked text in a block of the
// plug-in's own format, wrapped by JUCE itself, so that JUCE's XML parser only ever reads what JUCE wrote.
// Fails with a one-line message when
// the file is missing,
// unreadable or not a state the plug-in's reader vouches for.
juce::Result readStateFile (const juce::File& file, juce::MemoryBlock& hostState);

// The plug-in's own block holding a state's text, as the processor saves it and restores from it.
juce::MemoryBlock pluginStateFor (const std::string& orvalenText);

// What the hosted instance restores from, wrapped by JUCE around the plug-in's own block.
juce::MemoryBlock hostStateFor (const std::string& orvalenText);

} // namespace orvalen::render
