#include "OrganVoice.h"

#include "ExactlyEqual.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvalen
{

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr std::array<double, OrganVoice::numPartials> multiples { 0.5, 1.0, 2.0, 3.0, 4.0, 6.0, 8.0 };
// Centre partials use 0.7071 as written, so that left and right stay bit-identical.
constexpr std::array<float, OrganVoice::numPartials> leftGains {
    0.7071f, 0.7071f, 0.7071f, 0.93f, 0.7071f, 0.38f, 0.85f
};
constexpr std::array<float, OrganVoice::numPartials> rightGains { 0.7071f, 0.7071f, 0.7071f, 0.38f,
                                                                  0.7071f, 0.93f,   0.52f };

template <typename Value>
bool sameBits (Value a, Value b) noexcept
{
    return std::memcmp (&a, &b, sizeof (Value)) == 0;
}

bool inUnitRange (double value) noexcept
{
    return value >= 0.0 && value < 1.0;
}

// Far from both ends of double's range, where scaling by a power of two is exact and commutes with rounding.
bool midRange (double value) noexcept
{
    const double magnitude = std::abs (value);
    return magnitude >= 0x1p-1000 && magnitude <= 0x1p1000;
}
} // namespace

void OrganVoice::reset() noexcept
{
    phases.fill (0.0);
    pitchPrepared = false;
}

double OrganVoice::aliasFade (double partialHz, double sampleRate) noexcept
{
    const double headroom = 0.48 * sampleRate - partialHz;
    const double width = 0.08 * sampleRate;
    // A quotient of headroom >= width > 0 rounds to at least 1, so the fade is 1 without dividing.
    if (width > 0.0 && headroom >= width)
        return 1.0;
    const double q = headroom / width;
    return q < 0.0 ? 0.0 : std::min (1.0, q);
}

void OrganVoice::preparePitch (double frequencyHz, double sampleRate) noexcept
{
    // Each increment is (multiple * frequency) / rate. For the multiples that are powers of two the product
    // is exact and so is scaling the quotient, so (2^n * f) / fs is 2^n * (f / fs) to the bit; likewise
    // (6 * f) / fs is 2 * ((3 * f) / fs). Two divisions then give all seven.
    const double unit = frequencyHz / sampleRate;
    const double third = (3.0 * frequencyHz) / sampleRate;
    if (midRange (frequencyHz) && midRange (unit))
        increments = { 0.5 * unit, unit, 2.0 * unit, third, 4.0 * unit, 2.0 * third, 8.0 * unit };
    else
        for (std::size_t k = 0; k < numPartials; ++k)
            increments[k] = (multiples[k] * frequencyHz) / sampleRate;

    // For a positive frequency the headroom shrinks as the multiple grows, so when the highest partial has
    // at least the width in hand every partial does, and every fade is 1.
    const bool fullFades = frequencyHz >= 0.0 && 0.08 * sampleRate > 0.0 &&
                           0.48 * sampleRate - multiples.back() * frequencyHz >= 0.08 * sampleRate;
    if (! (fullFades && fadesAreFull))
    {
        if (fullFades)
            fades.fill (1.0f);
        else
            for (std::size_t k = 0; k < numPartials; ++k)
                fades[k] = static_cast<float> (aliasFade (multiples[k] * frequencyHz, sampleRate));
        // Which partials sound depends on the fades too.
        registrationPrepared = false;
    }
    fadesAreFull = fullFades;

    // Every increment is (multiple * frequency) / rate rounded, and rounding keeps order, so the increments
    // are ordered like the multiples, ascending or descending with the sign of frequency / rate: all lie in
    // [0, 1) when the first and the last do. While the phases are known to stay in [0, 1), they need no look.
    const bool unitIncrements = inUnitRange (increments.front()) && inUnitRange (increments.back());
    unitPhases = unitIncrements && (unitPhases || std::all_of (phases.begin(), phases.end(), inUnitRange));
    pitchPrepared = true;
    pitchFrequency = frequencyHz;
    pitchSampleRate = sampleRate;
}

