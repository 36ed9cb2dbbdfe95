#pragma once

#include "InstructionSet.h"

#include <gtest/gtest.h>

#include <string>

namespace orvalen::test
{

inline const char* nameOf (InstructionSet set)
{
    switch (set)
    {
        case InstructionSet::plain:
            return "Plain";
        case InstructionSet::sse2:
            return "Sse2";
        case InstructionSet::avx2:
            return "Avx2";
    }
    return "";
}

// A test run once on each instruction set; a set the build or processor lacks is reported as skipped.
class OnEveryInstructionSet : public ::testing::TestWithParam<InstructionSet>
{
protected:
    void SetUp() override
    {
        if (! isAvailable (GetParam()))
            GTEST_SKIP() << "the " << nameOf (GetParam())
                         << " rendering is not available on this build or processor, so its path is untested here";
    }
};

// For INSTANTIATE_TEST_SUITE_P: every instruction set, named.
inline auto everyInstructionSet()
{
    return ::testing::Values (InstructionSet::plain, InstructionSet::sse2, InstructionSet::avx2);
}

inline std::string instructionSetName (const ::testing::TestParamInfo<InstructionSet>& info)
{
    return nameOf (info.param);
}

} // namespace orvalen::test
