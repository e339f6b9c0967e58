#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace qz_coreutils_ns {

// The size of the buffers the date and time texts are written into.
constexpr size_t kDateTimeTextSize = 20;

// A calendar date. Three sentinel values have texts of their own: GTC (0, 0, 0),
// GTD (-1, -1, -1) and GIS (-2, -2, -2).
struct QZDate {
    int8_t day = 0;
    int8_t month = 0;
    int16_t year = 0;

    QZDate() = default;
    QZDate(int day_, int month_, int year_)
        : day(static_cast<int8_t>(day_)), month(static_cast<int8_t>(month_)), year(static_cast<int16_t>(year_)) {}

    // "dd<c>mm<c>yyyy" (day 0 accepted, no check against the month's length), else one of the
    // 10-character texts "    GTC   ", "    GTD   ", "    GIS   ", "inval date". Writes at most
    // bufferSize bytes (kDateTimeTextSize is always enough), terminator included.
    void Format(char* buffer, size_t bufferSize, char separator) const;
    std::string ToString(char separator) const;

    // Adds days (negative: back) in place; true. Throws the Gregorian calendar's bad year, bad
    // month or bad day of month exception for a date that is no real date (sentinels included).
    bool AddDays(int32_t days);

    bool operator==(const QZDate& other) const {
        return day == other.day && month == other.month && year == other.year;
    }
};

// The date as "dd.mm.yyyy" (or the fixed text of a sentinel or invalid date): the date text of
// the risk audit log and of the log-file collection.
std::string FormatDateWithDots(const QZDate& date);

}  // namespace qz_coreutils_ns
