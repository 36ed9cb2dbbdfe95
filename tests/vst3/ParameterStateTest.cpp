/*
 * Checks the plug-in's parameters and saved state by calling a processor directly. Some tests
 * compare the parameters with a table and send them normalised values, others take the block of a
 * new processor apart byte by byte or send values through a save and a restore, and a
 * parameterised test feeds hand-built blocks to the restore. Those blocks start as XML text from
 * small builders, get their header in stateBlock and go in through restore. The outcome is then
 * read twice, as live values and as the XML of the next save. Arrays of values follow the host
 * order of the parameters.
 */
#include "InProcess.h"
#include "Vst3ClassIds.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{

using orvalen::test::createOrvalen;
using orvalen::test::defaultValues;
using orvalen::test::parameterIds;
using orvalen::test::parameterTable;

// Taken from the ID list, so the arrays and loops below follow it. The names in Index and the
// hand-written lists of values do not, and have to be extended by hand when a parameter is added.
constexpr std::size_t numParameters = parameterIds.size();
using Values = std::array<float, numParameters>;

// Positions in the processor's parameter list and in every Values array, so the order here must be
// the order of parameterIds. The enum is unscoped so that a name can be used as an array index
// without a cast.
enum Index : std::size_t
{
    input,
    gate,
    registration,
    mix,
    level,
    fullOrgan
};

// Every parameter of the plug-in is ranged; a cast that fails throws and fails the test.
const juce::RangedAudioParameter& ranged (juce::AudioProcessor& processor, std::size_t index)
{
    return dynamic_cast<const juce::RangedAudioParameter&> (*processor.getParameters()[static_cast<int> (index)]);
}

// The parameter's value in its own units, converted from its normalised value; the raw value the audio
// thread reads is private to the processor.
float rawValue (juce::AudioProcessor& processor, std::size_t index)
{
    const auto& parameter = ranged (processor, index);
    // JUCE also snaps the converted value to the range's step here, so the result is a legal value
    // and not just a scaled one.
    return parameter.convertFrom0to1 (parameter.getValue());
}

Values rawValues (juce::AudioProcessor& processor)
{
    Values values {};
    for (std::size_t i = 0; i < numParameters; ++i)
        values[i] = rawValue (processor, i);
    return values;
}

// Goes the way a host does, one parameter at a time and in normalised form. The values given are
// in the parameters' own units, so each is converted by its own range first.
void setRawValues (juce::AudioProcessor& processor, const Values& values)
{
    for (std::size_t i = 0; i < numParameters; ++i)
    {
        auto* parameter = processor.getParameters()[static_cast<int> (i)];
        parameter->setValueNotifyingHost (ranged (processor, i).convertTo0to1 (values[i]));
    }
}

// The tolerance leaves room for float rounding but not for a wrong step. Near -80 neighbouring
// floats are about 0.0000076 apart, so an error of one float passes, while the 0.01 step is a
// thousand times the tolerance. The checks do not stop at the first mismatch, so one run names
// every parameter that is off.
void expectValues (const Values& actual, const Values& expected)
{
    for (std::size_t i = 0; i < numParameters; ++i)
        EXPECT_NEAR (actual[i], expected[i], 1.0e-5f) << parameterIds[i];
}

// Copies the state into a vector so that two saves can be compared byte for byte with == and cut
// up with iterators.
std::vector<char> savedBlock (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto* bytes = static_cast<const char*> (block.getData());
    return { bytes, bytes + block.getSize() };
}

// The caller makes sure that four bytes follow the offset. The bytes 44, 1, 0, 0 give 44 + 256 =
// 300.
std::uint32_t littleEndian32 (const std::vector<char>& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    // The step through unsigned char matters where char is signed: a byte of 0x80 would otherwise
    // widen to 0xffffff80 and set all the higher bits of the result.
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t> (static_cast<unsigned char> (bytes[offset + i])) << (8 * i);
    return value;
}

