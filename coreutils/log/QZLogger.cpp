// Interim logger: writes each admitted message to standard error at once. The queued logger
// with its thread and streams replaces the inside of this file and keeps the interface.
#include "coreutils/log/QZLogger.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "coreutils/osabstraction/SysThreadId.h"

namespace qz_log {
namespace {
std::mutex g_stderrLock;
}

const char* GetSeverityName(int32_t severity) {
    switch (severity) {
        case -2: return "CRITICAL ERROR";
        case -1: return "ERROR";
        case 0: return "WARNING";
        case 1: return "RISKINFO";
        case 2: return "INFO";
        case 3: return "AUDIT";
        case 4: return "DEBUG";
        default: return "Bad severity value";
    }
}

QZLogger::QZLogger() : m_iSeverityThreshold(kSeverityInfo) {}
QZLogger::~QZLogger() = default;

int32_t QZLogger::SetSeverityThresholdClamped(int32_t value) {
    int32_t v = value < -2 ? -2 : (value > 4 ? 4 : value);
    m_iSeverityThreshold = v;
    return value;
}

bool QZLogger::Log(QZLogger* logger, int32_t severity, uint32_t messageId, const char* format, ...) {
    if (logger == nullptr || !logger->IsAdmitted(severity)) return true;
    char buffer[2048];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0 || n >= static_cast<int>(sizeof buffer)) std::memcpy(buffer + sizeof buffer - 4, "...", 4);
    return logger->LogText(buffer, severity, messageId);
}

bool QZLogger::LogText(const char* text, int32_t severity, uint32_t messageId) {
    if (!IsAdmitted(severity)) return true;
    {
        std::lock_guard<std::mutex> g(g_stderrLock);
        std::fprintf(stderr, "%u | %s | %08u | %s\n", qz_coreutils_ns::SysGetCurrentThreadId(),
                     GetSeverityName(severity), messageId, text);
        std::fflush(stderr);
    }
    if (severity == kSeverityCritical) std::exit(messageId == 0 ? 1 : static_cast<int>(messageId));
    return true;
}

QZLogger* GetCoreLogger() {
    static QZLogger* logger = new QZLogger();  // lives until exit; loggers log during teardown
    return logger;
}

}  // namespace qz_log

qz_log::QZLogger* GetAppLogger() {
    static qz_log::QZLogger* logger = new qz_log::QZLogger();
    return logger;
}
