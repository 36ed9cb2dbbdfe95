#pragma once

#include "RenderOptions.h"

namespace orvalen::render
{

// Does what the parsed options ask: a render, the demo or a state file. Needs the message thread
// (a JUCE GUI initialiser alive). Fails with a one-line message.
juce::Result run (const Options& options);

} // namespace orvalen::render
