#pragma once
#include <cstdarg>
#include <cstddef>

namespace qz_log {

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
