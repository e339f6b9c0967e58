#include "plvsource/status/StatusSender.h"

#include "coreutils/log/QZLogger.h"

namespace palvoren_status {

StatusSender::~StatusSender() = default;

void LogSendFailure(const std::exception& e) {
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10000839, "%s", e.what());
}

}  // namespace palvoren_status
