#pragma once
// A queue reader that has just handled messages and finds its queue empty looks at it again for
// a short while before it counts itself among the queue's waiters and sleeps. While a writer
// streams, the next message comes within microseconds: a reader that is not asleep costs the
// writer no wake (a system call per message and reader) and itself no sleep. A reader with no
// traffic sleeps at once, and one whose looks keep finding nothing looks ever more rarely.
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace qz_smq_ns {

// One pause of a busy look: tells the core that this thread spins, so that it draws less power
// and leaves the core's other hardware thread its share.
inline void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

class ReaderSpin {
public:
    // How long one look lasts at most. A futex wake between two processes takes some 4 to 8 us
    // here (pool_queue_bench); a writer that publishes to a few subscriber processes and still
    // wakes each of them pushes its next message to each within a few tens of microseconds, so
    // a look this long catches it and takes that writer off the wakes; a look that finds
    // nothing costs no more than a few sleeps and wakes would, far below a scheduler's time
    // slice and the receive wait's one-millisecond resolution.
    static constexpr std::chrono::microseconds kBound{50};
    // After a look that found nothing the next 1, 3, 7, ... empty queues are slept on at once,
    // up to this many: a reader paced slower than the bound spends well under 1 % of a core on
    // looks, and one that is streamed to again is looking within about a thousand messages.
    static constexpr uint32_t kMostSkipped = 1023;

    // A message was handled: the next time the queue is found empty it may be looked at again.
    void Handled() { m_armed = true; }

    // Called when the queue was found empty. Looks while `ready` (a check on the queue's own
    // counts and states, without locks) says false, up to kBound; true when it said true. No
    // look without a message handled since the last one, nor while backing off.
    template <class Ready>
    bool Spin(Ready&& ready) {
        if (!m_armed) return false;
        m_armed = false;
        if (m_skip != 0) {
            --m_skip;
            return false;
        }
        const Clock::time_point end = Clock::now() + kBound;
        for (uint32_t i = 1;; ++i) {
            CpuPause();
            if (ready()) {
                m_backoff = 0;
                return true;
            }
            if (i % kPausesPerClockRead == 0 && Clock::now() >= end) break;
        }
        m_backoff = std::min(2 * m_backoff + 1, kMostSkipped);
        m_skip = m_backoff;
        return false;
    }

private:
    using Clock = std::chrono::steady_clock;
    // A pause lasts some 10 to 150 cycles by processor; the clock is read every few of them.
    static constexpr uint32_t kPausesPerClockRead = 16;
    bool m_armed = false;
    uint32_t m_skip = 0;
    uint32_t m_backoff = 0;
};

}  // namespace qz_smq_ns
