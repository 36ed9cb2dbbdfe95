/*
 * Pins what the processor tells a host about itself apart from its sound: its name, buses,
 * accepted layouts, fixed answers, programs and parameter IDs. Each test makes its own processor,
 * so no state passes from one to the next. Where a call is meant to be refused or to have no
 * effect, the test also reads the processor's state or bus setup again afterwards, since a return
 * value alone would not show a side effect. The layout rule is a table of proposals run through
 * one parameterised test.
 */
#include "InProcess.h"
#include "Vst3ClassIds.h"

#include <gtest/gtest.h>

#include <set>

namespace
{

using juce::AudioChannelSet;
using orvalen::test::createOrvalen;

// Gives the state as a block that compares by content, so that two saves can be tested for
// equality directly.
juce::MemoryBlock savedState (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// The build's identity (vendor, version, the codes behind the class IDs) is checked on the built bundle
// by the hosted and validator tests.
TEST (ProcessorContract, Name)
{
    const auto processor = createOrvalen();
    EXPECT_EQ (processor->getName(), "Orvalen");
}

// Looks at a processor that has not yet been offered any layout, so its default and current
// layouts must agree. The first half checks the buses, the second that their number cannot be
// changed.
TEST (ProcessorContract, OneStereoMainBusEachWay)
{
    const auto processor = createOrvalen();

    struct ExpectedBus
    {
        bool isInput;
        const char* name;
    };

    for (const auto& expected : { ExpectedBus { true, "Guitar" }, ExpectedBus { false, "Output" } })
    {
        SCOPED_TRACE (expected.name);
        // Fatal, because the bus at index 0 is fetched and used next.
        ASSERT_EQ (processor->getBusCount (expected.isInput), 1);
        const auto* bus = processor->getBus (expected.isInput, 0);
        ASSERT_NE (bus, nullptr);
        EXPECT_EQ (bus->getName(), expected.name);
        EXPECT_EQ (bus->getDefaultLayout(), AudioChannelSet::stereo());
        EXPECT_EQ (bus->getCurrentLayout(), AudioChannelSet::stereo());
        EXPECT_TRUE (bus->isEnabledByDefault());
        EXPECT_TRUE (bus->isEnabled());
        EXPECT_TRUE (bus->isMain());
    }

    // One stereo bus each way gives two channels; a further enabled bus would raise the total.
    EXPECT_EQ (processor->getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor->getTotalNumOutputChannels(), 2);

    // The bus count is fixed: no sidechain or auxiliary bus can be added, and the main ones stay.
    EXPECT_FALSE (processor->addBus (true));
    EXPECT_FALSE (processor->addBus (false));
    EXPECT_FALSE (processor->removeBus (true));
    EXPECT_FALSE (processor->removeBus (false));
    // Counted again after the four refused calls, as a call could return false and still have
    // changed something.
    EXPECT_EQ (processor->getBusCount (true), 1);
    EXPECT_EQ (processor->getBusCount (false), 1);
}

// One proposed pair of main bus layouts and whether the processor should take it. The description
// is also the test's name, so it must be unique and free of spaces and punctuation.
struct LayoutCase
{
    const char* description;
    AudioChannelSet input;
    AudioChannelSet output;
    bool accepted;
};

// Lets GoogleTest print a row by its description.
std::ostream& operator<< (std::ostream& stream, const LayoutCase& layoutCase)
{
    return stream << layoutCase.description;
}

class LayoutRule : public ::testing::TestWithParam<LayoutCase>
{
};

// Puts the same proposal to the processor twice, first as a question and then as a request, and
// expects the same answer. A host may rely on the first before it makes the second.
TEST_P (LayoutRule, AnswersTheLayoutTable)
{
    const auto& layoutCase = GetParam();
    const auto processor = createOrvalen();
    // Kept so that a refusal can be shown to leave the layout alone.
    const auto before = processor->getBusesLayout();

    // Holds one entry for each bus, so one input and one output match the processor's fixed bus
    // count.
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (layoutCase.input);
    layout.outputBuses.add (layoutCase.output);

    EXPECT_EQ (processor->checkBusesLayoutSupported (layout), layoutCase.accepted);
    EXPECT_EQ (processor->setBusesLayout (layout), layoutCase.accepted);

    // An accepted layout is taken as proposed; a refused one leaves the processor as it was.
    EXPECT_TRUE (processor->getBusesLayout() == (layoutCase.accepted ? layout : before));
}

// A channel set without channels, which is how JUCE describes a bus that is switched off.
const AudioChannelSet disabled {};

// Three pairs are accepted: mono to mono, mono to stereo and stereo to stereo. Stereo to mono is
// refused although both sets are known, so the rule concerns the pair and not each side alone.
// After MonoToMono the processor must report mono both ways; after StereoToMono it must still
// report the layout it started with.
INSTANTIATE_TEST_SUITE_P (
    Table,
    LayoutRule,
    ::testing::Values (
        LayoutCase { "MonoToMono", AudioChannelSet::mono(), AudioChannelSet::mono(), true },
        LayoutCase { "MonoToStereo", AudioChannelSet::mono(), AudioChannelSet::stereo(), true },
        LayoutCase { "StereoToStereo", AudioChannelSet::stereo(), AudioChannelSet::stereo(), true },
        LayoutCase { "StereoToMono", AudioChannelSet::stereo(), AudioChannelSet::mono(), false },
        LayoutCase { "DisabledToMono", disabled, AudioChannelSet::mono(), false },
        LayoutCase { "DisabledToStereo", disabled, AudioChannelSet::stereo(), false },
        LayoutCase { "DisabledToDisabled", disabled, disabled, false },
        LayoutCase { "MonoToDisabled", AudioChannelSet::mono(), disabled, false },
        LayoutCase { "StereoToDisabled", AudioChannelSet::stereo(), disabled, false },
        LayoutCase { "MonoToLcr", AudioChannelSet::mono(), AudioChannelSet::createLCR(), false },
        LayoutCase { "StereoToSurround51", AudioChannelSet::stereo(), AudioChannelSet::create5point1(), false },
        LayoutCase { "LcrToStereo", AudioChannelSet::createLCR(), AudioChannelSet::stereo(), false },
        LayoutCase { "LcrToLcr", AudioChannelSet::createLCR(), AudioChannelSet::createLCR(), false },
        LayoutCase { "Surround51ToStereo", AudioChannelSet::create5point1(), AudioChannelSet::stereo(), false },
        LayoutCase { "Surround51ToSurround51", AudioChannelSet::create5point1(), AudioChannelSet::create5point1(),
                     false },
        // Two or one channels that are not the left/right or centre sets are still "other sets".
        LayoutCase { "TwoDiscreteToStereo", AudioChannelSet::discreteChannels (2), AudioChannelSet::stereo(), false },
        LayoutCase { "OneDiscreteToStereo", AudioChannelSet::discreteChannels (1), AudioChannelSet::stereo(), false }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.description); });

TEST (ProcessorContract, ConstantAnswers)
{
    const auto processor = createOrvalen();
    EXPECT_EQ (processor->getTailLengthSeconds(), 6.0);
    EXPECT_FALSE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_FALSE (processor->isMidiEffect());
    EXPECT_FALSE (processor->supportsMPE());
    EXPECT_TRUE (processor->hasEditor());
    EXPECT_FALSE (processor->supportsDoublePrecisionProcessing());
    // Null means that the processor offers the host no bypass parameter of its own.
    EXPECT_EQ (processor->getBypassParameter(), nullptr);
    EXPECT_EQ (processor->getLatencySamples(), 0);

    // Latency and tail are asked for again once the processor is prepared, since they must not
    // depend on the sample rate or block size being set.
    processor->prepareToPlay (48000.0, 256);
    EXPECT_EQ (processor->getLatencySamples(), 0);
    EXPECT_EQ (processor->getTailLengthSeconds(), 6.0);
    processor->releaseResources();
}

TEST (ProcessorContract, OneUnnamedProgramThatProgramCallsCannotChange)
{
    const auto processor = createOrvalen();
    // Sets a value as a host would before the state is taken, so the comparison at the end covers
    // a value that was sent and not just a new processor.
    processor->getParameters()[1]->setValueNotifyingHost (0.8f);
    const auto before = savedState (*processor);

    EXPECT_EQ (processor->getNumPrograms(), 1);
    EXPECT_EQ (processor->getCurrentProgram(), 0);

    // There is one program, so 3 is out of range and 0 is valid; neither call may touch the state
    // or the current program.
    processor->setCurrentProgram (3);
    processor->setCurrentProgram (0);
    processor->changeProgramName (0, "Renamed");

    EXPECT_EQ (processor->getCurrentProgram(), 0);
    // Asks for the one valid index and for one past the end; both must give an empty name, the
    // first even after the attempt to rename it.
    for (const auto index : { 0, 5 })
        EXPECT_TRUE (processor->getProgramName (index).isEmpty()) << "program " << index;
    EXPECT_EQ (savedState (*processor), before);
}

// Hosts tell the parameters apart by the hash of their string IDs alone.
TEST (ProcessorContract, ParameterIdsHashToDistinctVst3Ids)
{
    const auto processor = createOrvalen();
    std::set<std::uint32_t> seen;
    for (const auto* parameter : processor->getParameters())
    {
        const auto id = dynamic_cast<const juce::AudioProcessorParameterWithID&> (*parameter).getParameterID();
        // The second part of what insert returns is false when the number is already in the set,
        // so a clash is reported with the ID that caused it.
        EXPECT_TRUE (seen.insert (orvalen::test::vst3ParameterId (id.toStdString())).second) << id;
    }
    EXPECT_EQ (seen.size(), orvalen::test::parameterIds.size());
}

} // namespace
