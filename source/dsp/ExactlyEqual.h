#pragma once

namespace orvalen
{

// a == b for floating-point values, written where the exact comparison is meant (a zero that must stay
// a zero, a value compared bit for bit with a reference), so that -Wfloat-equal keeps finding the
// comparisons that are not. The framework-free counterpart of juce::exactlyEqual.
template <typename Type>
constexpr bool exactlyEqual (Type a, Type b) noexcept
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfloat-equal"
    return a == b;
#pragma GCC diagnostic pop
}

} // namespace orvalen
