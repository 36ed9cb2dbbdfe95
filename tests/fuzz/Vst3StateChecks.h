#pragma once

#include "Vst3Module.h"

#include <string>
#include <string_view>

namespace orvalen::fuzz
{

// Restores the baseline (a genuine state with every value changed from its default and the bypass on),
// then the input, and checks what a component state from outside may and may not do: the component
// still saves a state, with the plug-in's block and JUCE's trailer, one element for each parameter and
// its value a number within the parameter's range; that state restores to itself byte for byte; a
// plug-in part that the plug-in's reader refuses leaves the plug-in's block as it was, and a state
// without private data that the wrapper reads leaves the bypass as it was. Returns what failed, or an
// empty string.
std::string restoreAndCheck (LoadedComponent& component, std::string_view baseline, std::string_view input);

} // namespace orvalen::fuzz
