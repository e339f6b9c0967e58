#include "messaging/api/CallbackErrors.h"

#include <string>

#include "coreutils/log/QZLogger.h"
#include "coreutils/log/RepeatThrottle.h"

namespace qz_stream_ns::detail {

void ReportHandlerError(const HandlerErrorTexts& texts, const QZMException& error) {
    qz_log::QZLogger* logger = qz_log::GetCoreLogger();
    if (logger == nullptr) return;
    const std::string line = texts.qzmPrefix + error.what();
    logger->LogText(line.c_str(), qz_log::kSeverityError, texts.qzmId);
}

void ReportHandlerError(const HandlerErrorTexts& texts, const std::exception& error) {
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, texts.stdId, texts.stdFormat, error.what());
}

namespace {

qz_log::RepeatThrottle& Counts() {
    static qz_log::RepeatThrottle counts;
    return counts;
}

}  // namespace

void ResetDOVMessagingLineCounts() { Counts().Reset(); }

void ReportDOVMessagingLine(int line, const char* text, const std::string& origin) {
    const uint64_t n = Counts().Admit(static_cast<uint32_t>(line));
    if (n == 0) return;
    std::string full = text != nullptr ? text : "";
    full += origin;
    full += qz_log::RepeatThrottle::CountNote(n);
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10000709, "DOVMessaging, line: %d %s",
                          line, full.c_str());
}

std::string DescribeOrigin(qzm::message::cSubject& subject, qzm::message::cSubject& reply) {
    const char* s = subject.GetText();
    const char* r = reply.IsEmpty() ? nullptr : reply.GetText();
    std::string out = " (subject ";
    out += s != nullptr ? s : "(none)";
    out += ", reply address ";
    out += r != nullptr ? r : "(none)";
    return out + ")";
}

void ReportEmptySubject() {
    qz_log::QZLogger* logger = qz_log::GetCoreLogger();
    if (logger != nullptr) logger->LogText("Received empty subject in OnDataIsNOTHooked", qz_log::kSeverityInfo, 10000720);
}

}  // namespace qz_stream_ns::detail
