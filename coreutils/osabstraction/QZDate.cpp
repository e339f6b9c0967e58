#include "coreutils/osabstraction/QZDate.h"

#include <boost/date_time/gregorian/gregorian.hpp>

#include <cstdio>

namespace qz_coreutils_ns {

void QZDate::Format(char* buffer, size_t bufferSize, char separator) const {
    if (buffer == nullptr || bufferSize == 0) return;
    if (year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 0 && day <= 31) {
        std::snprintf(buffer, bufferSize, "%02d%c%02d%c%04d", day, separator, month, separator, year);
        return;
    }
    const char* text = "inval date";
    if (day == 0 && month == 0 && year == 0) {
        text = "    GTC   ";
    } else if (day == -1 && month == -1 && year == -1) {
        text = "    GTD   ";
    } else if (day == -2 && month == -2 && year == -2) {
        text = "    GIS   ";
    }
    std::snprintf(buffer, bufferSize, "%s", text);
}

std::string QZDate::ToString(char separator) const {
    char buffer[kDateTimeTextSize];
    Format(buffer, sizeof buffer, separator);
    return buffer;
}

bool QZDate::AddDays(int32_t days) {
    // The constructor checks day, month and year and throws for what is no real date.
    boost::gregorian::date date(year, month, day);
    date += boost::gregorian::date_duration(days);
    day = static_cast<int8_t>(date.day());
    month = static_cast<int8_t>(date.month());
    year = static_cast<int16_t>(date.year());
    return true;
}

std::string FormatDateWithDots(const QZDate& date) { return date.ToString('.'); }

}  // namespace qz_coreutils_ns