// The XML text of a saved block, read by hand from the header rather than through JUCE's reader.
std::string xmlTextOf (const std::vector<char>& block)
{
    // Nine bytes are the least a block can have: four of magic, four of length and the zero after
    // the text.
    if (block.size() < 9)
        return {};
    // The length field is taken at its word, so this is meant for blocks the processor has saved
    // and not for the made-up ones in the table below.
    return { block.begin() + 8, block.begin() + 8 + static_cast<std::ptrdiff_t> (littleEndian32 (block, 4)) };
}

// Gives the first match in document order, or null when there is none. The element still belongs
// to root, so the pointer must not outlive it.
const juce::XmlElement* findParam (const juce::XmlElement& root, const char* id)
{
    for (const auto* child : root.getChildWithTagNameIterator ("PARAM"))
        if (child->getStringAttribute ("id") == id)
            return child;
    return nullptr;
}

// Builds a block in the layout the processor saves: magic, length in little-endian order, text,
// closing zero. Without a lengthField the length is that of the text, not counting the zero. A
// given one is written as it is, which lets a test claim more or fewer bytes than there are. The
// magic needs at least four characters.
std::vector<char> stateBlock (const std::string& text,
                              std::optional<std::int32_t> lengthField = {},
                              const char* magic = "VC2!")
{
    std::vector<char> block (magic, magic + 4);
    // A negative length wraps to its unsigned pattern, so -16 is written as the bytes F0 FF FF FF
    // and reads back as -16 in a signed field.
    const auto length = static_cast<std::uint32_t> (lengthField.value_or (static_cast<std::int32_t> (text.size())));
    for (int shift = 0; shift < 32; shift += 8)
        block.push_back (static_cast<char> ((length >> shift) & 0xffu));
    block.insert (block.end(), text.begin(), text.end());
    block.push_back (0);
    return block;
}

// The root tag can be changed to test that a document of another kind is refused.
std::string document (const std::string& children, const char* root = "Orvalen")
{
    return std::string ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><") + root + ">" + children + "</" + root + ">";
}

// Nothing is escaped, so an entity reference such as &v; reaches the parser as one.
std::string param (const char* id, const char* value)
{
    return std::string ("<PARAM id=\"") + id + "\" value=\"" + value + "\"/>";
}

void restore (juce::AudioProcessor& processor, const std::vector<char>& block)
{
    processor.setStateInformation (block.data(), static_cast<int> (block.size()));
}

