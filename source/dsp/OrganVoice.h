#pragma once

#include "StereoSample.h"

#include <array>
#include <cstdint>

namespace orvalen
{

// Additive organ voice: seven sine partials at fixed multiples of the tracked pitch, weighted by the
// registration and the full-organ switch, faded out towards Nyquist, panned, driven into a tanh.
class OrganVoice
{
public:
    static constexpr int numPartials = 7;

    void reset() noexcept;

    // Renders one sample and advances every partial's phase by one sample, even when silent.
    //
    // The result is tanh (drive * L) and tanh (drive * R) of the full sums, but a partial whose value is
    // certainly a zero is left out of the sums, and a zero drive skips the partials and the tanh and returns
    // +0. Leaving out a zero can change only the sign of a zero, so an output that is 0 may come back as +0
    // where the full computation gives -0 (tanh (0 * L) with L < 0, say); every other output is the same
    // to the bit.
    StereoSample renderSample (double frequencyHz,
                               float envelope,
                               float registration,
                               float fullOrgan,
                               float levelGain,
                               double sampleRate) noexcept;

    // Gain of a partial at the given frequency: 1 up to 40 % of the rate, falling linearly to 0 at 48 %.
    static double aliasFade (double partialHz, double sampleRate) noexcept;

    // Each partial's phase in cycles, in the order of the partials.
    const std::array<double, numPartials>& getPhases() const noexcept { return phases; }

private:
    void preparePitch (double frequencyHz, double sampleRate) noexcept;
    void prepareRegistration (float registration, float fullOrgan) noexcept;
    void advancePhases() noexcept;

    std::array<double, numPartials> phases {};

    // Phase increments and fades depend only on the frequency and the rate, and are kept for the last pair.
    bool pitchPrepared = false;
    double pitchFrequency = 0.0;
    double pitchSampleRate = 0.0;
    std::array<double, numPartials> increments {};
    std::array<float, numPartials> fades {};
    // Whether every fade is 1.
    bool fadesAreFull = false;
    // Amplitudes, the drive's divisor and the partials that can sound (amplitude and fade not zero, in
    // partial order), kept for the last registration and full-organ pair and the current fades.
    bool registrationPrepared = false;
    float preparedRegistration = 0.0f;
    float preparedFullOrgan = 0.0f;
    std::array<float, numPartials> amplitudes {};
    float driveDivisor = 1.0f;
    // Registration and full organ within [-1, 1].
    bool boundedSettings = false;
    std::array<std::uint8_t, numPartials> soundingPartials {};
    int numSounding = 0;
    // Every phase and every increment lies in [0, 1). An advanced phase then lies in [0, 2), where
    // phase - floor (phase) subtracts exactly 0 or 1, and lies in [0, 1) again afterwards.
    bool unitPhases = false;
};

} // namespace orvalen
