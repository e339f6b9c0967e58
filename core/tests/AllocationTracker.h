#pragma once
// Replaces every plain form of new and delete for the test binary that includes this header,
// in one of its source files only: g_largestAllocation holds the largest single allocation
// since a test last set it to 0.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

// The largest single allocation while a test reads.
inline std::atomic<size_t> g_largestAllocation{0};

// Every plain form of new and delete is replaced, so that allocations and releases always
// meet (the sanitizers check that they do).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
inline void* TrackedAllocation(size_t n) noexcept {
    size_t seen = g_largestAllocation.load(std::memory_order_relaxed);
    while (n > seen && !g_largestAllocation.compare_exchange_weak(seen, n)) {
    }
    return std::malloc(n == 0 ? 1 : n);
}
void* operator new(size_t n) {
    if (void* p = TrackedAllocation(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) {
    if (void* p = TrackedAllocation(n)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept { return TrackedAllocation(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return TrackedAllocation(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

