#pragma once
#include <cstdint>

#include "messaging/client/ResetCookie.h"

namespace qzm::api {

// What the daemon monitor needs of a receiver: the three control messages it posts into the
// receiver's own queue. The receiver turns them into listener calls on its own thread.
class cQZMReceiver {
public:
    enum : int32_t { kProxyConnected = 1, kProxyDisconnected = 2 };

    virtual ~cQZMReceiver() = default;

    virtual bool SendDaemonConnected(const qzm::client::ResetCookiePtr& cookie) = 0;
    virtual bool SendDaemonDisconnected() = 0;
    virtual bool SendProxyAdvisory(const char* proxyName, int32_t number, int32_t kind) = 0;

    // Removes the receiver from the daemon monitor's registry when the monitor exists.
    void UnregisterFromDaemonMonitor();
};

// Registers the receiver with the daemon monitor, creating the monitor when needed.
void RegisterReceiverWithDaemonMonitor(cQZMReceiver* receiver);

}  // namespace qzm::api
