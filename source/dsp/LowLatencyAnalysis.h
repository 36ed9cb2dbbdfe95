#pragma once

#include <array>

namespace orvalen
{

// The pitch detector's quick analysis, for playing live: it looks at the newest samples of the frame
// and compares each lag over a window tied to that lag, so that a note is found within about two of its
// periods instead of once it has filled a fixed window in the oldest half of the frame. It runs every
// few decimated samples from the first one on, and reports a pitch only when two analyses in a row agree
// on it, which keeps a chance match during the pick's attack from ever sounding.
class LowLatencyAnalysis
{
public:
    static constexpr int frameSize = 512;
    static constexpr int hopSize = 16;

    // The detector's lag range and decimated rate; maxLag + 1 plus its window must fit in the frame.
    void configure (int minLag, int maxLag, double decimatedRate) noexcept;

    // Forgets the last estimate; the next report again needs two analyses that agree.
    void reset() noexcept;

    // frame holds frameSize decimated samples, oldest first. Returns the pitch in Hz, or 0.
    double analyse (const float* frame) noexcept;

private:
    // Samples compared at lag tau once the note is long enough.
    int windowFor (int tau) const noexcept;
    double estimate (const float* frame) noexcept;
    // Sum of the squares of count frame samples from from on, out of squareSums.
    double energyOf (int from, int count) const noexcept;
    // Decimated samples since the pick, from the energies in squareSums; frameSize when the frame holds no pick.
    int noteLength() const noexcept;

    std::array<double, frameSize + 1> squareSums {};
    // d(tau) as compared, and as normalised by its running mean.
    std::array<double, frameSize / 2> rawDifference {};
    std::array<double, frameSize / 2> normalisedDifference {};
    int minLag = 8;
    int maxLag = 185;
    int minimumWindow = 24;
    double decimatedRate = 12000.0;
    double lastEstimateHz = 0.0;
};

} // namespace orvalen
