#pragma once

#include "StereoSample.h"

#include <cstdint>

// The reverb's delay network, eight parallel combs and then four all-passes in series on each channel, in
// three renderings that give the same bits: plain C++, SSE2 and AVX2. The vector renderings keep the
// sixteen combs side by side, one comb to a lane, and the two channels' all-passes side by side, so each
// lane runs through exactly the float operations of the plain rendering, in the same order.
//
// Nothing here is inline: the AVX2 rendering is compiled for another instruction set, and an inline
// function emitted there could be picked by the linker for every caller.
namespace orvalen::reverbNetwork
{

constexpr int numCombs = 8;
constexpr int numAllPasses = 4;
// Lanes in the order left 0, right 0, left 1, right 1, ...: comb j (or all-pass j) of each channel.
constexpr int combLanes = 2 * numCombs;
constexpr int allPassLanes = 2 * numAllPasses;

// Each set of delay lines is one history of rows, a row per sample and a lane per line: a sample writes
// all its lines' values into one row, and a line of delay d reads its lane back from the row written d
// samples earlier. That is what a circular buffer of length d gives, and the rows can be written with one
// store. The number of rows is a power of two greater than every delay, so positions wrap with a mask.
struct Network
{
    float* combs;
    // The number of rows times combLanes, less 1.
    std::int32_t combMask;
    // Where this sample's row starts.
    std::int32_t combWrite;
    // delay * combLanes - lane for each lane: its value from delay samples ago is at (combWrite - that) & mask.
    std::int32_t combDelays[combLanes];
    // The output of each comb's damping low-pass.
    float combLast[combLanes];

    float* allPasses;
    std::int32_t allPassMask;
    std::int32_t allPassWrite;
    std::int32_t allPassDelays[allPassLanes];
};

// One sample: the combs take input, damp and feedback; their outputs summed in comb order go through the
// all-passes; returns each channel's output and moves the network on by a sample.
StereoSample processPlain (Network& network, float input, float damp, float feedback) noexcept;

#if defined(__SSE2__)
StereoSample processSse2 (Network& network, float input, float damp, float feedback) noexcept;
#endif

#if ORVALEN_AVX2_KERNELS
StereoSample processAvx2 (Network& network, float input, float damp, float feedback) noexcept;
#endif

} // namespace orvalen::reverbNetwork
