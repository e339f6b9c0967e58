#include "coreutils/log/EventLogStream.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "coreutils/log/LogRegistry.h"
#include "coreutils/log/QZLogger.h"
#include "platform/CreationMode.h"

namespace qz_log {

namespace {

const char kSettingsKey[] = "Software\\Quenmark\\QZLogger";

std::string ModulePath() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

// The event source: the last path component of the name without its extension.
std::string SourceNameFrom(const std::string& candidate) {
    std::string name = candidate;
    std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

// Registers the event source under the registry key of its event log.
bool RegisterSource(int32_t mode, const std::string& source, const std::string& modulePath) {
    if (mode != 1 && mode != 2) return false;
    const std::string base = mode == 1 ? "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application"
                                       : "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Quenmark";
    const std::string key = base + "\\" + source;
    return detail::RegistryCreateKey(base) && detail::RegistryCreateKey(key) &&
           detail::RegistrySetDword(key, "TypesSupported", 7) && detail::RegistrySetDword(key, "CategoryCount", 4095) &&
           detail::RegistrySetString(key, "EventMessageFile", modulePath) &&
           detail::RegistrySetString(key, "CategoryMessageFile", modulePath);
}

}  // namespace

void LoggerSettings::Apply(const ValueReader& reader) {
    Value v = reader("LogToWindowsEventLog");
    if (v.present && v.isDword && v.dword <= 2) logToEventLog = static_cast<int32_t>(v.dword);
    v = reader("SeverityThreshold");
    if (v.present && v.isDword) {
        const int32_t t = static_cast<int32_t>(v.dword);
        eventLogThreshold = t < -2 ? -2 : (t > 4 ? 4 : t);
    }
    v = reader("DecreaseLoggingPerformance");
    if (v.present && v.isDword && v.dword == 1) decreaseLoggingPerformance = true;
}

// Kept until exit: loggers started or stopped while static objects are destroyed read it.
LoggerSettings& GetLoggerSettings() {
    static LoggerSettings* settings = [] {
        auto* s = new LoggerSettings();
        s->modulePath = ModulePath();
        s->Apply([](const char* name) { return detail::RegistryReadValue(kSettingsKey, name); });
        return s;
    }();
    return *settings;
}

namespace detail {

WindowsEventLogLogStream::WindowsEventLogLogStream(const char* applicationName, LoggerSettings& settings)
    : LogStream(kFormatShared), m_iThreshold(settings.eventLogThreshold) {
    std::string candidate;
    if (applicationName != nullptr && *applicationName != '\0') {
        candidate.assign(applicationName, std::min<std::size_t>(std::strlen(applicationName), 259));
    } else if (!settings.modulePath.empty()) {
        candidate = settings.modulePath;
    } else {
        candidate = "QZ Application";
    }
    if (settings.eventSourceName.empty()) settings.eventSourceName = SourceNameFrom(candidate);
    m_sourceName = settings.eventSourceName;
    if (settings.modulePath.empty() || !RegisterSource(settings.logToEventLog, m_sourceName, settings.modulePath))
        return;
    if (const char* file = std::getenv("QZ_EVENTLOG_FILE"); file != nullptr && *file != '\0') {
        m_iFileHandle = qz_platform::OpenCreating(file, O_WRONLY | O_APPEND | O_CLOEXEC);
        m_bHasSource = m_iFileHandle >= 0;
    } else {
        ::openlog(settings.eventSourceName.c_str(), LOG_PID, LOG_USER);
        m_bHasSource = true;
    }
}

WindowsEventLogLogStream::~WindowsEventLogLogStream() {
    if (m_iFileHandle >= 0) ::close(m_iFileHandle);
}

void WindowsEventLogLogStream::Report(int32_t severity) {
    if (!m_bHasSource) return;
    const char* type;
    int priority;
    if (severity == 0) {
        type = "WARNING";
        priority = LOG_WARNING;
    } else if (severity >= 1 && severity <= 4) {
        type = "INFORMATION";
        priority = LOG_INFO;
    } else {
        type = "ERROR";
        priority = LOG_ERR;
    }
    std::string line(m_buffer.written_data(), m_buffer.written_size());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (m_iFileHandle >= 0) {
        std::string event = m_sourceName + "\t" + type + "\t" + line + "\n";
        ssize_t ignored = ::write(m_iFileHandle, event.data(), event.size());
        (void)ignored;
    } else {
        ::syslog(priority, "%s", line.c_str());
    }
}

void WindowsEventLogLogStream::WriteMessage(const LogBatch& batch, const std::string& applicationName,
                                            const std::string& extraName) {
    for (const LogItem* item : batch) {
        m_buffer.rewind();
        if (item == nullptr) {
            LogItem notice;
            notice.Fill("Log messages lost", kSeverityError, 2);
            FormatMessage(notice, applicationName, extraName);
            Report(notice.severity);
        } else if (item->severity <= m_iThreshold) {
            FormatMessage(*item, applicationName, extraName);
            Report(item->severity);
        }
    }
}

}  // namespace detail
}  // namespace qz_log
