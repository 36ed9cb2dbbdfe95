// Compiled with AVX2 enabled; the reverb uses it only on a processor that has it.
#include "ReverbNetwork.h"

#include <immintrin.h>

namespace orvalen::reverbNetwork
{

namespace
{
__m256 undenormalise (__m256 value) noexcept
{
    const __m256 tenth = _mm256_set1_ps (0.1f);
    return _mm256_sub_ps (_mm256_add_ps (value, tenth), tenth);
}

__m128 undenormalise (__m128 value) noexcept
{
    const __m128 tenth = _mm_set1_ps (0.1f);
    return _mm_sub_ps (_mm_add_ps (value, tenth), tenth);
}

// The positions of eight lanes' values from their delays ago.
__m256i readPositions (std::int32_t write, const std::int32_t* delays, std::int32_t mask) noexcept
{
    return _mm256_and_si256 (
        _mm256_sub_epi32 (_mm256_set1_epi32 (write), _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (delays))),
        _mm256_set1_epi32 (mask));
}

// Adds lanes 0 and 1, then lanes 2 and 3, of part to lanes 0 and 1 of sum.
__m128 addPairs (__m128 sum, __m128 part) noexcept
{
    sum = _mm_add_ps (sum, part);
    return _mm_add_ps (sum, _mm_movehl_ps (part, part));
}

// One all-pass of each channel on lanes 0 and 1 of value; returns their outputs.
__m128 allPass (__m128 value, __m128 buffered, float* row) noexcept
{
    const __m128 stored = undenormalise (_mm_add_ps (value, _mm_mul_ps (buffered, _mm_set1_ps (0.5f))));
    _mm_storel_pi (reinterpret_cast<__m64*> (row), stored);
    return _mm_sub_ps (buffered, value);
}
} // namespace

StereoSample processAvx2 (Network& network, float input, float damp, float feedback) noexcept
{
    const __m256 inputs = _mm256_set1_ps (input);
    const __m256 damps = _mm256_set1_ps (damp);
    const __m256 keeps = _mm256_set1_ps (1.0f - damp);
    const __m256 feedbacks = _mm256_set1_ps (feedback);

    // Combs 0 to 3 of both channels in one register, 4 to 7 in the other.
    const auto write = network.combWrite;
    const __m256 first =
        _mm256_i32gather_ps (network.combs, readPositions (write, network.combDelays, network.combMask), 4);
    const __m256 second =
        _mm256_i32gather_ps (network.combs, readPositions (write, network.combDelays + 8, network.combMask), 4);

    const __m256 firstLast = undenormalise (
        _mm256_add_ps (_mm256_mul_ps (first, keeps), _mm256_mul_ps (_mm256_loadu_ps (network.combLast), damps)));
    const __m256 secondLast = undenormalise (
        _mm256_add_ps (_mm256_mul_ps (second, keeps), _mm256_mul_ps (_mm256_loadu_ps (network.combLast + 8), damps)));
    _mm256_storeu_ps (network.combLast, firstLast);
    _mm256_storeu_ps (network.combLast + 8, secondLast);
    _mm256_storeu_ps (network.combs + write,
                      undenormalise (_mm256_add_ps (inputs, _mm256_mul_ps (firstLast, feedbacks))));
    _mm256_storeu_ps (network.combs + write + 8,
                      undenormalise (_mm256_add_ps (inputs, _mm256_mul_ps (secondLast, feedbacks))));
    network.combWrite = (write + combLanes) & network.combMask;

    // Each channel's combs summed in comb order in lanes 0 and 1.
    __m128 value = _mm_setzero_ps();
    value = addPairs (value, _mm256_castps256_ps128 (first));
    value = addPairs (value, _mm256_extractf128_ps (first, 1));
    value = addPairs (value, _mm256_castps256_ps128 (second));
    value = addPairs (value, _mm256_extractf128_ps (second, 1));

    // The four all-passes of both channels, all read at once, since each reads a value stored at least one
    // sample earlier.
    const auto allPassWrite = network.allPassWrite;
    float* const row = network.allPasses + allPassWrite;
    const __m256 buffered = _mm256_i32gather_ps (
        network.allPasses, readPositions (allPassWrite, network.allPassDelays, network.allPassMask), 4);
    const __m128 low = _mm256_castps256_ps128 (buffered);
    const __m128 high = _mm256_extractf128_ps (buffered, 1);
    value = allPass (value, low, row);
    value = allPass (value, _mm_movehl_ps (low, low), row + 2);
    value = allPass (value, high, row + 4);
    value = allPass (value, _mm_movehl_ps (high, high), row + 6);
    network.allPassWrite = (allPassWrite + allPassLanes) & network.allPassMask;

    return { _mm_cvtss_f32 (value), _mm_cvtss_f32 (_mm_shuffle_ps (value, value, 1)) };
}

} // namespace orvalen::reverbNetwork
