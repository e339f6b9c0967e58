#include "plvsource/TimeWatch.h"

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <utility>

#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/SysThread.h"
#include "platform/Registry.h"

namespace {

class HostClock : public TimeWatchClock {
public:
    int32_t Now() override { return static_cast<int32_t>(std::time(nullptr)); }
    void SleepMicroseconds(uint32_t microseconds) override { qz_coreutils_ns::SysSleepMicroseconds(microseconds); }
    void RewriteSystemTime() override {
        timespec now{};
        if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return;
        static_cast<void>(::clock_settime(CLOCK_REALTIME, &now));
    }
};

// A value of the key as a decimal number of seconds; 0 when missing or no number.
int32_t ReadSeconds(const qz_platform::RegKey& key, const char* name) {
    char buffer[512] = {};
    uint32_t size = sizeof buffer - 1;
    uint32_t type = 0;
    if (key.QueryValue(name, &type, reinterpret_cast<uint8_t*>(buffer), &size) != 0) return 0;
    if (type != qz_platform::kRegSz && type != qz_platform::kRegExpandSz) return 0;
    buffer[std::min<uint32_t>(size, sizeof buffer - 1)] = '\0';
    return static_cast<int32_t>(std::atoi(buffer));
}

}  // namespace

TimeWatchClock& SystemTimeWatchClock() {
    static HostClock clock;
    return clock;
}

TimeConfig ReadTimeConfig() {
    TimeConfig config;
    qz_platform::RegKey key;
    if (key.Open(qz_platform::RegistryHive::LocalMachine, "Software\\Quenmark\\TimeConfig", qz_platform::kKeyRead) != 0)
        return config;
    config.analyseTime = ReadSeconds(key, "AnalyseTime");
    config.correctTime = ReadSeconds(key, "CorrectTime");
    return config;
}

TimeWatch::TimeWatch(TimeWatchClock& clock, ThreadStarter starter) : m_clock(clock), m_starter(std::move(starter)) {}

int TimeWatch::Start() {
    if (m_started) return 1;
    m_started = true;
    const TimeConfig config = ReadTimeConfig();
    if (config.analyseTime > 0) {
        const int32_t period = config.analyseTime;
        m_starter("_AnalyseTime", [this, period] { AnalyseTimeThread(period); });
    }
    if (config.correctTime > 0) {
        const int32_t period = config.correctTime;
        m_starter("_CorrectTime", [this, period] { CorrectTimeThread(period); });
    }
    return 1;
}

void TimeWatch::Sleep(int32_t period) {
    const uint32_t seconds = static_cast<uint32_t>(std::clamp(period, 0, kTimeWatchLongestPeriod));
    m_clock.SleepMicroseconds(seconds * 1000000u);
}

void TimeWatch::AnalyseOnce(int32_t period, int32_t& previous) {
    Sleep(period);
    const int32_t now = m_clock.Now();
    const int32_t elapsed = now - previous;
    const int32_t expected = std::min(period, kTimeWatchLongestPeriod);
    if (expected - elapsed > kTimeWatchTolerance) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityWarning, 10136139,
                              "Systime slow down detected %d", elapsed);
    } else if (expected - elapsed < -kTimeWatchTolerance) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityWarning, 10136140,
                              "Systime speed up detected %d", elapsed);
    }
    previous = now;
}

void TimeWatch::CorrectOnce(int32_t period) {
    Sleep(period);
    m_clock.RewriteSystemTime();
}

void TimeWatch::AnalyseTimeThread(int32_t period) {
    int32_t previous = m_clock.Now();
    for (;;) AnalyseOnce(period, previous);
}

void TimeWatch::CorrectTimeThread(int32_t period) {
    for (;;) CorrectOnce(period);
}

namespace {

struct ThreadBody {
    std::function<void()> body;
};

int RunThreadBody(void* argument) {
    std::unique_ptr<ThreadBody> owned(static_cast<ThreadBody*>(argument));
    owned->body();
    return 0;
}

bool StartNamedThread(const char* name, std::function<void()> body) {
    auto* argument = new ThreadBody{std::move(body)};
    qz_coreutils_ns::SysThreadContext context;
    if (qz_coreutils_ns::SysThreadCreate(&context, &RunThreadBody, argument, name, 1, __FILE__, __LINE__) != 0) {
        delete argument;
        return false;
    }
    return true;
}

}  // namespace

int StartTimeWatch() {
    static std::mutex lock;
    static TimeWatch watch(SystemTimeWatchClock(), &StartNamedThread);
    std::lock_guard<std::mutex> guard(lock);
    return watch.Start();
}
