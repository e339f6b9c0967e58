#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qz_platform {

// The service control manager as a service program and its controllers see it. The stand-in
// manager (the qzscm program) listens on the Unix socket named by QZ_SCM_SOCKET; calls fail
// with the reason in GetLastError().

// SERVICE_STATUS, field for field.
struct ServiceStatus {
    uint32_t serviceType = 0;
    uint32_t currentState = 0;
    uint32_t controlsAccepted = 0;
    uint32_t win32ExitCode = 0;
    uint32_t serviceSpecificExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
    bool operator==(const ServiceStatus&) const = default;
};

enum : uint32_t {
    kServiceWin32OwnProcess = 0x10,

    kServiceStopped = 1,
    kServiceStartPending = 2,
    kServiceStopPending = 3,
    kServiceRunning = 4,
    kServiceContinuePending = 5,
    kServicePausePending = 6,
    kServicePaused = 7,

    kServiceControlStop = 1,
    kServiceControlPause = 2,
    kServiceControlContinue = 3,
    kServiceControlInterrogate = 4,
    kServiceControlShutdown = 5,

    kServiceAcceptStop = 1,
    kServiceAcceptPauseContinue = 2,
    kServiceAcceptShutdown = 4,

    // Enumeration filters.
    kServiceActive = 1,
    kServiceInactive = 2,
    kServiceStateAll = 3,

    // Start types (SERVICE_AUTO_START, SERVICE_DEMAND_START, SERVICE_DISABLED).
    kServiceAutoStart = 2,
    kServiceDemandStart = 3,
    kServiceDisabled = 4,
};

// The part of a service's configuration that controllers read and change.
struct ServiceConfig {
    uint32_t startType = kServiceDemandStart;
    std::string displayName;
};

// ---- the service program's side ----

using ServiceMainFunction = void (*)(int argc, char** argv);
using ServiceHandlerFunction = void (*)(uint32_t control);
using ServiceStatusHandle = uintptr_t;  // 0: none

struct ServiceTableEntry {
    std::string name;
    ServiceMainFunction main;
};

// Connects to the manager, which must have started this process, runs the main of the
// table's entry of that service's name (or the only entry's, whatever its name) on a thread of its own with the service's arguments
// (the service name first), and delivers control requests to its handler on the calling
// thread, one at a time. Returns true when the service has reported itself stopped. Fails
// with kErrorFailedServiceControllerConnect when QZ_SCM_SOCKET is not set, no manager answers
// there, or the manager did not start this process.
bool StartServiceCtrlDispatcher(const std::vector<ServiceTableEntry>& table);

// Only within a running dispatcher (0 otherwise, kErrorServiceNotInExe). The process runs one
// service, so the name is not checked.
ServiceStatusHandle RegisterServiceCtrlHandler(const std::string& serviceName, ServiceHandlerFunction handler);

// Hands the status to the manager, which records every report.
bool SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status);

// ---- controllers ----

struct ServiceProcessStatus {
    std::string serviceName;
    ServiceStatus status;
    uint32_t processId = 0;  // 0 when no process runs
    int waitStatus = -1;     // Query only: how the service's last process ended (waitpid), -1 none
};

// One request per call, each on its own connection. Without a manager: kErrorRpcServerUnavailable.
// A process that systemd runs (NOTIFY_SOCKET) without a stand-in manager (no QZ_SCM_SOCKET)
// has its queries (Query, QueryConfig, Enumerate) answered from systemd's units instead.
class ServiceManagerClient {
public:
    // The socket of QZ_SCM_SOCKET, or the given one.
    ServiceManagerClient();
    explicit ServiceManagerClient(std::string socketPath);

    // Starts a stopped service; returns once its process has connected its dispatcher.
    bool Start(const std::string& name, const std::vector<std::string>& args = {});
    // Delivers a control code and returns once the service's handler has run, with the status
    // last reported. Stop is code 1.
    bool Control(const std::string& name, uint32_t control, ServiceStatus* status = nullptr);
    bool Query(const std::string& name, ServiceProcessStatus* status);
    // Every status report the service made since the manager started, oldest first.
    bool History(const std::string& name, std::vector<ServiceStatus>* reports);
    bool Enumerate(uint32_t stateFilter, std::vector<ServiceProcessStatus>* services);
    // The service's start type and display name.
    bool QueryConfig(const std::string& name, ServiceConfig* config);
    // Changes only the start type (kServiceAutoStart, kServiceDemandStart or kServiceDisabled).
    bool ChangeStartType(const std::string& name, uint32_t startType);

private:
    bool Request(const std::string& line, std::vector<std::string>* reply, std::vector<std::string>* extraLines);
    bool AsksSystemd() const;
    std::string m_socketPath;
};

// The socket path of QZ_SCM_SOCKET, or empty.
std::string ServiceManagerSocketPath();

// Why this process is not one that the stand-in manager started as one of its services (so
// that its dispatcher cannot start): "QZ_SCM_SOCKET is not set", no manager answers on the
// socket, or the manager there did not start it. Empty when the manager runs it.
std::string WhyNotAServiceProcess();

}  // namespace qz_platform
