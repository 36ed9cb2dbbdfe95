/*
 * Checks a new processor's name and its tracked frequency of zero.
 */
#include "InProcess.h"
#include <gtest/gtest.h>
TEST (Smoke, Name) { auto p = orvalen::test::createOrvalen(); EXPECT_EQ (p->getName(), "Orvalen"); EXPECT_EQ (orvalenTrackedFrequency (*p).load(), 0.0f); }
