#include "coreutils/osabstraction/QZTime.h"

#include <cstdio>
#include <tuple>

namespace qz_coreutils_ns {

void QZTime::Format(char* buffer, size_t bufferSize, char separator) const {
    if (buffer == nullptr || bufferSize == 0) return;
    int ms = milliseconds >= 0 && milliseconds <= 999 ? milliseconds : 0;
    if (hour >= 0 && hour <= 24 && minute >= 0 && minute <= 60 && second >= 0 && second <= 60) {
        std::snprintf(buffer, bufferSize, "%02d%c%02d%c%02d.%03d", hour, separator, minute, separator, second, ms);
        return;
    }
    std::snprintf(buffer, bufferSize, "%s", "invalid time");
}

std::string QZTime::ToString(char separator) const {
    char buffer[kDateTimeTextSize];
    Format(buffer, sizeof buffer, separator);
    return buffer;
}

bool QZTime::operator>=(const QZTime& other) const {
    return std::make_tuple(hour, minute, second, milliseconds) >=
           std::make_tuple(other.hour, other.minute, other.second, other.milliseconds);
}

std::string FormatTimeWithColons(const QZTime& time) { return time.ToString(':'); }

}  // namespace qz_coreutils_ns
