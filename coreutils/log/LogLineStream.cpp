#include "coreutils/log/LogLineStream.h"

namespace qz_log {

namespace {
// Kept until exit: the loggers write out their queues after static objects are destroyed.
const std::string& PresetStorage() {
    static const std::string* preset = new std::string(128, '\0');
    return *preset;
}
}  // namespace

LogLineStream::LogLineStream(QZLogger* logger, int32_t severity, uint32_t messageId)
    : m_pLogger(logger), m_iSeverity(severity), m_uMessageId(messageId) {
    Preset();
}

LogLineStream::LogLineStream(bool useApplicationLogger, int32_t severity, uint32_t messageId)
    : LogLineStream(useApplicationLogger ? GetAppLogger() : GetCoreLogger(), severity, messageId) {}

void LogLineStream::Preset() {
    if (!IsAdmitted()) return;
    m_stream.rdbuf()->str(PresetStorage());
    m_stream.rewind();
}

LogLineStream& LogLineStream::operator<<(const std::string& text) {
    if (IsAdmitted()) m_stream << text;
    return *this;
}

void LogLineStream::SetLevel(int32_t severity) {
    const bool wasAdmitted = IsAdmitted();
    m_iSeverity = severity;
    if (!wasAdmitted && IsAdmitted()) {
        m_stream.rewind();
    }
}

void LogLineStream::Flush() {
    if (m_stream.written_size() == 0) return;
    m_stream << '\0';
    if (m_pLogger != nullptr) m_pLogger->LogText(m_stream.written_data(), m_iSeverity, m_uMessageId);
    m_stream.rewind();
}

}  // namespace qz_log
