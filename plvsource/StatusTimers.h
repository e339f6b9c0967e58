#pragma once
// The periodic timers of the listener thread.
#include "messaging/api/DOVmCallback.h"

// Every 7 s: tells the GUI that the server is alive.
class WatchDog : public qz_stream_ns::DOVmCallback {
public:
    explicit WatchDog(qz_stream_ns::DOVmSession& session);
    void HandleTimer(qz_stream_ns::DOVmSession& session, qz_stream_ns::DOVmTimerHandle& handle) override;
    void CloseReaction() override {}

private:
    int32_t m_iPeriodMs = 7000;
};

// Every 7 s: the client-status round of the local client applications.
class RQStatus : public qz_stream_ns::DOVmCallback {
public:
    explicit RQStatus(qz_stream_ns::DOVmSession& session);
    void HandleTimer(qz_stream_ns::DOVmSession& session, qz_stream_ns::DOVmTimerHandle& handle) override;
    void CloseReaction() override {}

private:
    int32_t m_iPeriodMs = 7000;
};
