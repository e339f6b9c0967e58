#include "messaging/api/CallbackErrors.h"

#include "coreutils/log/QZLogger.h"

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

void ReportDOVMessagingLine(int line, const char* text) {
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10000709, "DOVMessaging, line: %d %s",
                          line, text != nullptr ? text : "");
}

void ReportEmptySubject() {
    qz_log::QZLogger* logger = qz_log::GetCoreLogger();
    if (logger != nullptr) logger->LogText("Received empty subject in OnDataIsNOTHooked", qz_log::kSeverityInfo, 10000720);
}

}  // namespace qz_stream_ns::detail
