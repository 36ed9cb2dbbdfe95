// Compiled with AVX2 and FMA enabled; PitchDetector calls it only on a processor that has both.
#include "DifferenceFunction.h"

#include <immintrin.h>

#include <cstddef>

namespace orvalen::differences
{

namespace
{
// Sums for 4 * groups consecutive lags from firstLag, four lanes to a register. A float difference widened
// to double has at most 24 significant bits, so its square (at most 48) is exact in double: the fused
// multiply-add rounds only the sum, exactly like the separate product and sum of the plain rendering.
// The loops over the groups are unrolled explicitly: left to the loop vectoriser, GCC 12 keeps one sum in
// memory and the loop runs at half speed.
template <int groups>
void sumLags (const float* frame, int firstLag, double* sums) noexcept
{
    __m256d sum[static_cast<std::size_t> (groups)];
#pragma GCC unroll 8
    for (int g = 0; g < groups; ++g)
        sum[g] = _mm256_setzero_pd();

    const float* const lagged = frame + firstLag;
    for (int j = 0; j < windowSize; ++j)
    {
        const __m128 reference = _mm_set1_ps (frame[j]);
#pragma GCC unroll 8
        for (int g = 0; g < groups; ++g)
        {
            const __m256d difference = _mm256_cvtps_pd (_mm_sub_ps (reference, _mm_loadu_ps (lagged + j + 4 * g)));
            sum[g] = _mm256_fmadd_pd (difference, difference, sum[g]);
        }
    }

#pragma GCC unroll 8
    for (int g = 0; g < groups; ++g)
        _mm256_storeu_pd (sums + firstLag + 4 * g, sum[g]);
}
} // namespace

void computeAvx2 (const float* frame, int firstLag, int lastLag, double* sums) noexcept
{
    static constexpr LagBlock blocks[] { { 32, sumLags<8> }, { 16, sumLags<4> }, { 8, sumLags<2> }, { 4, sumLags<1> } };
    coverLags (frame, firstLag, lastLag, sums, blocks, 4);
}

} // namespace orvalen::differences
