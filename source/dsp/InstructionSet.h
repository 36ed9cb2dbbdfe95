#pragma once

namespace orvalen
{

// The instruction sets that the DSP's vector code is written for. Every rendering gives the same results
// bit for bit as the plain one; they differ only in speed and in the processors that can run them.
enum class InstructionSet
{
    plain,
    sse2,
    // AVX2 together with FMA.
    avx2
};

// Whether this build has the rendering and this processor can run it.
bool isAvailable (InstructionSet set) noexcept;

// The widest available set, lowered to the limit when one is set: what a new detector or reverb takes.
InstructionSet widestInstructionSet() noexcept;

// Lets the tests run the whole engine on a narrower set than the processor offers; it applies to the
// detectors and reverbs made after the call. The limit is process-wide.
void limitInstructionSet (InstructionSet widest) noexcept;

} // namespace orvalen
