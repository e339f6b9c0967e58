#pragma once
// The listener base of the fast layer's handlers.
#include "messaging/api/QZMListenerBase.h"

namespace qz_stream_ns {

// A messaging listener whose daemon and proxy advisories do nothing unless a handler's
// implementation takes them; the received data and the close notification are the
// implementation's.
class FastDataCallback : public qzm::api::cQZMListenerBase {
public:
    FastDataCallback() = default;
    ~FastDataCallback() override = default;

    void OnDaemonConnected() override {}
    void OnDaemonDisconnected() override {}
    void OnProxyConnected(const char* /*proxyName*/, int32_t /*number*/) override {}
    void OnProxyDisconnected(const char* /*proxyName*/, int32_t /*number*/) override {}
};

}  // namespace qz_stream_ns
