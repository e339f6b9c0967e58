#pragma once
#include <cstdint>

namespace qz_log {

// Severities: a smaller number is more severe. A message is admitted when its severity is at
// or below the logger's threshold; -2 ends the process after the logger has written its queue.
enum : int32_t {
    kSeverityCritical = -2,
    kSeverityError = -1,
    kSeverityWarning = 0,
    kSeverityRiskInfo = 1,
    kSeverityInfo = 2,
    kSeverityAudit = 3,
    kSeverityDebug = 4,
};

// "CRITICAL ERROR" ... "DEBUG", or "Bad severity value" outside -2..4.
const char* GetSeverityName(int32_t severity);

class QZLogger {
public:
    QZLogger();
    virtual ~QZLogger();
    QZLogger(const QZLogger&) = delete;
    QZLogger& operator=(const QZLogger&) = delete;

    // The one logging call: formats on the caller's stack and queues the text. True when the
    // message was queued or not admitted; false when formatting failed. Severity -2 does not return.
    static bool Log(QZLogger* logger, int32_t severity, uint32_t messageId, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

    // Queues a ready text as one message; the admission test is made here.
    bool LogText(const char* text, int32_t severity, uint32_t messageId);

    int32_t GetSeverityThreshold() const { return m_iSeverityThreshold; }
    // Stores the value clamped to -2..4 and returns it as requested.
    int32_t SetSeverityThresholdClamped(int32_t value);

    bool IsAdmitted(int32_t severity) const { return severity <= m_iSeverityThreshold; }

private:
    volatile int32_t m_iSeverityThreshold;
};

// The core logger of the core library and the messaging client.
QZLogger* GetCoreLogger();

}  // namespace qz_log

// The application logger of the program.
qz_log::QZLogger* GetAppLogger();
