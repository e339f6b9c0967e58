#pragma once
// WAN routing and messaging-daemon control: which of the local daemon ("qzmd") and the WAN
// router ("qzmrd") is installed and enabled, and the WAN status reporting of the listener thread.
#include <cstdint>

#include "messaging/api/DOVmSession.h"

// Clears the router-enabled flag and checks the two services again.
void CheckDaemonServices();
// 1 when the service "qzmrd" was installed and enabled at the last check.
int IsRouterServiceEnabled();
// True when a process named "qzmrd" of this user and object namespace runs.
bool IsWanRouterRunning();

// Starts the WAN status reporting on the listener thread's session with the status service
// number as its service area: 1, or 0 (logged) without a service area.
int StartWanStatus(qz_stream_ns::DOVmSession& session, uint16_t statusService);
// Deletes the status loop; nothing when none runs.
void DeleteWanStatusLoop();
