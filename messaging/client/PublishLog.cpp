#include "messaging/client/PublishLog.h"

#include <cstdarg>
#include <cstdio>

#include "messaging/sys/QZM_Log_Msg.h"
#include "messaging/util/ThreadUtil.h"

namespace qzm::client {

void LogLimited(qzm::sys::RateLimitedLog& limiter, int32_t severity, uint32_t messageId, const char* format, ...) {
    if (!qzm::sys::QZMLogOn()) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    qzm::sys::SetRateLimitWindow(15);
    if (qzm::sys::RateLimitedLogCheck(limiter, severity, messageId, "%s", text))
        qzm::sys::QZMWrite(severity, messageId, text);
}

}  // namespace qzm::client
