#pragma once
// The watch of the host's clock: an optional thread that warns when the wall clock runs
// noticeably slower or faster than its own sleep period, and one that writes the system time
// back to the system periodically. Both are configured under
// HKLM "Software\Quenmark\TimeConfig" ("AnalyseTime", "CorrectTime", seconds as text).
#include <cstdint>
#include <functional>

// What the watch asks of the host's clock.
class TimeWatchClock {
public:
    virtual ~TimeWatchClock() = default;
    // Seconds since 1970 (32 bits).
    virtual int32_t Now() = 0;
    virtual void SleepMicroseconds(uint32_t microseconds) = 0;
    // Reads the system time (UTC) and sets the system time to the value just read; a refusal
    // (no privilege) is not reported.
    virtual void RewriteSystemTime() = 0;
};

// The host's clock: time(), the microsecond sleep and clock_gettime / clock_settime.
TimeWatchClock& SystemTimeWatchClock();

// Periods reach the sleep as microseconds in 32 bits: longer ones are cut to this.
inline constexpr int32_t kTimeWatchLongestPeriod = 4294;
// How far (seconds) the elapsed time may stray from the period before a warning.
inline constexpr int32_t kTimeWatchTolerance = 5;

// The two periods of the configuration; 0 (off) for a missing key or value or a text that is no number.
struct TimeConfig {
    int32_t analyseTime = 0;
    int32_t correctTime = 0;
};
TimeConfig ReadTimeConfig();

class TimeWatch {
public:
    // Starts a named thread running the body; false when it could not be started.
    using ThreadStarter = std::function<bool(const char* name, std::function<void()> body)>;

    TimeWatch(TimeWatchClock& clock, ThreadStarter starter);

    // Reads the configuration and starts the threads whose period is above 0; a second call
    // does nothing. 1.
    int Start();

    // The thread bodies; they never return.
    [[noreturn]] void AnalyseTimeThread(int32_t period);
    [[noreturn]] void CorrectTimeThread(int32_t period);

    // One pass of the analysis: sleeps the period, compares the elapsed time with it and
    // moves the previous time on.
    void AnalyseOnce(int32_t period, int32_t& previous);
    // One pass of the correction: sleeps the period and writes the system time back.
    void CorrectOnce(int32_t period);

private:
    void Sleep(int32_t period);

    TimeWatchClock& m_clock;
    ThreadStarter m_starter;
    bool m_started = false;
};

// The process-wide watch on the host's clock with named detached threads; 1.
int StartTimeWatch();
