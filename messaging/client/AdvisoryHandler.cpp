#include "messaging/client/AdvisoryHandler.h"

#include "coreutils/log/QZLogger.h"
#include "messaging/QZMException.h"
#include "messaging/client/ListenerBase.h"

namespace CoreMessaging {

void AdvisoryHandler::OnAdvisoryText(std::string) { qzm::client::EndProcessForUnexpectedCall(); }

void AdvisoryHandler::OnAdvisory(int32_t kind, const std::string& text) {
    qz_log::QZLogger* logger = qz_log::GetCoreLogger();
    if (logger == nullptr) return;
    const std::string line = "QZM Advisory: " + text;
    if (kind == kDaemonConnected) {
        logger->LogText(line.c_str(), 2, 10000834);
    } else {
        logger->LogText(line.c_str(), 0, 10000833);
    }
}

}  // namespace CoreMessaging

void LogQZMException(const QZMException& exception) {
    qz_log::QZLogger* logger = qz_log::GetCoreLogger();
    if (logger != nullptr && logger->IsAdmitted(-1)) logger->LogText(exception.what().c_str(), -1, 10000839);
}
