#include "messaging/sys/QZM_Log_Msg.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "coreutils/log/QZLogger.h"

namespace qzm::sys {

namespace {

std::atomic<LogWriter> g_writer{nullptr};

void LogV(int32_t severity, uint32_t messageId, const char* format, va_list args) {
    char text[2048];
    std::vsnprintf(text, sizeof text, format, args);
    QZMWrite(severity, messageId, text);
}

}  // namespace

void SetLogWriter(LogWriter writer) { g_writer.store(writer); }

void QZMWrite(int32_t severity, uint32_t messageId, const char* text) {
    if (LogWriter writer = g_writer.load()) {
        writer(severity, messageId, text);
        return;
    }
    qz_log::QZLogger* logger = GetAppLogger();
    if (logger != nullptr) logger->LogText(text, severity, messageId);
}

bool QZMLogLive() {
    if (g_writer.load() != nullptr) return true;
    qz_log::QZLogger* logger = GetAppLogger();
    return logger != nullptr && logger->GetState() != qz_log::QZLogger::kStopped;
}

bool QZM_Log_Msg::SetTracingLevel(int32_t level) {
    static const struct {
        int32_t level;
        uint8_t mask;
        const char* name;
    } kLevels[] = {{1, 1, "QZM_TRACE0"},  {2, 3, "QZM_TRACE1"},  {4, 7, "QZM_TRACE2"},
                   {8, 15, "QZM_TRACE3"}, {16, 31, "QZM_TRACE4"}, {32, 33, "QZM_TRACE5"}};
    for (const auto& l : kLevels) {
        if (l.level == level) {
            m_traceMask = l.mask;
            char text[64];
            std::snprintf(text, sizeof text, "tracingLevel set to %s", l.name);
            QZMWrite(2, 10118775, text);
            return true;
        }
    }
    char text[64];
    std::snprintf(text, sizeof text, "set tracingLevel error to 0x%x", static_cast<unsigned>(level));
    QZMWrite(2, 10118776, text);
    return false;
}

bool QZMLogOn() { return QZM_Log_Msg::Instance()->IsOn(QZM_Log_Msg::kBitBase); }
bool QZMTraceOn() { return QZM_Log_Msg::Instance()->IsOn(QZM_Log_Msg::kBitTrace); }

void QZMLog(int32_t severity, uint32_t messageId, const char* format, ...) {
    if (!QZMLogOn()) return;
    va_list args;
    va_start(args, format);
    LogV(severity, messageId, format, args);
    va_end(args);
}

void QZMTrace(int32_t severity, uint32_t messageId, const char* format, ...) {
    if (!QZMTraceOn()) return;
    va_list args;
    va_start(args, format);
    LogV(severity, messageId, format, args);
    va_end(args);
}

}  // namespace qzm::sys
