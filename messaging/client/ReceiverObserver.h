#pragma once
#include <cstdint>

namespace qzm::client {

// What a receiver tells the objects that watch it, on the receiver's own thread: the daemon
// went away, came back, the receiver's queues were rebuilt, a proxy changed state.
class cReceiverObserver {
public:
    cReceiverObserver() = default;
    cReceiverObserver(const cReceiverObserver&) = delete;
    cReceiverObserver& operator=(const cReceiverObserver&) = delete;
    virtual ~cReceiverObserver() = default;

    // The receiver was re-initialised on a new pool; the base only reports the daemon back.
    virtual void OnReceiverReinitialized() { OnDaemonConnected(); }
    virtual void OnDaemonConnected() {}
    virtual void OnDaemonDisconnected() {}
    virtual void OnProxyConnected(const char* /*proxyName*/, int32_t /*number*/) {}
    virtual void OnProxyDisconnected(const char* /*proxyName*/, int32_t /*number*/) {}
};

}  // namespace qzm::client
