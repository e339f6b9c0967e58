#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qz_log {

// The decimal digits of value, written so that they end just before end; returns where they
// begin (at most 20 characters before end).
char* DecimalDigitsBefore(char* end, uint64_t value);
// "00" to "99".
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
// Two digits of a value below 100, with a leading zero.
inline void TwoDigits(char* at, unsigned value) { std::memcpy(at, kDigitPairs + 2 * value, 2); }

// vsnprintf into a buffer of the given size: the text cut to size - 1 characters and always
// terminated (when size > 0); the result is the length of the whole text, negative on failure.
// The formats most logging calls use are expanded here (see FormatPlainConversions); any other
// format goes to vsnprintf whole.
int FormatLogText(char* buffer, std::size_t size, const char* format, std::va_list args);

// The expansion of plain text, "%%" and the conversions d, i, u, x, X, c and s without flags,
// width or precision (d, i, u, x and X also in the sizes hh, h, l, ll, z, j and t), with the
// results vsnprintf gives; -1 for a format that holds anything else.
int FormatPlainConversions(char* buffer, std::size_t size, const char* format, std::va_list args);

}  // namespace qz_log
