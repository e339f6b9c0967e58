#pragma once
// The request time-outs' timers on a messaging session: each one-shot timer runs its expiry on
// the event loop of the session's receiver.
#include <cstdint>
#include <functional>
#include <memory>

#include "messaging/api/DOVmSession.h"
#include "plvsource/status/RequestTimeoutTable.h"

namespace palvoren_status {

class SessionTimerService : public RequestTimerService {
public:
    // Keeps a copy of the session (sharing its receiver) for the timers it starts.
    explicit SessionTimerService(const qz_stream_ns::DOVmSession& session) : m_session(session) {}
    // Throws the messaging layer's exception when the timer cannot be made.
    std::unique_ptr<RequestTimer> StartOneShot(uint32_t milliseconds, std::function<void()> expiry) override;

private:
    qz_stream_ns::DOVmSession m_session;
};

}  // namespace palvoren_status
