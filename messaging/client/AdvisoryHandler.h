#pragma once
#include <cstdint>
#include <string>

class QZMException;

namespace CoreMessaging {

// Turns daemon events into logged advisories. The listener plumbing that delivers the events on
// the receiver thread calls the slots below.
class AdvisoryHandler {
public:
    enum : int32_t { kDaemonDisconnected = 1, kDaemonConnected = 2 };

    virtual ~AdvisoryHandler() = default;

    virtual void OnDaemonConnected() { OnAdvisory(kDaemonConnected, "DaemonConnected"); }
    virtual void OnDaemonDisconnected() { OnAdvisory(kDaemonDisconnected, "DaemonDisconnected"); }
    virtual void OnProxyConnected(const char*, int32_t) {}
    virtual void OnProxyDisconnected(const char*, int32_t) {}
    // Logs "QZM Advisory: <text>" through the core logger; the server's own handler overrides it.
    virtual void OnAdvisory(int32_t kind, const std::string& text);
};

}  // namespace CoreMessaging

// Logs a caught messaging exception's text at severity ERROR through the core logger.
void LogQZMException(const QZMException& exception);
