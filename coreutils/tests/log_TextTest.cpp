// The quick expansion of logging formats against vsnprintf itself.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "coreutils/log/LogText.h"

using namespace qz_log;

namespace {

struct Outcome {
    std::string text;
    int result;
};

enum class Way { kQuick, kLogText, kReference };

Outcome Run(Way way, std::size_t size, const char* format, std::va_list args) {
    std::string buffer(size + 1, '#');
    int result = 0;
    switch (way) {
        case Way::kQuick: result = FormatPlainConversions(buffer.data(), size, format, args); break;
        case Way::kLogText: result = FormatLogText(buffer.data(), size, format, args); break;
        case Way::kReference: result = std::vsnprintf(buffer.data(), size, format, args); break;
    }
    // What the call wrote: up to the terminator, or nothing for size 0 (the guard byte stays).
    return {size == 0 ? buffer : std::string(buffer.c_str()), result};
}

Outcome Format(Way way, std::size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
Outcome Format(Way way, std::size_t size, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    Outcome o = Run(way, size, format, args);
    va_end(args);
    return o;
}

// Every way of formatting gives what vsnprintf gives, in a buffer of 2048, 5, 1 and 0 bytes;
// a plain format is expanded by the quick way itself, any other one is declined by it.
#define EXPECT_AS_VSNPRINTF(plain, ...)                                                          \
    for (std::size_t size : {std::size_t{2048}, std::size_t{5}, std::size_t{1}, std::size_t{0}}) { \
        SCOPED_TRACE(testing::Message() << #__VA_ARGS__ << " in " << size << " bytes");        \
        const Outcome reference = Format(Way::kReference, size, __VA_ARGS__);                     \
        const Outcome logText = Format(Way::kLogText, size, __VA_ARGS__);                         \
        EXPECT_EQ(logText.text, reference.text);                                                  \
        EXPECT_EQ(logText.result, reference.result);                                              \
        const Outcome quick = Format(Way::kQuick, size, __VA_ARGS__);                             \
        if (plain) {                                                                              \
            EXPECT_EQ(quick.text, reference.text);                                                \
            EXPECT_EQ(quick.result, reference.result);                                            \
        } else {                                                                                  \
            EXPECT_EQ(quick.result, -1);                                                          \
        }                                                                                         \
    }

TEST(LogText, PlainConversionsAsVsnprintf) {
    EXPECT_AS_VSNPRINTF(true, "%s", "");
    EXPECT_AS_VSNPRINTF(true, "no conversion at all");
    EXPECT_AS_VSNPRINTF(true, "100%% sure, %%%%");
    EXPECT_AS_VSNPRINTF(true, "order %u accepted for account %s at price %d", 4711u, "ACC-001", -25);
    EXPECT_AS_VSNPRINTF(true, "%d %d %d %i", INT_MIN, INT_MAX, 0, -1);
    EXPECT_AS_VSNPRINTF(true, "%u %u %x %X %x", UINT_MAX, 0u, 0xDEADBEEFu, 0xDEADBEEFu, 0u);
    EXPECT_AS_VSNPRINTF(true, "%ld %lu %lx", LONG_MIN, ULONG_MAX, ULONG_MAX);
    EXPECT_AS_VSNPRINTF(true, "%lld %llu %llX", LLONG_MIN, ULLONG_MAX, 0x1234ABCDull);
    EXPECT_AS_VSNPRINTF(true, "%zu %zd %zx", SIZE_MAX, static_cast<ssize_t>(-5), size_t{255});
    EXPECT_AS_VSNPRINTF(true, "%jd %ju %td %tu", INTMAX_MIN, UINTMAX_MAX, static_cast<ptrdiff_t>(-7),
                        static_cast<ptrdiff_t>(-7));
    // Narrow sizes keep the low bits of the promoted argument.
    EXPECT_AS_VSNPRINTF(true, "%hd %hu %hx %hhd %hhu %hhX", 40000, 70000, 0x12345, 200, 300, 0x1FF);
    EXPECT_AS_VSNPRINTF(true, "[%c%c]", 'A', 'z');
    EXPECT_AS_VSNPRINTF(true, "before %c after", 0);  // a NUL character ends the text there
    const char* volatile absent = nullptr;
    EXPECT_AS_VSNPRINTF(true, "%s|%s|", absent, "x");
    const std::string longText(3000, 'y');
    EXPECT_AS_VSNPRINTF(true, "%s and more", longText.c_str());
}

TEST(LogText, OtherFormatsAreLeftToVsnprintf) {
    EXPECT_AS_VSNPRINTF(false, "%5d|%-3s|", 42, "a");
    EXPECT_AS_VSNPRINTF(false, "%08u %+d % d %#x", 7u, 3, 4, 255u);
    EXPECT_AS_VSNPRINTF(false, "%.2f %e %g", 3.14159, 2.5e10, 0.5);
    EXPECT_AS_VSNPRINTF(false, "%.3s", "abcdef");
    EXPECT_AS_VSNPRINTF(false, "%*d", 6, 12);
    EXPECT_AS_VSNPRINTF(false, "%o %p", 8u, static_cast<void*>(nullptr));
    EXPECT_AS_VSNPRINTF(false, "%ls %lc", L"wide", static_cast<wint_t>(L'w'));
    // Arguments before the declined conversion are read again by vsnprintf.
    EXPECT_AS_VSNPRINTF(false, "%s %d then %5.1f", "first", 1, 2.25);
}

}  // namespace
