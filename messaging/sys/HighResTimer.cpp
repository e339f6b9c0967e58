#include "messaging/sys/HighResTimer.h"

#include <time.h>

namespace qzm::sys {

HighResTimer::HighResTimer(uint64_t unitsPerSecond)
    : m_unitsPerSecond(unitsPerSecond == 0 ? 1000 : unitsPerSecond), m_startTick(Now()) {}

uint64_t HighResTimer::Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t HighResTimer::Frequency() { return 1000000000ull; }

uint64_t HighResTimer::UnitsToTicks(uint64_t u) const {
    const uint64_t f = Frequency();
    return (u / m_unitsPerSecond) * f + (u % m_unitsPerSecond) * f / m_unitsPerSecond;
}

uint64_t HighResTimer::TicksToUnits(uint64_t t) const {
    const uint64_t f = Frequency();
    return (t / f) * m_unitsPerSecond + (t % f) * m_unitsPerSecond / f;
}

uint64_t HighResTimer::SleepFor(uint64_t units) {
    const uint64_t ticks = UnitsToTicks(units);
    const uint64_t target = Now() + ticks;
    const uint64_t ms = ticks / 1000000ull;
    if (ms > 1) {
        timespec ts{static_cast<time_t>((ms - 1) / 1000), static_cast<long>(((ms - 1) % 1000) * 1000000)};
        while (nanosleep(&ts, &ts) != 0) {
        }
    }
    const uint64_t now = Now();
    if (now < target && target - now < 30ull * 1000000ull) {
        while (Now() < target) {
        }
    }
    return TicksToUnits(Now() - m_startTick);
}

}  // namespace qzm::sys
