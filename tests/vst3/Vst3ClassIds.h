#pragma once

#include "ExpectedIdentity.h"
#include "ParameterIds.h"

#include <array>
#include <cstdint>

namespace orvalen::test
{

// Class IDs as the four 32-bit words hosts print; the last two are the ASCII of "Tolv" and "Orvl".
inline constexpr std::array<std::uint32_t, 4> componentClassWords { 0xABCDEF01u, 0x9182FAEBu, 0x546F6C76u,
                                                                    0x4F72766Cu };
inline constexpr std::array<std::uint32_t, 4> controllerClassWords { 0xABCDEF01u, 0x1234ABCDu, 0x546F6C76u,
                                                                     0x4F72766Cu };
inline constexpr const char* componentClassId = "ABCDEF019182FAEB546F6C764F72766C";
inline constexpr const char* controllerClassId = "ABCDEF011234ABCD546F6C764F72766C";

} // namespace orvalen::test
