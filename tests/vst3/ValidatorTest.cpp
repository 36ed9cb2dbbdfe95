/*
 * Runs the VST 3 validator on the built bundle as a separate process and checks what it prints.
 * runValidator starts it, waits, and turns its text into a report of checks, information blocks
 * and totals; the tests work on that report alone. One test, run with and without an extra flag,
 * allows exactly one known complaint, and another compares the factory, class and bus details with
 * the expected ones. The parser depends on the exact form of the validator's lines, so a change in
 * that form shows up as failing tests.
 */
#include "TestProcess.h"
#include "Vst3ClassIds.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

// Ten minutes, in milliseconds.
constexpr int validatorTimeoutMs = 600000;

// One section of the output: the name from its bracketed heading, the lines up to its verdict, and
// the verdict. It counts as failed until a success line is read, so a check that breaks off half
// way is not taken for a pass.
struct ValidatorCheck
{
    std::string name;
    std::vector<std::string> lines;
    bool succeeded = false;
};

// The -1 values mean that no exit status or no result line was seen, which keeps these cases apart
// from a real count of 0.
struct ValidatorReport
{
    std::string output;
    int exitStatus = -1;
    std::vector<ValidatorCheck> checks;
    std::map<std::string, std::map<std::string, std::string>> blocks; // "Factory Info", "Class Info 0", ...
    int passed = -1;
    int failed = -1;
};

// The validator's output, its own and what it writes as errors, in order; `option` is one of its flags or
// empty.
ValidatorReport runValidator (const std::string& option)
{
    ValidatorReport report;
    std::vector<std::string> arguments { ORVALEN_TEST_VALIDATOR };
    if (! option.empty())
        arguments.push_back (option);
    arguments.push_back (ORVALEN_TEST_BUNDLE);
    orvalen::test::ProcessOptions run;
#ifdef ORVALEN_VALIDATOR_PRELOAD
    // The dynamic linker loads this library into the validator ahead of its other libraries. It is
    // set for the child process only, and only in builds that define the macro.
    run.environment["LD_PRELOAD"] = ORVALEN_VALIDATOR_PRELOAD;
#endif
    // The process ID in the name keeps test programs that run at the same time from sharing a
    // file.
    run.outputFile =
        (std::filesystem::temp_directory_path() / ("orvalen-validator-" + std::to_string (::getpid()) + ".log"))
            .string();
    orvalen::test::TestProcess validator (arguments, run);
    // Without a status the report keeps its -1, and whatever was printed up to then is still
    // parsed.
    if (const auto status = validator.waitForExit (validatorTimeoutMs))
        report.exitStatus = *status;
    // Has to come before the file is removed.
    report.output = validator.log();
    std::filesystem::remove (run.outputFile);

    const std::regex checkStart (R"(^\[(.+)\]$)");
    const std::regex result (R"(^Result: (\d+) tests passed, (\d+) tests failed$)");
    const std::regex blockStart (R"(^  ((Factory Info|Class Info \d+)):$)");
    // The space after the equals sign is optional and the value may be empty, so a field with
    // nothing in it is still recorded. A tab followed by "vendor = TOLV" gives the key vendor and
    // the value TOLV.
    const std::regex blockEntry (R"(^\t(\w+) = ?(.*)$)");

    std::istringstream lines (report.output);
    std::string line, block;
    // The check now being read, or null between checks. It points into report.checks, which may
    // move its elements when it grows; that does no harm, as an entry is added either while this
    // is null or just before it is set anew.
    ValidatorCheck* open = nullptr;
    while (std::getline (lines, line))
    {
        std::smatch match;
        // Tested first because the verdict lines are in brackets too and would otherwise match
        // checkStart and open a check of that name.
        if (line == "[Succeeded]" || line == "[XXXXXXX Failed]")
        {
            if (open != nullptr)
                open->succeeded = line == "[Succeeded]";
            else
                report.checks.push_back ({ "(outside a check)", {}, false });
            open = nullptr;
        }
        else if (std::regex_match (line, match, checkStart))
        {
            report.checks.push_back ({ match[1], {}, false });
            open = &report.checks.back();
        }
        else if (std::regex_match (line, match, result))
        {
            report.passed = std::stoi (match[1]);
            report.failed = std::stoi (match[2]);
        }
        else if (std::regex_match (line, match, blockStart))
        {
            block = match[1];
        }
        else if (! block.empty() && std::regex_match (line, match, blockEntry))
        {
            report.blocks[block][match[1]] = match[2];
        }
        else
        {
            // Any other line ends the information block, so a later indented line of the same
            // shape is not filed under it.
            block.clear();
            if (open != nullptr)
                open->lines.push_back (line);
        }
    }
    return report;
}

bool mentions (const std::vector<std::string>& lines, const std::string& text)
{
    for (const auto& line : lines)
        if (line.find (text) != std::string::npos)
            return true;
    return false;
}

class Validator : public ::testing::TestWithParam<const char*>
{
};

