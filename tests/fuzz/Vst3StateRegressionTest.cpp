// Every committed VST3 component state and every input that once broke the wrapper's restore, through
// the fuzz target's checks on the built module, so that a regression fails without the fuzzer.
#include "Vst3StateChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{

std::string contentsOf (const std::filesystem::path& file)
{
    std::ifstream stream (file, std::ios::binary);
    EXPECT_TRUE (stream.good()) << file;
    return { std::istreambuf_iterator<char> (stream), {} };
}

std::vector<std::filesystem::path> filesIn (const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator (folder))
        if (entry.is_regular_file())
            files.push_back (entry.path());
    std::sort (files.begin(), files.end());
    return files;
}

TEST (Vst3StateRegressions, EverySavedStateAndPastFindingPassesTheFuzzTargetsChecks)
{
    orvalen::fuzz::LoadedComponent component { ORVALEN_VST3_MODULE };
    const auto baseline = contentsOf (ORVALEN_VST3_BASELINE);
    for (const auto* folder : { ORVALEN_VST3_STATES, ORVALEN_VST3_REGRESSIONS })
    {
        const auto files = filesIn (folder);
        EXPECT_FALSE (files.empty()) << folder;
        for (const auto& file : files)
            EXPECT_EQ (orvalen::fuzz::restoreAndCheck (component, baseline, contentsOf (file)), "") << file;
    }
}

} // namespace
