/*
 * Picks the instruction set for the DSP's vector code by combining what was compiled in, what the
 * processor reports and a process-wide ceiling.
 */
#include "InstructionSet.h"

#include <atomic>
#include <initializer_list>

namespace orvalen
{

namespace
{
std::atomic<InstructionSet> limit { InstructionSet::avx2 };
} // namespace

bool isAvailable (InstructionSet set) noexcept
{
    switch (set)
    {
        case InstructionSet::plain:
            return true;
        case InstructionSet::sse2:
#if defined(__SSE2__)
            return true;
#else
            return false;
#endif
        case InstructionSet::avx2:
#if ORVALEN_AVX2_KERNELS
            // The support queries read data this call fills in, which matters if they run before
            // the runtime's own constructors.
            __builtin_cpu_init();
            return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#else
            return false;
#endif
    }
    return false;
}

InstructionSet widestInstructionSet() noexcept
{
    const auto widest = limit.load (std::memory_order_relaxed);
    // Tried widest first; the comparison relies on the enumerators being declared in ascending
    // order.
    for (const auto set : { InstructionSet::avx2, InstructionSet::sse2 })
        if (set <= widest && isAvailable (set))
            return set;
    return InstructionSet::plain;
}

void limitInstructionSet (InstructionSet widest) noexcept
{
    limit.store (widest, std::memory_order_relaxed);
}

} // namespace orvalen
