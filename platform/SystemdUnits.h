#pragma once
// The services of systemd as the service manager's controllers see them: the unit
// "<name>.service" read over systemd's bus (org.freedesktop.systemd1). Only questions are
// answered; starting, stopping and changing start types stay systemd's (systemctl).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ServiceControl.h"

namespace qz_platform {

namespace systemd_units {

// Fail with kErrorRpcServerUnavailable when systemd's bus cannot be reached and
// kErrorServiceDoesNotExist when systemd knows no such unit.
bool Query(const std::string& name, ServiceProcessStatus* status);
// Enabled units start automatically; disabled and masked ones count as disabled; the display
// name is the unit's description.
bool QueryConfig(const std::string& name, ServiceConfig* config);
// The loaded service units of the state filter (kServiceActive, kServiceInactive or both).
bool Enumerate(uint32_t stateFilter, std::vector<ServiceProcessStatus>* services);

// The state of a unit's ActiveState text: running, start or stop pending, else stopped.
uint32_t StateOfActiveState(const std::string& activeState);
// The start type of a unit's UnitFileState text.
uint32_t StartTypeOfUnitFileState(const std::string& unitFileState);

}  // namespace systemd_units

}  // namespace qz_platform
