#pragma once

// The built Orvalen.lv2's binary, loaded in-process and driven through its LV2 state interface alone,
// as a host restores a session: for the fuzz target and for the unit test that reruns its findings.
#include "Lv2Host.h"

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orvalen::fuzz
{

class Lv2StatePlugin
{
public:
    // Loads the plug-in binary of a bundle and makes one instance at 48 kHz with the features JUCE's
    // wrapper requires (urid:map, options with the maximum block length, bounded block length).
    explicit Lv2StatePlugin (const std::string& binaryPath);
    ~Lv2StatePlugin();
    Lv2StatePlugin (const Lv2StatePlugin&) = delete;
    Lv2StatePlugin& operator= (const Lv2StatePlugin&) = delete;

    // Empty once the instance and its state interface are there, else what is missing.
    const std::string& error() const { return failure; }

    // Hands exactly these bytes to restore() as the StateString, an atom:String, with no terminating
    // zero added: a host may pass what a damaged session holds.
    LV2_State_Status restore (const void* data, std::size_t size);

    // The StateString that store() hands over with its type and flags, or nothing when it stores none.
    struct Stored
    {
        std::string bytes;
        LV2_URID type;
        std::uint32_t flags;
    };
    std::optional<Stored> store();

    LV2_URID stringType() { return urids.map (LV2_ATOM__String); }

private:
    lv2test::UridMap urids;
    void* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle instance = nullptr;
    const LV2_State_Interface* state = nullptr;
    std::string failure;

    std::int32_t maxBlockLength = 512;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature {}, optionsFeature {}, boundedBlockFeature {};
    std::vector<const LV2_Feature*> features;
};

// Restores the bytes, then checks what must hold whatever they were: store() hands over a
// zero-terminated atom:String that holds the plug-in's state with one child for each of its six
// parameters, each value finite and within its range, and restoring that string stores it again
// unchanged.
// Returns what failed, or an empty string.
std::string restoreAndCheck (Lv2StatePlugin& plugin, const void* data, std::size_t size);

} // namespace orvalen::fuzz
