#pragma once

namespace orvalen::test
{

// Counts heap calls (operator new and delete, malloc, calloc, realloc, the aligned forms, free) made on
// this thread while the scope is alive.
class CountingScope
{
public:
    CountingScope();
    ~CountingScope();
    CountingScope (const CountingScope&) = delete;
    CountingScope& operator= (const CountingScope&) = delete;
};

struct AllocationCounts
{
    long operatorNew = 0;
    long malloc = 0;
    long release = 0;
};

// Totals counted so far, on every thread.
AllocationCounts allocationCounts();
long heapCalls();

} // namespace orvalen::test
