#include "coreutils/osabstraction/SysClock.h"

#include <time.h>

#include <atomic>

namespace qz_coreutils_ns {
namespace {

std::chrono::system_clock::time_point SystemNow() { return std::chrono::system_clock::now(); }

std::atomic<SysWallClock> g_clock{&SystemNow};

// One reading of the clock, broken down in local time or UTC.
bool ReadClock(bool local, QZTime* time, QZDate* date) {
    using namespace std::chrono;
    const system_clock::time_point now = g_clock.load()();
    const auto sinceEpoch = duration_cast<milliseconds>(now.time_since_epoch()).count();
    time_t seconds = static_cast<time_t>(sinceEpoch / 1000);
    long ms = static_cast<long>(sinceEpoch % 1000);
    if (ms < 0) {
        ms += 1000;
        --seconds;
    }
    struct tm parts {};
    if ((local ? localtime_r(&seconds, &parts) : gmtime_r(&seconds, &parts)) == nullptr) return false;
    if (time != nullptr) *time = QZTime(parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(ms));
    if (date != nullptr) *date = QZDate(parts.tm_mday, parts.tm_mon + 1, parts.tm_year + 1900);
    return true;
}

}  // namespace

SysWallClock SetSysWallClock(SysWallClock clock) { return g_clock.exchange(clock != nullptr ? clock : &SystemNow); }

bool SysGetLocalTime(QZTime& time) { return ReadClock(true, &time, nullptr); }
int GetLocalTimeOfDay(QZTime& time) {
    ReadClock(true, &time, nullptr);
    return 0;
}
bool SysGetLocalDate(QZDate& date) { return ReadClock(true, nullptr, &date); }
bool SysGetLocalDateTime(QZTime& time, QZDate& date) { return ReadClock(true, &time, &date); }
int GetLocalDateTime(QZTime& time, QZDate& date) {
    ReadClock(true, &time, &date);
    return 0;
}
bool SysGetSystemDateTime(QZTime& time, QZDate& date) { return ReadClock(false, &time, &date); }
bool SysGetSystemDate(QZDate& date) { return ReadClock(false, nullptr, &date); }
bool SysGetDate(QZDate& date) { return ReadClock(true, nullptr, &date); }
int GetLocalDate(QZDate& date) {
    ReadClock(true, nullptr, &date);
    return 0;
}

void SysGetHighResTicks(uint64_t& ticks) {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    ticks = static_cast<uint64_t>(now.tv_sec) * kSysHighResTicksPerSecond + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace qz_coreutils_ns