// Holds the validator to one failure, and that failure to one error line with known wording. A
// second complaint fails the test, and so does the loss of the expected one.
TEST_P (Validator, OnlyTheUnnamedProgramFails)
{
    const auto report = runValidator (GetParam());
    // Adds the validator's whole output to any failure message below.
    SCOPED_TRACE (report.output);

    ASSERT_GE (report.passed, 0) << "no result line";
    EXPECT_GT (report.passed, 0);
    EXPECT_EQ (report.failed, 1);
    // Sets the checks the parser found against the validator's own totals, so a section it missed
    // or a verdict outside a check does not go unnoticed.
    ASSERT_EQ (static_cast<int> (report.checks.size()), report.passed + report.failed);

    std::vector<const ValidatorCheck*> failures;
    for (const auto& check : report.checks)
        if (! check.succeeded)
            failures.push_back (&check);
    ASSERT_EQ (failures.size(), 1u);

    // The one program is meant to have no name; any other complaint is a fault.
    const auto& failure = *failures.front();
    EXPECT_EQ (failure.name, "Scan Programs");
    std::vector<std::string> errors;
    for (const auto& line : failure.lines)
        if (line.rfind ("ERROR:", 0) == 0)
            errors.push_back (line);
    ASSERT_EQ (errors.size(), 1u);
    EXPECT_EQ (errors.front(), "ERROR: Programlist 000->Program 000: has no name!!!");
    EXPECT_TRUE (mentions (failure.lines, "\"Factory Presets\" (1 programs)"));
    EXPECT_NE (report.exitStatus, 0);
}

// The lambda names the two runs, since neither parameter can serve as part of a test name itself.
INSTANTIATE_TEST_SUITE_P (Runs,
                          Validator,
                          ::testing::Values ("", "-e"),
                          [] (const auto& instance)
                          { return std::string (*instance.param == '\0' ? "Default" : "Extensive"); });

// Writes four 32-bit words as a braced class ID. The words 00112233, 44556677, 8899AABB and
// CCDDEEFF become {00112233-4455-6677-8899-AABBCCDDEEFF}, which is 38 characters and fits the
// buffer with its closing zero.
std::string braced (const std::array<std::uint32_t, 4>& words)
{
    char text[40];
    std::snprintf (text, sizeof (text), "{%08X-%04X-%04X-%04X-%04X%08X}", words[0], words[1] >> 16, words[1] & 0xffffu,
                   words[2] >> 16, words[2] & 0xffffu, words[3]);
    return text;
}

TEST (ValidatorScan, FactoryClassesAndBusesAsTheSdkHostSeesThem)
{
    const auto report = runValidator ("");
    SCOPED_TRACE (report.output);

    // A copy, because looking up with [] adds missing keys and the report is const. A missing
    // block or field then reads as empty text.
    auto blocks = report.blocks;
    EXPECT_EQ (blocks["Factory Info"]["vendor"], "TOLV");
    EXPECT_EQ (blocks["Factory Info"]["url"], "");
    EXPECT_EQ (blocks["Factory Info"]["email"], "");

    struct ExpectedClass
    {
        const char* block;
        const char* category;
        const char* classId;
    };
    for (const auto& expected :
         { ExpectedClass { "Class Info 0", "Audio Module Class", orvalen::test::componentClassId },
           ExpectedClass { "Class Info 1", "Component Controller Class", orvalen::test::controllerClassId } })
    {
        SCOPED_TRACE (expected.block);
        auto& entry = blocks[expected.block];
        EXPECT_EQ (entry["name"], "Orvalen");
        EXPECT_EQ (entry["category"], expected.category);
        EXPECT_EQ (entry["subCategories"], "Fx|Pitch Shift");
        EXPECT_EQ (entry["version"], orvalen::test::expectedVersion);
        EXPECT_EQ (entry["sdkVersion"], "VST 3.7.12");
        EXPECT_EQ (entry["cid"], expected.classId);
    }

    // Lines by check name. If a name occurs twice the later check replaces the earlier, and a name
    // that never occurred gives no lines, so mentions returns false and the test fails.
    std::map<std::string, std::vector<std::string>> checkLines;
    for (const auto& check : report.checks)
        checkLines[check.name] = check.lines;

    // The component names the controller class it is edited by.
    EXPECT_TRUE (mentions (checkLines["Scan Editor Classes"],
                           "Controller CID: " + braced (orvalen::test::controllerClassWords)));
    // The same buses that the in-process tests expect, here as a host sees them through the VST 3
    // interface: one audio bus each way, both main and active by default, and no event buses.
    EXPECT_TRUE (mentions (checkLines["Scan Buses"], "Audio Buses: [1 In(s) => 1 Out(s)]"));
    EXPECT_TRUE (mentions (checkLines["Scan Buses"], "In [0]: \"Guitar\" (Main-Default Active)"));
    EXPECT_TRUE (mentions (checkLines["Scan Buses"], "Out[0]: \"Output\" (Main-Default Active)"));
    EXPECT_TRUE (mentions (checkLines["Scan Buses"], "Event Buses: [0 In(s) => 0 Out(s)]"));
}

} // namespace
