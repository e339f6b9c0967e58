#include "qzmd/QZMDLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>

#include "coreutils/log/QZLogger.h"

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
    static std::mutex lock;
    static std::map<uint32_t, uint64_t> counts;
    uint64_t n;
    {
        std::lock_guard<std::mutex> guard(lock);
        n = ++counts[messageId];
    }
    if (n > 20 && n % 1000 != 0) return;
    va_list args;
    va_start(args, format);
    Write(severity, messageId, format, args);
    va_end(args);
}

}  // namespace qzmd
