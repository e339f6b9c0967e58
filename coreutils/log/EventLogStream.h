#pragma once
// The event-log stream (syslog, or one line per event in the file named by QZ_EVENTLOG_FILE) and
// the logger settings read once per process from "Software\Quenmark\QZLogger".
#include <cstdint>
#include <functional>
#include <string>

#include "coreutils/log/LogStream.h"

namespace qz_log {

struct LoggerSettings {
    int32_t logToEventLog = 0;       // 0 off, 1 the Application log, 2 the "Quenmark" log
    int32_t eventLogThreshold = -1;  // -2..4
    std::string modulePath;
    std::string eventSourceName;     // fixed by the first event-log stream of the process
    bool decreaseLoggingPerformance = false;

    // A registry value as read: absent, or of a type, with its 32-bit data for REG_DWORD.
    struct Value {
        bool present = false;
        bool isDword = false;
        uint32_t dword = 0;
    };
    using ValueReader = std::function<Value(const char* name)>;

    // Applies the registry values: "LogToWindowsEventLog" 0, 1 or 2; "SeverityThreshold" any,
    // clamped to -2..4; "DecreaseLoggingPerformance" 1 switches on. Other types or values keep
    // the default.
    void Apply(const ValueReader& reader);
};

// The process-wide settings, read on first use.
LoggerSettings& GetLoggerSettings();

namespace detail {

class WindowsEventLogLogStream : public LogStream {
public:
    WindowsEventLogLogStream(const char* applicationName, LoggerSettings& settings);
    ~WindowsEventLogLogStream() override;
    void WriteMessage(const LogBatch& batch, const std::string& applicationName,
                      const std::string& extraName) override;
    bool HasEventSource() const { return m_bHasSource; }
    int32_t GetThreshold() const { return m_iThreshold; }

private:
    void Report(int32_t severity);

    bool m_bHasSource = false;
    int m_iFileHandle = -1;  // the QZ_EVENTLOG_FILE target, else syslog
    int32_t m_iThreshold;
    std::string m_sourceName;
};

}  // namespace detail
}  // namespace qz_log
