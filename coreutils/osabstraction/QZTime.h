#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "coreutils/osabstraction/QZDate.h"

namespace qz_coreutils_ns {

// A time of day to the millisecond.
struct QZTime {
    int16_t milliseconds = 0;
    int8_t second = 0;
    int8_t minute = 0;
    int8_t hour = 0;

    QZTime() = default;
    QZTime(int hour_, int minute_, int second_, int milliseconds_)
        : milliseconds(static_cast<int16_t>(milliseconds_)),
          second(static_cast<int8_t>(second_)),
          minute(static_cast<int8_t>(minute_)),
          hour(static_cast<int8_t>(hour_)) {}

    // "hh<c>mm<c>ss.mmm" for hour 0..24, minute 0..60, second 0..60 (milliseconds outside
    // 0..999 printed as 0), else "invalid time". Writes at most bufferSize bytes.
    void Format(char* buffer, size_t bufferSize, char separator) const;
    std::string ToString(char separator) const;

    // Not earlier than the other: hour, then minute, second, milliseconds.
    bool operator>=(const QZTime& other) const;
};

// ToString with ':'.
std::string FormatTimeWithColons(const QZTime& time);

}  // namespace qz_coreutils_ns
