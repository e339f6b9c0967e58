#pragma once
#include <cstdarg>
#include <cstddef>

namespace qz_coreutils_ns {

// printf-style formatting that may run inside a signal handler: no heap, no locks, no locale.
// Understands %s %c %d %i %u %x %X %p %% with the '0' and '-' flags, a width, and the length
// modifiers l, ll and z. Always NUL-terminates (when size > 0); returns the length written.
size_t SignalSafeFormatV(char* buffer, size_t size, const char* format, va_list args);
size_t SignalSafeFormat(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Writes the whole buffer to a file descriptor, retrying on EINTR and short writes.
bool SignalSafeWriteAll(int fd, const char* data, size_t length);

}  // namespace qz_coreutils_ns
