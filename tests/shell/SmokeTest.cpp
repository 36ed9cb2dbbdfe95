#include "InProcess.h"
#include <gtest/gtest.h>
TEST (Smoke, Name) { EXPECT_EQ (orvalen::test::createOrvalen()->getName(), "Orvalen"); }
