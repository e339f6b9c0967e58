#pragma once
// The pool's stack entries, buffers and queue entries go round between the processes of the
// host: one that this process lets go (into a queue, into a record, back to a free list, or by
// dropping a count) can come back to it through other processes, which ThreadSanitizer does
// not see. So the pool tells the tool of each hand-over: letting one go is a release on its
// address, taking one (binding it, popping it from a free list) an acquire. Dropping the last
// count of a buffer takes it as well: the holders that let it go before may have handed their
// counts on through other processes, so the count's own atomics do not show the tool that their
// reads come before the free. Without ThreadSanitizer both are empty.
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace qz_smq_ns {

inline void SlotLetGo(const void* slot) {
#if defined(__SANITIZE_THREAD__)
    if (slot != nullptr) __tsan_release(const_cast<void*>(slot));
#else
    (void)slot;
#endif
}

inline void SlotTaken(const void* slot) {
#if defined(__SANITIZE_THREAD__)
    if (slot != nullptr) __tsan_acquire(const_cast<void*>(slot));
#else
    (void)slot;
#endif
}

}  // namespace qz_smq_ns