//==============================================================================
TEST (Parameters, MatchTheTableInHostOrder)
{
    const auto processor = createOrvalen();
    const auto& parameters = processor->getParameters();
    // Fatal, because the loop below uses every index up to numParameters on this list.
    ASSERT_EQ (parameters.size(), static_cast<int> (numParameters));

    for (std::size_t i = 0; i < numParameters; ++i)
    {
        const auto& row = parameterTable[i];
        SCOPED_TRACE (row.id);
        auto* const parameter = parameters[static_cast<int> (i)];
        const auto* const withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (parameter);
        ASSERT_NE (withId, nullptr);

        EXPECT_EQ (withId->paramID, row.id);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_EQ (parameter->getParameterIndex(), static_cast<int> (i));
        EXPECT_EQ (parameter->getName (100), row.name);
        EXPECT_TRUE (parameter->getLabel().isEmpty());
        EXPECT_EQ (parameter->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        EXPECT_FALSE (parameter->isOrientationInverted());

        const auto& range = ranged (*processor, i).getNormalisableRange();
        EXPECT_EQ (range.start, row.minimum);
        EXPECT_EQ (range.end, row.maximum);
        EXPECT_EQ (range.skew, 1.0f);
        EXPECT_FALSE (range.symmetricSkew);
        // With a skew of 1 the range is linear, so the normalised default is the plain fraction of
        // the way from minimum to maximum. In a range from -80 to -20, a default of -50 would be
        // 30 / 60 = 0.5.
        EXPECT_NEAR (parameter->getDefaultValue(), (row.defaultValue - row.minimum) / (row.maximum - row.minimum),
                     1.0e-6f);

        if (row.isSwitch)
        {
            EXPECT_NE (dynamic_cast<const juce::AudioParameterBool*> (parameter), nullptr);
            EXPECT_EQ (range.interval, 1.0f);
        }
        else
        {
            EXPECT_NE (dynamic_cast<const juce::AudioParameterFloat*> (parameter), nullptr);
            EXPECT_EQ (range.interval, 0.01f);
            // Default text: two decimals and no unit.
            EXPECT_EQ (parameter->getText (parameter->getValue(), 100), juce::String (row.defaultValue, 2));
        }
    }
}

TEST (Parameters, FreshProcessorReadsTheDefaults)
{
    const auto processor = createOrvalen();
    expectValues (rawValues (*processor), defaultValues);
}

struct NormalisedCase
{
    std::size_t index;
    float normalised;
    float expectedRaw;
};

TEST (Parameters, HostNormalisedValuesLandOnTheStep)
{
    // Raw = minimum + (maximum - minimum) * normalised, rounded to the nearest 0.01 (switch: on from 0.5).
    constexpr NormalisedCase cases[] {
        { input, 0.5f, 9.0f },        { registration, 0.123456f, 0.12f },
        { gate, 0.25f, -65.0f },      { mix, 0.123456f, 12.35f },
        { level, 1.0f, 6.0f },        { level, 0.0f, -36.0f },
        { input, 0.777777f, 20.67f }, { fullOrgan, 0.6f, 1.0f },
        { fullOrgan, 0.4f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (parameterIds[c.index]) + " at " + std::to_string (c.normalised));
        const auto processor = createOrvalen();
        processor->getParameters()[static_cast<int> (c.index)]->setValueNotifyingHost (c.normalised);
        EXPECT_NEAR (rawValue (*processor, c.index), c.expectedRaw, 1.0e-5f);
    }
}

// The switch's normalised value is exactly 0 or 1 whatever the host sends, on from 0.5 as JUCE decides,
// so a save and restore gives back exactly the value the host reads.
TEST (Parameters, SwitchReadsBackExactlyZeroOrOne)
{
    // Each pair is the value sent and the value expected back. 0.4999 and 0.5 sit right at the
    // threshold.
    constexpr std::pair<float, float> cases[] { { 0.27f, 0.0f }, { 0.4999f, 0.0f }, { 0.5f, 1.0f },
                                                { 0.73f, 1.0f }, { 0.0f, 0.0f },    { 1.0f, 1.0f } };
    for (const auto& [sent, expected] : cases)
    {
        SCOPED_TRACE (sent);
        const auto processor = createOrvalen();
        auto* const fullOrganParameter = processor->getParameters()[fullOrgan];
        fullOrganParameter->setValueNotifyingHost (sent);
        // Compared exactly and without a tolerance: a switch that kept the 0.73 it was sent would
        // be on, but would fail here.
        EXPECT_EQ (fullOrganParameter->getValue(), expected);

        const auto block = savedBlock (*processor);
        // Flips the switch before the restore, so that the restore has to bring the value back.
        // When 0 is expected, 0.73 turns it on first; when 1 is expected, 0.27 turns it off.
        fullOrganParameter->setValueNotifyingHost (expected < 0.5f ? 0.73f : 0.27f);
        restore (*processor, block);
        EXPECT_EQ (fullOrganParameter->getValue(), expected);
        EXPECT_EQ (savedBlock (*processor), block);
    }
}

//==============================================================================
TEST (SavedState, BlockLayoutOfAFreshProcessor)
{
    const auto processor = createOrvalen();
    const auto block = savedBlock (*processor);
    // Fatal, since the checks below read the header and the last byte.
    ASSERT_GT (block.size(), 9u);

    EXPECT_EQ (std::string (block.begin(), block.begin() + 4), "VC2!");
    // The length counts the text alone: the whole block less the eight header bytes and the
    // closing zero.
    EXPECT_EQ (littleEndian32 (block, 4), block.size() - 9);
    EXPECT_EQ (block.back(), 0);

    const auto text = xmlTextOf (block);
    // A reverse search limited to position 0 finds the text only at the very start, which makes
    // this a test for a prefix.
    EXPECT_EQ (text.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << text;
    EXPECT_EQ (text.find ('\n'), std::string::npos) << text;
    EXPECT_EQ (text.find ('\0'), std::string::npos);

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));
    ASSERT_NE (xml, nullptr) << text;
    EXPECT_EQ (xml->getTagName(), "Orvalen");
    EXPECT_EQ (xml->getNumAttributes(), 0);
    ASSERT_EQ (xml->getNumChildElements(), static_cast<int> (numParameters));

    // Compared as a set, so the order of the children is left open. Together with the exact child
    // count above it also rules out a repeated ID, which would leave the set one short.
    std::set<juce::String> ids;
    for (const auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_EQ (child->getNumAttributes(), 2);
        ids.insert (child->getStringAttribute ("id"));
    }
    EXPECT_EQ (ids, std::set<juce::String> (parameterIds.begin(), parameterIds.end()));

    for (std::size_t i = 0; i < numParameters; ++i)
    {
        const auto* element = findParam (*xml, parameterIds[i]);
        ASSERT_NE (element, nullptr) << parameterIds[i];
        EXPECT_TRUE (element->hasAttribute ("value")) << parameterIds[i];
        EXPECT_NEAR (element->getDoubleAttribute ("value"), parameterTable[i].defaultValue, 1.0e-6) << parameterIds[i];
    }
}

