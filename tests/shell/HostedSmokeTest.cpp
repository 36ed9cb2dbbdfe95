/*
 * Loads the default bundle at 48 kHz with 512-sample blocks and checks its name, parameter count
 * and two layout requests.
 */
#include "PluginHost.h"
#include <gtest/gtest.h>
TEST (HostedSmoke, Loads) {
  juce::String error;
  auto p = orvalen::host::loadPlugin (orvalen::host::defaultBundle(), 48000, 512, error);
  ASSERT_NE (p, nullptr) << error;
  EXPECT_EQ (p->getName(), "Orvalen");
  EXPECT_EQ (p->getParameters().size(), 7);
  EXPECT_TRUE (orvalen::host::setMainLayout (*p, 1, 2));
  EXPECT_FALSE (orvalen::host::setMainLayout (*p, 2, 1));
}
