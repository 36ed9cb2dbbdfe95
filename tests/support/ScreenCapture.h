#pragma once

#include <juce_graphics/juce_graphics.h>

namespace orvalen::test
{
// The whole X display as it is shown now (the root window's contents); an invalid image when no
// display can be opened.
juce::Image captureScreen();

// JUCE installs a forgiving X error handler only inside a JUCEApplication; a host without one needs
// the same, or Xlib's default handler ends the process on the first harmless error (such as a
// window-manager atom that Xvfb does not have).
void ignoreXErrors();
} // namespace orvalen::test