TEST (SavedState, RoundTripBringsEveryValueBack)
{
    // The two sets differ in every parameter, so a restore that did nothing could not pass on the
    // processor that holds the other values.
    const Values saved { 21.37f, -33.33f, 0.42f, 12.5f, 2.25f, 1.0f };
    const Values other { -11.0f, -79.0f, 0.99f, 0.5f, -35.0f, 0.0f };

    const auto source = createOrvalen();
    setRawValues (*source, saved);
    const auto block = savedBlock (*source);
    setRawValues (*source, other);
    expectValues (rawValues (*source), other);

    const auto fresh = createOrvalen();
    // Restores into the processor that made the block, which has since moved on, and into one that
    // has never seen these values. The second shows that the block alone carries the state.
    for (auto* target : { source.get(), fresh.get() })
    {
        SCOPED_TRACE (target == fresh.get() ? "fresh processor" : "same processor");
        restore (*target, block);
        expectValues (rawValues (*target), saved);
    }
}

//==============================================================================
// Values the processor holds before each restore; every one differs from its default and from
// what the documents below ask for, so "unchanged" cannot pass by accident.
const Values before { 12.5f, -40.0f, 0.3f, 55.0f, -12.0f, 1.0f };

// A document naming every parameter, children in reverse order, and the values it asks for.
constexpr std::array<const char*, numParameters> documentTexts { "0", "-30", "0.9", "20", "3", "0" };
// The numbers that documentTexts spells out, in the same order; the two have to be changed
// together.
const Values documentValues { 0.0f, -30.0f, 0.9f, 20.0f, 3.0f, 0.0f };

// The document with one parameter's element replaced (or left out when the replacement is empty),
// and anything else appended, so that each row tests one rule only.
std::string documentWith (std::size_t replaced = numParameters,
                          const std::string& replacement = {},
                          const std::string& extra = {})
{
    std::string children;
    // Counts down without letting the unsigned index wrap: the test comes before the decrement, so
    // the body sees the last index first and 0 last. The default for replaced is numParameters,
    // which equals no index, so nothing is replaced then.
    for (auto i = numParameters; i-- > 0;)
        children += i == replaced ? replacement : param (parameterIds[i], documentTexts[i]);
    return document (children + extra);
}

