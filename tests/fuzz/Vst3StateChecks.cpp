/*
 * Judges one component state in three rounds of setState and getState on the same component: the
 * baseline, then the input, then whatever was saved after the input. Saved states are split into
 * the plug-in's block and the private data, which are compared separately so that the message
 * names the part that changed. The first check to fail ends the call. Each call restores the
 * baseline first, so one component can take many inputs in turn.
 */
#include "Vst3StateChecks.h"

#include "ParameterIds.h"
#include "StateReader.h"
#include "Vst3StateBytes.h"

#include <algorithm>
#include <cmath>

namespace orvalen::fuzz
{

namespace
{
namespace vst3 = orvalen::test::vst3;

bool isAccepted (std::string_view plugInState)
{
    // An empty view may carry a null pointer, so it counts as refused without reaching the reader.
    return ! plugInState.empty() &&
           orvalen::state::readBlock (plugInState.data(), plugInState.size(), "Orvalen").has_value();
}

// What is wrong with the values in a block the plug-in saved, or an empty string. A parameter is the
// element whose id names it, whatever the element's name: a state from outside may name it otherwise,
// and the plug-in, like JUCE, keeps that name.
std::string checkValues (std::string_view plugInState)
{
    const auto document = orvalen::state::readBlock (plugInState.data(), plugInState.size(), "Orvalen");
    if (! document.has_value())
        return "the saved block is not one the plug-in reads";

    for (const auto& parameter : orvalen::test::parameterTable)
    {
        const auto isThisParameter = [&] (const orvalen::state::Element& element)
        {
            const auto* id = element.findAttribute ("id");
            return id != nullptr && *id == parameter.id;
        };
        const auto& elements = document->children;
        const auto matches = std::count_if (elements.begin(), elements.end(), isThisParameter);
        const auto found = std::find_if (elements.begin(), elements.end(), isThisParameter);
        // Exactly one match also makes `found` safe to dereference below; two elements with the
        // same id fail here as "2 values".
        if (matches != 1)
            return std::string ("the saved block holds ") + std::to_string (matches) + " values for " + parameter.id;

        const auto* text = found->findAttribute ("value");
        // A missing attribute and unreadable text both end as nullopt; the range's two ends are
        // allowed.
        const auto value = text != nullptr ? orvalen::state::parseNumber (*text) : std::nullopt;
        if (! value.has_value() || *value < parameter.minimum || *value > parameter.maximum)
            return std::string ("the saved block holds a bad value for ") + parameter.id;
    }
    return {};
}
} // namespace

std::string restoreAndCheck (LoadedComponent& component, std::string_view baseline, std::string_view input)
{
    component.setState (baseline);
    const auto before = component.getState();
    // A failed getState compares unequal too, so `before` holds a value from here on.
    if (before != std::string (baseline))
        return "the baseline did not restore exactly";

    // The answer is ignored because the input may be refused; only what is saved afterwards
    // counts.
    component.setState (input);
    const auto after = component.getState();
    if (! after.has_value())
        return "getState failed";

    const auto saved = vst3::splitState (*after);
    if (! saved.privateData.has_value())
        return "the saved state has no trailer with the bypass";
    if (auto failure = checkValues (saved.plugInState); ! failure.empty())
        return failure;

    const auto previous = vst3::splitState (*before);
    const auto given = vst3::splitState (input);
    // An accepted block may change the saved one, so only a refused one is held to the baseline's.
    if (! isAccepted (given.plugInState) && saved.plugInState != previous.plugInState)
        return "a block the plug-in's reader refuses changed the plug-in's saved block";
    if (! given.privateData.has_value() && saved.privateData != previous.privateData)
        return "a state without private data changed the bypass";

    component.setState (*after);
    if (component.getState() != after)
        return "the saved state did not restore to itself";
    return {};
}

} // namespace orvalen::fuzz
