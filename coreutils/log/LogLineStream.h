#pragma once
// A stream-style log statement: compose with <<, send as one message with Flush.
#include <cstdint>
#include <string>

#include "coreutils/log/QZLogger.h"
#include "coreutils/log/ReusableStringStream.h"

namespace qz_log {

class LogLineStream {
public:
    LogLineStream(QZLogger* logger, int32_t severity, uint32_t messageId);
    // The application logger when true, else the core logger.
    LogLineStream(bool useApplicationLogger, int32_t severity, uint32_t messageId);
    LogLineStream(const LogLineStream&) = delete;
    LogLineStream& operator=(const LogLineStream&) = delete;
    // Text that was never flushed is not sent.
    ~LogLineStream() = default;

    bool IsAdmitted() const { return m_pLogger != nullptr && m_iSeverity <= m_pLogger->GetSeverityThreshold(); }

    // Appends only while the logger's threshold admits the statement's severity.
    LogLineStream& operator<<(const std::string& text);
    // Numbers, characters and C strings go straight into the embedded stream; a statement that is
    // not admitted is rejected by the queue when flushed.
    template <class T>
    LogLineStream& operator<<(const T& value) {
        m_stream << value;
        return *this;
    }

    // Changes the severity; when the old one was not admitted and the new one is, what was
    // buffered so far is discarded first.
    void SetLevel(int32_t severity);
    int32_t GetLevel() const { return m_iSeverity; }

    // Sends what was composed as one message and empties the buffer, keeping its storage.
    void Flush();

    NTLSStorage::reusable_stringstream& Stream() { return m_stream; }

private:
    void Preset();

    QZLogger* m_pLogger;
    int32_t m_iSeverity;
    uint32_t m_uMessageId;
    NTLSStorage::reusable_stringstream m_stream;
};

}  // namespace qz_log
