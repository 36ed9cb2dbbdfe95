#pragma once

// The identity the tests hold the built product to, written here rather than taken from the build's own
// settings, so that a value that changes by mistake fails the tests instead of following along.
namespace orvalen::test
{

inline constexpr const char* expectedVersion = "1.0.0";

} // namespace orvalen::test
