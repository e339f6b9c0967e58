#pragma once
#include <cstdint>
#include <string>

#include "messaging/api/DOVmCallback.h"

class QZMException;

namespace CoreMessaging {

// Turns daemon events into logged advisories; the session's receiver delivers the events on its
// own thread.
class AdvisoryHandler : public qz_stream_ns::DOVmAdvisoryCallback {
public:
    enum : int32_t { kDaemonDisconnected = 1, kDaemonConnected = 2 };

    AdvisoryHandler() = default;
    explicit AdvisoryHandler(const qz_stream_ns::DOVmSession& session) : DOVmAdvisoryCallback(session) {}
    ~AdvisoryHandler() override = default;

    void OnDaemonConnected() override { OnAdvisory(kDaemonConnected, "DaemonConnected"); }
    void OnDaemonDisconnected() override { OnAdvisory(kDaemonDisconnected, "DaemonDisconnected"); }
    // An advisory text entry that nothing in this library calls: the base ends the process
    // with exit code -1 unless a derived class overrides it.
    virtual void OnAdvisoryText(std::string text);
    // Logs "QZM Advisory: <text>" through the core logger; the server's own handler overrides it.
    virtual void OnAdvisory(int32_t kind, const std::string& text);
};

}  // namespace CoreMessaging

// Logs a caught messaging exception's text at severity ERROR through the core logger.
void LogQZMException(const QZMException& exception);
