#include "coreutils/osabstraction/SignalSafeFormat.h"

#include <cerrno>
#include <cstdint>
#include <unistd.h>

namespace qz_coreutils_ns {
namespace {

class Sink {
public:
    Sink(char* buffer, size_t size) : m_buffer(buffer), m_size(size) {}
    void Put(char c) {
        if (m_length + 1 < m_size) m_buffer[m_length] = c;
        ++m_length;
    }
    void Pad(char c, int count) {
        for (int i = 0; i < count; ++i) Put(c);
    }
    size_t Finish() {
        if (m_size == 0) return 0;
        size_t end = m_length < m_size ? m_length : m_size - 1;
        m_buffer[end] = '\0';
        return end;
    }

private:
    char* m_buffer;
    size_t m_size;
    size_t m_length = 0;
};

void PutText(Sink& sink, const char* text, int width, bool left) {
    if (text == nullptr) text = "(null)";
    int length = 0;
    while (text[length] != '\0') ++length;
    if (!left) sink.Pad(' ', width - length);
    for (int i = 0; i < length; ++i) sink.Put(text[i]);
    if (left) sink.Pad(' ', width - length);
}

void PutNumber(Sink& sink, uint64_t value, bool negative, unsigned base, bool upper, int width, bool zero,
               bool left) {
    char digits[24];
    int n = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
        digits[n++] = set[value % base];
        value /= base;
    } while (value != 0);
    int length = n + (negative ? 1 : 0);
    if (!left && !zero) sink.Pad(' ', width - length);
    if (negative) sink.Put('-');
    if (!left && zero) sink.Pad('0', width - length);
    while (n > 0) sink.Put(digits[--n]);
    if (left) sink.Pad(' ', width - length);
}

}  // namespace

size_t SignalSafeFormatV(char* buffer, size_t size, const char* format, va_list args) {
    Sink sink(buffer, size);
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            sink.Put(*p);
            continue;
        }
        ++p;
        bool zero = false;
        bool left = false;
        for (; *p == '0' || *p == '-'; ++p) {
            if (*p == '0') zero = true;
            else left = true;
        }
        int width = 0;
        for (; *p >= '0' && *p <= '9'; ++p) width = width * 10 + (*p - '0');
        bool wide = false;  // l, ll and z are all 64 bits wide here
        for (; *p == 'l' || *p == 'z'; ++p) wide = true;
        switch (*p) {
            case 's': PutText(sink, va_arg(args, const char*), width, left); break;
            case 'c': sink.Put(static_cast<char>(va_arg(args, int))); break;
            case 'd':
            case 'i': {
                int64_t v = wide ? va_arg(args, long long) : va_arg(args, int);
                uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
                PutNumber(sink, magnitude, v < 0, 10, false, width, zero, left);
                break;
            }
            case 'u':
            case 'x':
            case 'X': {
                uint64_t v = wide ? va_arg(args, unsigned long long) : va_arg(args, unsigned int);
                PutNumber(sink, v, false, *p == 'u' ? 10 : 16, *p == 'X', width, zero, left);
                break;
            }
            case 'p': {
                sink.Put('0');
                sink.Put('x');
                PutNumber(sink, reinterpret_cast<uintptr_t>(va_arg(args, void*)), false, 16, false, width, zero,
                          left);
                break;
            }
            case '%': sink.Put('%'); break;
            case '\0': return sink.Finish();
            default:
                sink.Put('%');
                sink.Put(*p);
                break;
        }
    }
    return sink.Finish();
}

size_t SignalSafeFormat(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    size_t n = SignalSafeFormatV(buffer, size, format, args);
    va_end(args);
    return n;
}

bool SignalSafeWriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace qz_coreutils_ns
