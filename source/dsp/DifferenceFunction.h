#pragma once

// The pitch detector's squared-difference function in three renderings that give the same sums bit for
// bit: plain C++, SSE2 and AVX2 with FMA. Each fills sums[tau] for tau = firstLag ... lastLag with
//     sum over j = 0 ... windowSize - 1 of (frame[j] - frame[j + tau])^2,
// every difference formed in float, widened to double, squared and added in order of j. frame must hold
// windowSize + lastLag samples and 1 <= firstLag <= lastLag. The vector renderings only keep several lags
// side by side, one lag to a lane, so each lane runs through exactly the operations of the plain sum.
// They may also write sums[tau] for up to three lags below firstLag, but never below 1, and always with
// those lags' own sums.
//
// Nothing here is inline: the AVX2 rendering is compiled for another instruction set, and an inline
// function emitted there could be picked by the linker for every caller.
namespace orvalen::differences
{

constexpr int windowSize = 256;

void computePlain (const float* frame, int firstLag, int lastLag, double* sums) noexcept;

// A vector rendering's sums for `lags` consecutive lags from firstLag; lags is a multiple of four.
struct LagBlock
{
    int lags;
    void (*sum) (const float* frame, int firstLag, double* sums) noexcept;
};

// Fills sums[firstLag ... lastLag] from blocks ordered from the widest down to one of four lags: each block
// as often as it fits, then, for the up to three lags left, a last block of four ending on lastLag, which
// computes some lags a second time, to the same bits, and never reads past the frame.
void coverLags (
    const float* frame, int firstLag, int lastLag, double* sums, const LagBlock* blocks, int numBlocks) noexcept;

#if defined(__SSE2__)
void computeSse2 (const float* frame, int firstLag, int lastLag, double* sums) noexcept;
#endif

#if ORVALEN_AVX2_KERNELS
void computeAvx2 (const float* frame, int firstLag, int lastLag, double* sums) noexcept;
#endif

} // namespace orvalen::differences
