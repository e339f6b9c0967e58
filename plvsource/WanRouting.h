#pragma once
// WAN routing and messaging-daemon control: which of the local daemon ("qzmd") and the WAN
// router ("qzmrd") is installed and enabled, the switch between them on the GUI's demand, and
// the WAN status reporting of the listener thread.
//
// Both programs are services of the service manager: they are started and stopped through it,
// and a process is ended only by the id that the manager or FindProcessIdByName (this user and
// object namespace) gives.
#include <cstdint>
#include <functional>

#include "messaging/api/DOVmSession.h"
#include "platform/ServiceControl.h"

// Clears the router-enabled flag and checks the two services again.
void CheckDaemonServices();
// 1 when the service "qzmrd" was installed and enabled at the last check.
int IsRouterServiceEnabled();
// True when a process named "qzmrd" of this user and object namespace runs.
bool IsWanRouterRunning();

// Gives the service the automatic start type (enable) or the disabled one: true when it has it
// (also when it had it already); false when the service cannot be read, or logged when the
// change fails.
bool SetServiceStartType(qz_platform::ServiceManagerClient& manager, const char* name, bool enable);
// Router on: "qzmrd" automatic, "qzmd" disabled; off: the other way round. True when both got
// their start type.
bool SwitchRouterServices(bool routerOn);

// The pause between two GUI signals of a switch: "QZ_WAN_SWITCH_STEP_MS" milliseconds (1 to
// 1000) when set, else 1 s.
uint32_t WanSwitchStepMs();
// Ends the local daemon and starts the router (the GUI follows through the events 1064 to 1067):
// 0 when the router runs already, else 1. stepWait is the pause between two signals.
int StartWanRouter(const std::function<void()>& stepWait);
int StartWanRouter();
// Switches the services back to the local daemon and stops the router's service; pollMs is the
// wait between two status checks of the stop.
void StopWanRouter(uint32_t pollMs);
void StopWanRouter();

// Starts the WAN status reporting on the listener thread's session with the status service
// number as its service area: 1, or 0 (logged) without a service area.
int StartWanStatus(qz_stream_ns::DOVmSession& session, uint16_t statusService);
// Deletes the status loop; nothing when none runs.
void DeleteWanStatusLoop();
