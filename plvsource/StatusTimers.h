#pragma once
// The periodic timers of the listener thread. The periods are the product's; tests give
// shorter ones.
#include <cstdint>

#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmTimerCallbackBase.h"

inline constexpr int32_t kStatusPeriodMs = 7000;
inline constexpr int32_t kClientBroadcastDelayMs = 1000;

// Every 7 s: tells the GUI that the server is alive, expires silent servers and announces
// changed availability to the clients.
class WatchDog : public qz_stream_ns::DOVmCallback {
public:
    explicit WatchDog(qz_stream_ns::DOVmSession& session, int32_t periodMs = kStatusPeriodMs);
    void HandleTimer(qz_stream_ns::DOVmSession& session, qz_stream_ns::DOVmTimerHandle& handle) override;
    void CloseReaction() override {}
};

// Every 7 s: reports the server as a local client and asks the local client applications for
// their status; the collected status goes out one broadcast delay later.
class RQStatus : public qz_stream_ns::DOVmCallback {
public:
    explicit RQStatus(qz_stream_ns::DOVmSession& session, int32_t periodMs = kStatusPeriodMs,
                      int32_t broadcastDelayMs = kClientBroadcastDelayMs);
    // Deletes a client-status broadcast that is still pending.
    ~RQStatus() override;
    void HandleTimer(qz_stream_ns::DOVmSession& session, qz_stream_ns::DOVmTimerHandle& handle) override;
    void CloseReaction() override {}

private:
    int32_t m_iBroadcastDelayMs;
};

// One-shot: broadcasts the collected client status of every exchange to the other sites,
// expires dead local clients and ends its own life.
class BCStatus : public qz_stream_ns::DOVmTimerCallback {
public:
    BCStatus(qz_stream_ns::DOVmSession& session, int32_t delayMs);
    void HandleTimer(qz_stream_ns::DOVmSession& session, qz_stream_ns::DOVmTimerHandle& handle) override;

private:
    void Finish();
};

// The pending client-status broadcast, or null.
BCStatus* PendingClientBroadcast();
