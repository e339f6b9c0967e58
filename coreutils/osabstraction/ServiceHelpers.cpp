#include "coreutils/osabstraction/ServiceHelpers.h"

#include <cstdio>
#include <string>

#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/SysThread.h"
#include "platform/LastError.h"
#include "platform/ServiceControl.h"

namespace qz_coreutils_ns {
namespace {

constexpr uint32_t kIdOpenManagerFailed = 10000850;
constexpr uint32_t kIdOpenServiceFailed = 10000849;
constexpr uint32_t kIdQueryFailed = 10000853;
constexpr uint32_t kIdTimeout = 10000854;
constexpr uint32_t kIdControlFailed = 10000855;
constexpr int kStopWaits = 10;

int LogFailure(uint32_t id, const char* format) {
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, id, format,
                          static_cast<int>(qz_platform::GetLastError()));
    return kStopServiceFailed;
}

// The manager is there when its socket is named; requests then say whether it answers.
bool OpenManager() {
    if (!qz_platform::ServiceManagerSocketPath().empty()) return true;
    qz_platform::SetLastError(qz_platform::kErrorRpcServerUnavailable);
    return false;
}

}  // namespace

bool IsUpdaterServiceInstalled() {
    if (!OpenManager()) {
        LogFailure(kIdOpenManagerFailed, "OpenSCManager failed [%d]");
        return false;
    }
    qz_platform::ServiceProcessStatus status;
    return qz_platform::ServiceManagerClient().Query("qz_updater", &status);
}

int StopService(const char* serviceName, uint32_t pollIntervalMs) {
    if (serviceName == nullptr) return kStopServiceFailed;
    if (!OpenManager()) return LogFailure(kIdOpenManagerFailed, "OpenSCManager failed [%d]");
    qz_platform::ServiceManagerClient manager;
    qz_platform::ServiceProcessStatus status;
    if (!manager.Query(serviceName, &status)) {
        switch (qz_platform::GetLastError()) {
            case qz_platform::kErrorRpcServerUnavailable:
                return LogFailure(kIdOpenManagerFailed, "OpenSCManager failed [%d]");
            case qz_platform::kErrorServiceDoesNotExist:
                return LogFailure(kIdOpenServiceFailed, "OpenService failed [%d]");
            default: return LogFailure(kIdQueryFailed, "QueryServiceStatus failed [%d]");
        }
    }
    if (status.status.currentState == qz_platform::kServiceStopped) return 0;
    if (!manager.Control(serviceName, qz_platform::kServiceControlStop)) {
        return LogFailure(kIdControlFailed, "ControlService failed [%d]");
    }
    for (int waits = 0;; ++waits) {
        if (!manager.Query(serviceName, &status)) return 0;
        if (waits >= kStopWaits) return LogFailure(kIdTimeout, "ControlService timeout [%d]");
        if (status.status.currentState == qz_platform::kServiceStopped) return 0;
        std::fputs(".", stdout);
        std::fflush(stdout);
        SysSleep(pollIntervalMs);
    }
}

void ExcludeFromErrorReporting() {}

}  // namespace qz_coreutils_ns
