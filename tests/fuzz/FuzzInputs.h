#pragma once

// The committed inputs of a fuzz target as its unit tests replay them: every file of a folder, in the
// order of their names, each in an allocation of exactly its size, as libFuzzer hands over an input, so
// that the sanitizers see any read past its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvalen::fuzz
{

struct Input
{
    std::string name;
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;

    const char* data() const noexcept { return bytes.get(); }
    std::string_view view() const noexcept { return { bytes.get(), size }; }
};

inline Input readInput (const std::filesystem::path& file)
{
    std::ifstream stream (file, std::ios::binary);
    EXPECT_TRUE (stream.good()) << file;
    const std::string contents { std::istreambuf_iterator<char> (stream), {} };
    Input input { file.filename().string(), std::make_unique<char[]> (contents.size()), contents.size() };
    std::copy (contents.begin(), contents.end(), input.bytes.get());
    return input;
}

// A folder without inputs is a mistake in the tree, not a pass.
inline std::vector<Input> inputsIn (const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator (folder))
        if (entry.is_regular_file())
            files.push_back (entry.path());
    std::sort (files.begin(), files.end());
    EXPECT_FALSE (files.empty()) << folder;

    std::vector<Input> inputs;
    for (const auto& file : files)
        inputs.push_back (readInput (file));
    return inputs;
}

// Every input has an entry in a table of expectations keyed by file name, and every entry an input.
template <typename Table>
void expectOneEntryPerInput (const std::vector<Input>& inputs, const Table& table)
{
    std::set<std::string> names;
    for (const auto& input : inputs)
        names.insert (input.name);
    std::set<std::string> entries;
    for (const auto& entry : table)
        entries.insert (entry.first);
    EXPECT_EQ (names, entries) << "the inputs and the table of what each must do differ";
}

} // namespace orvalen::fuzz
