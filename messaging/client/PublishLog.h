#pragma once
#include <cstdint>

#include "messaging/sys/RateLimitedLog.h"
#include "messaging/util/ThreadUtil.h"

namespace qzm::client {

// A text of the publishing road through the library's log gate and the call site's limiter,
// with a window of 15 seconds.
void LogLimited(qzm::sys::RateLimitedLog& limiter, int32_t severity, uint32_t messageId, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Adds the stamp to the calling thread's timing collector while message time-stamping is on.
inline void StampMessage(uint32_t code) {
    if (qzm::util::cTimingCollector* collector = qzm::util::GetTimingCollectorIfEnabled()) collector->AddStamp(code);
}

}  // namespace qzm::client
