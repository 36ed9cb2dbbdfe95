#pragma once

// The app's Presets menu: one item per factory preset, each setting all six values of the processor as
// a host would, so that the window, the saved state and the audio all follow. Free of the app's window
// and audio code, so that the tests use exactly this menu.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace orvalen::app
{

juce::PopupMenu makePresetsMenu (juce::AudioProcessor& processor);

} // namespace orvalen::app
