#pragma once
#include <cstdint>

namespace qzm::sys {

// A stopwatch in chosen units (1000 per second gives milliseconds) over the system's
// high-resolution tick.
class HighResTimer {
public:
    explicit HighResTimer(uint64_t unitsPerSecond = 1000);

    // The tick source and its ticks per second, found once per process.
    static uint64_t Now();
    static uint64_t Frequency();

    void Restart() { m_startTick = Now(); }
    uint64_t Elapsed() const { return TicksToUnits(Now() - m_startTick); }
    uint64_t UnitsToTicks(uint64_t units) const;
    uint64_t TicksToUnits(uint64_t ticks) const;
    // Waits the given units precisely: sleeps the whole milliseconds but one, spins the rest.
    // Returns the time reached, in units since the start.
    uint64_t SleepFor(uint64_t units);

private:
    uint64_t m_unitsPerSecond;
    uint64_t m_startTick;
};

}  // namespace qzm::sys