// Elements nested `depth` deep below the root.
std::string nested (int depth)
{
    // Each pass wraps what is there in one more element, so a depth of 2 gives <x><x></x></x> and
    // a depth of 0 gives no text.
    std::string text;
    for (int i = 0; i < depth; ++i)
        text = "<x>" + text + "</x>";
    return text;
}

std::string repeated (const std::string& text, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

// Works on a copy, so a row can state the one value in which it departs from the full document.
Values documentValuesWith (std::size_t index, float value)
{
    auto values = documentValues;
    values[index] = value;
    return values;
}

// One row of the restore table. The description also becomes part of the test's name, so it has to
// be unique and made of letters, digits or underscores.
struct RestoreCase
{
    const char* description;
    std::vector<char> block;
    std::optional<Values> expected; // none: the block is ignored and the saved state stays byte for byte
    // An ID that is no parameter of the plug-in, but whose element must be in the next save with
    // the value 3; null when the row does not test this.
    const char* keptUnknownId = nullptr;
};

// GoogleTest uses this to print a row by its description.
std::ostream& operator<< (std::ostream& stream, const RestoreCase& restoreCase)
{
    return stream << restoreCase.description;
}

class Restore : public ::testing::TestWithParam<RestoreCase>
{
};

// Brings a processor to known values, restores the row's block and compares the outcome with the
// row. A refused block must change nothing at all; an accepted one must show in the live values
// and in the next save.
TEST_P (Restore, FromTheBlock)
{
    const auto& restoreCase = GetParam();
    const auto processor = createOrvalen();
    setRawValues (*processor, before);
    // Taken after the values are set, since a refused block has to leave exactly this state
    // behind.
    const auto previous = savedBlock (*processor);

    restore (*processor, restoreCase.block);

    const auto next = savedBlock (*processor);
    if (! restoreCase.expected.has_value())
    {
        expectValues (rawValues (*processor), before);
        // Equal values are not enough here: comparing bytes also catches a change in the stored
        // document that no parameter shows.
        EXPECT_EQ (next, previous);
        return;
    }

    const auto& expected = *restoreCase.expected;
    expectValues (rawValues (*processor), expected);

    // The next save carries the restored values, including parameters the document left out.
    const auto text = xmlTextOf (next);
    // The live values and the saved document are checked apart, as one could be right without the
    // other. For LevelMissing the save must hold a level of -12, although the document had no such
    // element.
    const auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));
    ASSERT_NE (xml, nullptr) << text;
    for (std::size_t i = 0; i < numParameters; ++i)
    {
        const auto* element = findParam (*xml, parameterIds[i]);
        ASSERT_NE (element, nullptr) << parameterIds[i] << " in " << text;
        EXPECT_NEAR (element->getDoubleAttribute ("value"), expected[i], 1.0e-5) << parameterIds[i];
    }

    if (restoreCase.keptUnknownId != nullptr)
    {
        const auto* kept = findParam (*xml, restoreCase.keptUnknownId);
        ASSERT_NE (kept, nullptr) << text;
        EXPECT_EQ (kept->getStringAttribute ("value"), "3");
    }
}

