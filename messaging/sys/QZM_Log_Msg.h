#pragma once
#include <cstdint>

#include "messaging/util/Singleton.h"

namespace qzm::sys {

// The gate of every log call of the library: a call is made only while the enabled flag is set
// and the trace mask holds the call's bit (bit 0 ordinary messages, bit 1 trace messages).
class QZM_Log_Msg : public qzm::util::Singleton<QZM_Log_Msg, 15> {
public:
    enum : uint8_t { kBitBase = 1, kBitTrace = 2 };

    QZM_Log_Msg() = default;

    // A level of the tracing table sets its mask and logs "tracingLevel set to %s"; any other
    // level logs "set tracingLevel error to 0x%x", keeps the mask and returns false.
    bool SetTracingLevel(int32_t level);

    bool IsOn(uint8_t bit) const { return m_enabled != 0 && (m_traceMask & bit) != 0; }
    uint8_t GetTraceMask() const { return m_traceMask; }
    bool IsEnabled() const { return m_enabled != 0; }
    void SetEnabled(bool enabled) { m_enabled = enabled ? 1 : 0; }

private:
    volatile uint8_t m_traceMask = 1;
    volatile uint8_t m_enabled = 1;
};

// Whether an ordinary / a trace message of the library is to be logged now.
bool QZMLogOn();
bool QZMTraceOn();

// Where the library's log lines go: the application logger unless another writer is installed
// (nullptr restores the logger).
using LogWriter = void (*)(int32_t severity, uint32_t messageId, const char* text);
void SetLogWriter(LogWriter writer);
// Writes one line without asking the gate.
void QZMWrite(int32_t severity, uint32_t messageId, const char* text);
// Whether a line written now reaches a log: another writer is installed, or the application
// logger has not been stopped (as it is at the end of the process).
bool QZMLogLive();

// Ordinary and trace messages of the library, through its gate, to the application logger.
void QZMLog(int32_t severity, uint32_t messageId, const char* format, ...) __attribute__((format(printf, 3, 4)));
void QZMTrace(int32_t severity, uint32_t messageId, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace qzm::sys
