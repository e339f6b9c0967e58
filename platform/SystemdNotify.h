#pragma once
// What a program tells systemd when systemd runs it (a unit of Type=notify sets NOTIFY_SOCKET).
#include <string>

namespace qz_platform {

// Whether systemd runs this process as a service that reports its readiness (NOTIFY_SOCKET is
// set, as for the units of Type=notify).
bool RunBySystemd();

// Tells systemd the service is ready, with a status line systemctl shows. Without
// NOTIFY_SOCKET nothing happens; false when a message could not be sent.
bool NotifyReady(const std::string& status);

// Tells systemd that the service is stopping.
bool NotifyStopping();

}  // namespace qz_platform
