// Replaces every global allocation function, and glibc's malloc family, with a version that counts the
// calls made on a thread while a CountingScope is alive there. A program that links this file must not
// also run under AddressSanitizer, which replaces the same functions.
#include "AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

extern "C"
{
    // glibc's own entry points behind the public names. The replacements below call these because
    // calling malloc from malloc would recurse, and a new that went through malloc would be
    // counted twice.
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);
}

namespace
{
// Thread-local, so that JUCE's timer and message threads cannot be blamed on the code being counted.
thread_local bool counting = false;
// Shared by all threads, hence atomic. Nothing here resets them, so a measurement is the
// difference between a reading before and one after the code under test.
std::atomic<long> operatorNewCalls { 0 };
std::atomic<long> mallocCalls { 0 };
std::atomic<long> releaseCalls { 0 };

void noteNew()
{
    if (counting)
        ++operatorNewCalls;
}

void noteMalloc()
{
    if (counting)
        ++mallocCalls;
}

// Deleting or freeing null releases nothing, so it is not counted.
void noteRelease (void* pointer)
{
    if (counting && pointer != nullptr)
        ++releaseCalls;
}

// operator new must return a non-null pointer even for zero bytes, so a size of 0 asks for 1. The
// call is counted before the attempt, so a failed one counts too.
void* allocate (std::size_t size)
{
    noteNew();
    if (auto* pointer = __libc_malloc (size == 0 ? 1 : size))
        return pointer;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    noteNew();
    if (auto* pointer = __libc_memalign (static_cast<std::size_t> (alignment), size == 0 ? 1 : size))
        return pointer;
    throw std::bad_alloc();
}

// Serves plain and aligned blocks alike, because glibc frees memory from __libc_memalign the same
// way as from __libc_malloc.
void release (void* pointer) noexcept
{
    noteRelease (pointer);
    __libc_free (pointer);
}

} // namespace

// clang-format off
void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
// The nothrow forms turn the exception from the shared helper into null; letting it leave a
// noexcept function would end the program.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept { try { return allocateAligned (size, alignment); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept { try { return allocateAligned (size, alignment); } catch (...) { return nullptr; } }
void operator delete (void* pointer) noexcept { release (pointer); }
void operator delete[] (void* pointer) noexcept { release (pointer); }
void operator delete (void* pointer, const std::nothrow_t&) noexcept { release (pointer); }
void operator delete[] (void* pointer, const std::nothrow_t&) noexcept { release (pointer); }
void operator delete (void* pointer, std::size_t) noexcept { release (pointer); }
void operator delete[] (void* pointer, std::size_t) noexcept { release (pointer); }
void operator delete (void* pointer, std::align_val_t) noexcept { release (pointer); }
void operator delete[] (void* pointer, std::align_val_t) noexcept { release (pointer); }
void operator delete (void* pointer, std::size_t, std::align_val_t) noexcept { release (pointer); }
void operator delete[] (void* pointer, std::size_t, std::align_val_t) noexcept { release (pointer); }
void operator delete (void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { release (pointer); }
void operator delete[] (void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { release (pointer); }

extern "C"
{
void* malloc (std::size_t size) { noteMalloc(); return __libc_malloc (size); }
void* calloc (std::size_t count, std::size_t size) { noteMalloc(); return __libc_calloc (count, size); }
// One call adds one to the malloc count, even when the block moves or the old one is freed; the
// release count stays as it is.
void* realloc (void* pointer, std::size_t size) { noteMalloc(); return __libc_realloc (pointer, size); }
void* memalign (std::size_t alignment, std::size_t size) { noteMalloc(); return __libc_memalign (alignment, size); }
void* aligned_alloc (std::size_t alignment, std::size_t size) { noteMalloc(); return __libc_memalign (alignment, size); }
int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    noteMalloc();
    // A power of two shares no bits with the number below it: 16 & 15 is 0 and passes, 24 & 23 is
    // 16 and is refused. The size test also catches 0.
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    *result = __libc_memalign (alignment, size);
    return *result != nullptr ? 0 : ENOMEM;
}
void free (void* pointer) { noteRelease (pointer); __libc_free (pointer); }
}
// clang-format on

namespace orvalen::test
{

// Sets a flag, not a depth, and only for the calling thread: the scope must end on the thread that
// began it, and the end of an inner scope would also stop counting for an outer one.
CountingScope::CountingScope()
{
    counting = true;
}

CountingScope::~CountingScope()
{
    counting = false;
}

AllocationCounts allocationCounts()
{
    return { operatorNewCalls.load(), mallocCalls.load(), releaseCalls.load() };
}

// One new and its matching delete add 2; one realloc adds 1.
long heapCalls()
{
    const auto counts = allocationCounts();
    return counts.operatorNew + counts.malloc + counts.release;
}

} // namespace orvalen::test
