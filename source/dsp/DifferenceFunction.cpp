/*
 * Computes sums of squared differences between a window of samples and its lagged copies, singly
 * in plain C++ or several lags at once with SSE2. computeSse2 passes its block table to coverLags,
 * which walks the range and calls sumLags through function pointers. Nothing is kept between
 * calls; results land in the caller's array, indexed by the lag itself.
 */
#include "DifferenceFunction.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvalen::differences
{

namespace
{
double plainSum (const float* frame, int lag) noexcept
{
    double sum = 0.0;
    for (int j = 0; j < windowSize; ++j)
    {
        const double difference = frame[j] - frame[j + lag];
        sum += difference * difference;
    }
    return sum;
}
} // namespace

void computePlain (const float* frame, int firstLag, int lastLag, double* sums) noexcept
{
    for (int lag = firstLag; lag <= lastLag; ++lag)
        sums[lag] = plainSum (frame, lag);
}

void coverLags (
    const float* frame, int firstLag, int lastLag, double* sums, const LagBlock* blocks, int numBlocks) noexcept
{
    int lag = firstLag;
    for (int b = 0; b < numBlocks; ++b)
        for (; lag + blocks[b].lags - 1 <= lastLag; lag += blocks[b].lags)
            blocks[b].sum (frame, lag, sums);

    if (lag > lastLag)
        return;
    // With lags 5 to 30 and blocks of 16, 8 and 4, the loop covers 5 to 28, and this block starts
    // at 27, redoing 27 and 28. Below a lastLag of 4 it would start at lag 0 or lower, so plainSum
    // takes over.
    if (lastLag >= 4)
        blocks[numBlocks - 1].sum (frame, lastLag - 3, sums);
    else
        for (; lag <= lastLag; ++lag)
            sums[lag] = plainSum (frame, lag);
}

#if defined(__SSE2__)
namespace
{
// Sums for 4 * groups consecutive lags from firstLag, two lanes to a register.
template <int groups>
void sumLags (const float* frame, int firstLag, double* sums) noexcept
{
    __m128d low[static_cast<std::size_t> (groups)];
    __m128d high[static_cast<std::size_t> (groups)];
#pragma GCC unroll 8
    for (int g = 0; g < groups; ++g)
    {
        low[g] = _mm_setzero_pd();
        high[g] = _mm_setzero_pd();
    }

    const float* const lagged = frame + firstLag;
    for (int j = 0; j < windowSize; ++j)
    {
        const __m128 reference = _mm_set1_ps (frame[j]);
#pragma GCC unroll 8
        for (int g = 0; g < groups; ++g)
        {
            const __m128 difference = _mm_sub_ps (reference, _mm_loadu_ps (lagged + j + 4 * g));
            const __m128d first = _mm_cvtps_pd (difference);
            // The conversion widens only the lower two floats, so the upper pair is moved down
            // first. For firstLag 5 and g 1, low holds lags 9 and 10, high 11 and 12.
            const __m128d second = _mm_cvtps_pd (_mm_movehl_ps (difference, difference));
            low[g] = _mm_add_pd (low[g], _mm_mul_pd (first, first));
            high[g] = _mm_add_pd (high[g], _mm_mul_pd (second, second));
        }
    }

#pragma GCC unroll 8
    for (int g = 0; g < groups; ++g)
    {
        _mm_storeu_pd (sums + firstLag + 4 * g, low[g]);
        _mm_storeu_pd (sums + firstLag + 4 * g + 2, high[g]);
    }
}
} // namespace

void computeSse2 (const float* frame, int firstLag, int lastLag, double* sums) noexcept
{
    static constexpr LagBlock blocks[] { { 16, sumLags<4> }, { 8, sumLags<2> }, { 4, sumLags<1> } };
    coverLags (frame, firstLag, lastLag, sums, blocks, 3);
}
#endif

} // namespace orvalen::differences