// Rows without expected values are blocks to be refused whole; the others give the result for
// every parameter. A gate of -100 is held at -80 and -41.237 is rounded to -41.24. A mix with no
// value attribute goes to 100, while an empty gate value leaves the gate at its earlier -40.
// Fifteen nested elements make sixteen levels with the root and are accepted, and one more is
// refused. The 4090 empty elements come on top of the parameters and the root. Of two gate
// elements the first, -30, beats the appended -60.
INSTANTIATE_TEST_SUITE_P (
    Table,
    Restore,
    ::testing::Values (
        RestoreCase { "EightByteBlock", { 'V', 'C', '2', '!', 16, 0, 0, 0 }, std::nullopt },
        RestoreCase { "EmptyBlock", {}, std::nullopt },
        RestoreCase { "WrongMagic", stateBlock (documentWith(), {}, "VC3!"), std::nullopt },
        RestoreCase { "ZeroLengthField", stateBlock (documentWith(), 0), std::nullopt },
        RestoreCase { "NegativeLengthField", stateBlock (documentWith(), -16), std::nullopt },
        RestoreCase { "TextIsNotXml", stateBlock ("gate=-30 mix=20"), std::nullopt },
        RestoreCase { "OtherRootTag", stateBlock (document (param ("gate", "-30"), "Organ")), std::nullopt },
        RestoreCase { "EveryParameterInAnyOrder", stateBlock (documentWith()), documentValues },
        // Only the bytes that are there are read when the length field claims more.
        RestoreCase { "LengthFieldPastTheEnd", stateBlock (documentWith(), 1 << 20), documentValues },
        RestoreCase { "GateBelowRange", stateBlock (documentWith (gate, param ("gate", "-100"))),
                      documentValuesWith (gate, -80.0f) },
        RestoreCase { "GateAboveRange", stateBlock (documentWith (gate, param ("gate", "0"))),
                      documentValuesWith (gate, -20.0f) },
        RestoreCase { "GateOffStep", stateBlock (documentWith (gate, param ("gate", "-41.237"))),
                      documentValuesWith (gate, -41.24f) },
        RestoreCase { "MixWithoutValue", stateBlock (documentWith (mix, "<PARAM id=\"mix\"/>")),
                      documentValuesWith (mix, 100.0f) },
        RestoreCase { "LevelMissing", stateBlock (documentWith (level)), documentValuesWith (level, before[level]) },
        RestoreCase { "UnknownIdKept", stateBlock (documentWith (numParameters, {}, param ("tremolo", "3"))),
                      documentValues, "tremolo" },
        // A state comes from outside; anything the plug-in would not have written is refused or leaves
        // the parameter concerned where it is.
        RestoreCase { "InfiniteValueKeepsTheParameter", stateBlock (documentWith (gate, param ("gate", "inf"))),
                      documentValuesWith (gate, before[gate]) },
        RestoreCase { "TextAfterTheNumberKeepsTheParameter", stateBlock (documentWith (gate, param ("gate", "-30dB"))),
                      documentValuesWith (gate, before[gate]) },
        RestoreCase { "EmptyValueKeepsTheParameter", stateBlock (documentWith (gate, param ("gate", ""))),
                      documentValuesWith (gate, before[gate]) },
        RestoreCase { "SpacesAroundTheNumber", stateBlock (documentWith (gate, param ("gate", " -30.5 "))),
                      documentValuesWith (gate, -30.5f) },
        RestoreCase { "ValueFarBeyondTheRange", stateBlock (documentWith (gate, param ("gate", "-1e300"))),
                      documentValuesWith (gate, -80.0f) },
        RestoreCase { "FirstOfTwoChildrenForOneParameterCounts",
                      stateBlock (documentWith (numParameters, {}, param ("gate", "-60"))), documentValues },
        RestoreCase { "DocumentTypeDeclarationRefused",
                      stateBlock ("<?xml version=\"1.0\"?><!DOCTYPE Orvalen [<!ENTITY v \"-30\">]><Orvalen>" +
                                  param ("gate", "&v;") + "</Orvalen>"),
                      std::nullopt },
        RestoreCase { "NestingAtTheLimit", stateBlock (documentWith (numParameters, {}, nested (15))), documentValues },
        RestoreCase { "NestingTooDeep", stateBlock (documentWith (numParameters, {}, nested (16))), std::nullopt },
        RestoreCase { "TooManyElements", stateBlock (documentWith (numParameters, {}, repeated ("<x/>", 4090))),
                      std::nullopt }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.description); });

} // namespace
