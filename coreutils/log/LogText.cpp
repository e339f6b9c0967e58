#include "coreutils/log/LogText.h"

#include <sys/types.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace qz_log {

char* DecimalDigitsBefore(char* end, uint64_t value) {
    char* first = end;
    while (value >= 100) {
        first -= 2;
        TwoDigits(first, static_cast<unsigned>(value % 100));
        value /= 100;
    }
    if (value >= 10) {
        first -= 2;
        TwoDigits(first, static_cast<unsigned>(value));
    } else {
        *--first = static_cast<char>('0' + value);
    }
    return first;
}

namespace {

// Collects the text, keeping what fits and counting all of it.
class TextSink {
public:
    TextSink(char* buffer, std::size_t size) : m_p(buffer), m_room(size == 0 ? 0 : size - 1), m_bTerminate(size != 0) {}
    void Put(const char* text, std::size_t n) {
        const std::size_t kept = n < m_room ? n : m_room;
        std::memcpy(m_p, text, kept);
        m_p += kept;
        m_room -= kept;
        m_length += n;
    }
    void Put(char c) {
        if (m_room != 0) {
            *m_p++ = c;
            --m_room;
        }
        ++m_length;
    }
    int Finish() {
        if (m_bTerminate) *m_p = '\0';
        return m_length > static_cast<std::size_t>(INT_MAX) ? -1 : static_cast<int>(m_length);
    }

private:
    char* m_p;
    std::size_t m_room;
    std::size_t m_length = 0;
    bool m_bTerminate;
};

void PutDecimal(TextSink& sink, uint64_t value, bool negative) {
    char digits[21];
    char* first = DecimalDigitsBefore(digits + sizeof digits, value);
    if (negative) *--first = '-';
    sink.Put(first, static_cast<std::size_t>(digits + sizeof digits - first));
}

void PutHex(TextSink& sink, uint64_t value, bool upper) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[16];
    char* first = digits + sizeof digits;
    do {
        *--first = set[value & 0xF];
        value >>= 4;
    } while (value != 0);
    sink.Put(first, static_cast<std::size_t>(digits + sizeof digits - first));
}

enum class Size { kInt, kChar, kShort, kLong, kLongLong, kSize, kMax, kPtrDiff };

int64_t SignedArgument(Size size, std::va_list* args) {
    switch (size) {
        case Size::kChar: return static_cast<signed char>(va_arg(*args, int));
        case Size::kShort: return static_cast<short>(va_arg(*args, int));
        case Size::kLong: return va_arg(*args, long);
        case Size::kLongLong: return va_arg(*args, long long);
        case Size::kSize: return va_arg(*args, ssize_t);
        case Size::kMax: return va_arg(*args, intmax_t);
        case Size::kPtrDiff: return va_arg(*args, ptrdiff_t);
        case Size::kInt: break;
    }
    return va_arg(*args, int);
}

uint64_t UnsignedArgument(Size size, std::va_list* args) {
    switch (size) {
        case Size::kChar: return static_cast<unsigned char>(va_arg(*args, unsigned int));
        case Size::kShort: return static_cast<unsigned short>(va_arg(*args, unsigned int));
        case Size::kLong: return va_arg(*args, unsigned long);
        case Size::kLongLong: return va_arg(*args, unsigned long long);
        case Size::kSize: return va_arg(*args, size_t);
        case Size::kMax: return va_arg(*args, uintmax_t);
        case Size::kPtrDiff: return static_cast<uint64_t>(va_arg(*args, ptrdiff_t));
        case Size::kInt: break;
    }
    return va_arg(*args, unsigned int);
}

// The size letters after '%'; p is moved past them.
Size ReadSize(const char*& p) {
    switch (*p) {
        case 'h':
            if (p[1] == 'h') {
                p += 2;
                return Size::kChar;
            }
            ++p;
            return Size::kShort;
        case 'l':
            if (p[1] == 'l') {
                p += 2;
                return Size::kLongLong;
            }
            ++p;
            return Size::kLong;
        case 'z': ++p; return Size::kSize;
        case 'j': ++p; return Size::kMax;
        case 't': ++p; return Size::kPtrDiff;
        default: return Size::kInt;
    }
}

// The expansion over the caller's argument list; -1 for a format that is not plain.
int Expand(char* buffer, std::size_t size, const char* format, std::va_list* args) {
    TextSink sink(buffer, size);
    const char* p = format;
    for (;;) {
        const char* percent = std::strchr(p, '%');
        if (percent == nullptr) {
            sink.Put(p, std::strlen(p));
            return sink.Finish();
        }
        sink.Put(p, static_cast<std::size_t>(percent - p));
        p = percent + 1;
        if (*p == '%') {
            sink.Put('%');
            ++p;
            continue;
        }
        const Size length = ReadSize(p);
        switch (*p++) {
            case 'd':
            case 'i': {
                const int64_t v = SignedArgument(length, args);
                PutDecimal(sink, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v), v < 0);
                break;
            }
            case 'u': PutDecimal(sink, UnsignedArgument(length, args), false); break;
            case 'x': PutHex(sink, UnsignedArgument(length, args), false); break;
            case 'X': PutHex(sink, UnsignedArgument(length, args), true); break;
            case 'c':
                if (length != Size::kInt) return -1;
                sink.Put(static_cast<char>(static_cast<unsigned char>(va_arg(*args, int))));
                break;
            case 's': {
                if (length != Size::kInt) return -1;
                const char* text = va_arg(*args, const char*);
                if (text == nullptr) text = "(null)";
                sink.Put(text, std::strlen(text));
                break;
            }
            default: return -1;  // flags, width, precision, other conversions
        }
    }
}

}  // namespace

int FormatPlainConversions(char* buffer, std::size_t size, const char* format, std::va_list args) {
    std::va_list ap;
    va_copy(ap, args);
    const int n = Expand(buffer, size, format, &ap);
    va_end(ap);
    return n;
}

int FormatLogText(char* buffer, std::size_t size, const char* format, std::va_list args) {
    const int n = FormatPlainConversions(buffer, size, format, args);
    return n >= 0 ? n : std::vsnprintf(buffer, size, format, args);
}

}  // namespace qz_log
