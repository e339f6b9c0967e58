#pragma once
#include <chrono>
#include <cstdint>

#include "coreutils/osabstraction/QZDate.h"
#include "coreutils/osabstraction/QZTime.h"

namespace qz_coreutils_ns {

// The wall clock every reader below takes its one reading from. Tests install their own;
// nullptr restores the system clock. Returns the clock installed before.
using SysWallClock = std::chrono::system_clock::time_point (*)();
SysWallClock SetSysWallClock(SysWallClock clock);

// Local time of day / date / both.
bool SysGetLocalTime(QZTime& time);
int GetLocalTimeOfDay(QZTime& time);  // 0
bool SysGetLocalDate(QZDate& date);
bool SysGetLocalDateTime(QZTime& time, QZDate& date);
int GetLocalDateTime(QZTime& time, QZDate& date);  // 0
// UTC.
bool SysGetSystemDateTime(QZTime& time, QZDate& date);
bool SysGetSystemDate(QZDate& date);
// Local date to the second; SysGetDate is false when the clock cannot be read.
bool SysGetDate(QZDate& date);
int GetLocalDate(QZDate& date);  // 0

// A monotonic tick count in nanoseconds; only the difference of two readings means anything.
constexpr uint64_t kSysHighResTicksPerSecond = 1000000000u;
void SysGetHighResTicks(uint64_t& ticks);

}  // namespace qz_coreutils_ns