void OrganVoice::prepareRegistration (float registration, float fullOrgan) noexcept
{
    const float r = registration;
    const float F = fullOrgan;
    amplitudes = { 0.42f * F, 1.0f, 0.6f * r, (0.22f * F) * r, (0.3f * r) * r, (0.15f * F) * r, (0.1f * F) * r };
    driveDivisor = 1.0f + 0.35f * F;
    boundedSettings = std::abs (r) <= 1.0f && std::abs (F) <= 1.0f;

    numSounding = 0;
    for (std::size_t k = 0; k < numPartials; ++k)
        if (! (exactlyEqual (amplitudes[k], 0.0f) || exactlyEqual (fades[k], 0.0f)))
            soundingPartials[static_cast<std::size_t> (numSounding++)] = static_cast<std::uint8_t> (k);

    registrationPrepared = true;
    preparedRegistration = registration;
    preparedFullOrgan = fullOrgan;
}

inline void OrganVoice::advancePhases() noexcept
{
    if (unitPhases)
    {
        std::size_t k = 0;
#if defined(__SSE2__)
        // Two phases at a time and without a branch, as subtracting a masked 1.
        const __m128d one = _mm_set1_pd (1.0);
        for (; k + 2 <= numPartials; k += 2)
        {
            const __m128d advanced =
                _mm_add_pd (_mm_loadu_pd (phases.data() + k), _mm_loadu_pd (increments.data() + k));
            _mm_storeu_pd (phases.data() + k, _mm_sub_pd (advanced, _mm_and_pd (_mm_cmpge_pd (advanced, one), one)));
        }
#endif
        for (; k < numPartials; ++k)
        {
            const double advanced = phases[k] + increments[k];
            phases[k] = advanced - (advanced >= 1.0 ? 1.0 : 0.0);
        }
    }
    else
    {
        for (std::size_t k = 0; k < numPartials; ++k)
        {
            const double advanced = phases[k] + increments[k];
            phases[k] = advanced - std::floor (advanced);
        }
    }
}

StereoSample OrganVoice::renderSample (double frequencyHz,
                                       float envelope,
                                       float registration,
                                       float fullOrgan,
                                       float levelGain,
                                       double sampleRate) noexcept
{
    // Computed again whenever the frequency or the rate differs in any bit from the last call's.
    if (! (pitchPrepared && sameBits (frequencyHz, pitchFrequency) && sameBits (sampleRate, pitchSampleRate)))
        preparePitch (frequencyHz, sampleRate);

    // Likewise for the registration and the full-organ amount.
    if (! (registrationPrepared && sameBits (registration, preparedRegistration) &&
           sameBits (fullOrgan, preparedFullOrgan)))
        prepareRegistration (registration, fullOrgan);

    const float loudness = (envelope * 0.72f) * levelGain;

    // With the phases in [0, 1) every sine is finite, and with registration and full organ within [-1, 1]
    // so is every amplitude and both sums. Then a zero drive makes both outputs zeros, and a partial with a
    // zero amplitude or fade adds only a zero to the sums. The divisor of the drive lies in [0.65, 1.35]
    // then, so the drive is a zero whenever the loudness is.
    const bool bounded = unitPhases && boundedSettings;
    if (bounded && exactlyEqual (loudness, 0.0f))
    {
        advancePhases();
        return {};
    }
    const float drive = loudness / driveDivisor;

    float left = 0.0f;
    float right = 0.0f;
    const auto addPartial = [&] (std::size_t k)
    {
        const auto s = static_cast<float> (std::sin (twoPi * phases[k]));
        const float v = (s * amplitudes[k]) * fades[k];
        left += leftGains[k] * v;
        right += rightGains[k] * v;
    };
    if (bounded)
        for (int i = 0; i < numSounding; ++i)
            addPartial (soundingPartials[static_cast<std::size_t> (i)]);
    else
        for (std::size_t k = 0; k < numPartials; ++k)
            addPartial (k);
    advancePhases();

    const float leftOut = std::tanh (drive * left);
    // The same argument gives the same result: without the panned partials left and right are identical.
    const float rightOut = sameBits (left, right) ? leftOut : std::tanh (drive * right);
    return { leftOut, rightOut };
}

} // namespace orvalen
