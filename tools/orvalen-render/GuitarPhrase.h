#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace orvalen::render
{

// A clean single-note electric guitar phrase from a plucked-string model: picked notes from the low
// E string to the top of the neck, hammer-ons, slides and rests, about 13 s long, peaking at -6 dBFS.
// The same sample rate always gives the same samples.
juce::AudioBuffer<float> synthesiseGuitarPhrase (double sampleRate);

} // namespace orvalen::render
