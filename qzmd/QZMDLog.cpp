#include "qzmd/QZMDLog.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "coreutils/log/QZLogger.h"
#include "coreutils/log/RepeatThrottle.h"

namespace qzmd {

namespace {

void Write(int32_t severity, uint32_t messageId, const char* format, va_list args) {
    qz_log::QZLogger* logger = GetAppLogger();
    if (!logger->IsAdmitted(severity)) return;
    char text[2048];
    std::vsnprintf(text, sizeof text, format, args);
    // The daemon's lines are written at once, so that an operator sees each as it happens.
    if (logger->LogText(text, severity, messageId)) logger->WakeWriter();
}

}  // namespace

void Log(int32_t severity, uint32_t messageId, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Write(severity, messageId, format, args);
    va_end(args);
}

void LogRefused(int32_t severity, uint32_t messageId, const char* format, ...) {
    static qz_log::RepeatThrottle counts;
    if (counts.Admit(messageId) == 0) return;
    va_list args;
    va_start(args, format);
    Write(severity, messageId, format, args);
    va_end(args);
}

}  // namespace qzmd

namespace qzmd {

void LogLimitedLine(RateLimit& limit, int32_t severity, uint32_t messageId, const char* format, ...) {
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (now - limit.windowStartMs >= 10000) {
        limit.windowStartMs = now;
        limit.inWindow = 0;
    }
    if (++limit.inWindow > 10) {
        ++limit.suppressed;
        return;
    }
    char text[1800];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (limit.suppressed != 0) {
        Log(severity, messageId, "%s (%llu like it left out)", text, static_cast<unsigned long long>(limit.suppressed));
        limit.suppressed = 0;
    } else {
        Log(severity, messageId, "%s", text);
    }
}

}  // namespace qzmd
