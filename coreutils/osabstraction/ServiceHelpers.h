#pragma once
#include <cstdint>

namespace qz_coreutils_ns {

// The result of StopService for every failure.
constexpr int kStopServiceFailed = -99999;

// True when the service "qz_updater" is known to the service manager.
bool IsUpdaterServiceInstalled();

// Stops the service and waits for it: 0 when it is stopped, kStopServiceFailed on any failure
// (logged on the core logger). pollIntervalMs is the wait between status queries (1000 in the
// product; tests pass less).
int StopService(const char* serviceName, uint32_t pollIntervalMs = 1000);

// Asks the system's error reporting to leave the executable out; Linux has none to ask.
void ExcludeFromErrorReporting();

}  // namespace qz_coreutils_ns
