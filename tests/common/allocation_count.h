// Counts every operator new of a test program between StartCountingAllocations() and
// StopCountingAllocations(). The header replaces the program's global operator new and delete, so
// exactly one source file of a test program includes it.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace allocation_count {
inline std::atomic<bool> counting{false};
inline std::atomic<long> allocations{0};
}  // namespace allocation_count

void* operator new(std::size_t size) {
    if (allocation_count::counting.load(std::memory_order_relaxed))
        allocation_count::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

inline void StartCountingAllocations() {
    allocation_count::allocations = 0;
    allocation_count::counting = true;
}

// Stops counting; the number of allocations since the start.
inline long StopCountingAllocations() {
    allocation_count::counting = false;
    return allocation_count::allocations.load();
}
