#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/SysThread.h"
#include "coreutils/osabstraction/SysThreadCondition.h"
#include "platform/ServiceControl.h"

namespace qz_coreutils_ns {

// The run routine does the whole work of the process: 0 is a normal end, 16398 an end that
// counts as a requested stop, anything else is the service-specific exit code.
using ServiceRunRoutine = int (*)(int argc, char** argv);
// Called once per stop (1) or shutdown (5) request, on the control handler's thread; must make
// the run routine return. Its result is not used.
using ServiceStopRoutine = bool (*)(int controlCode);

// RunService flags.
enum : uint32_t {
    kServiceFlagNoRegistryMarkers = 1,
    kServiceFlagNoStopWatchdog = 4,
};

// The run routine's result that counts as a requested stop.
constexpr int kServiceRequestedStopResult = 16398;

// Runs the program as a console process (some argument is "NOSVC", any case: the run routine
// runs at once on the calling thread with the arguments after the program name, and *isService
// becomes false) or as a service of the service control manager. Returns the run routine's
// result in console mode, 0 after the service stopped, -1 when the dispatcher cannot start.
// Called once by the program's entry.
int RunService(const char* serviceName, ServiceRunRoutine run, bool* isService, ServiceStopRoutine stop,
               uint32_t flags, int argc, char** argv, uint32_t watchdogMs);

// Ends the process when a stop takes longer than its time-out.
class StopWatchdog {
public:
    StopWatchdog();
    void SetTimeout(uint32_t ms) { m_timeoutMs = ms; }
    // Starts the detached "DynamiteThread".
    void Start();
    // Lets a running watchdog end (and, without one, lets WaitEnd return at once).
    void Signal();
    // Waits at most timeoutMs for the watchdog's acknowledgement.
    void WaitEnd(uint32_t timeoutMs);

private:
    static int Run(void* self);
    SYSThreadCondition m_event;
    SysThreadContext m_thread;
    uint32_t m_timeoutMs = 180000;
};

// The process-wide state of the service host.
class ServiceHost {
public:
    static ServiceHost& Instance();

    int StartServiceControl(int argc, char** argv);
    // Replaces the service name by the one under which the manager runs this process.
    void FindServiceName();
    int RunMain(int argc, char** argv);
    void ReportStopPending(uint32_t waitHint);
    void ReportStatus();
    void WriteServiceMarker(uint32_t time);
    void ReadServiceWorkingDirectory();

    static void ServiceMain(int argc, char** argv);
    static void ServiceControlHandler(uint32_t controlCode);

private:
    friend int RunService(const char*, ServiceRunRoutine, bool*, ServiceStopRoutine, uint32_t, int, char**, uint32_t);
    ServiceHost();

    std::atomic<bool> m_stopFlag{false};
    SYSThreadCondition m_stopEvent;
    ServiceRunRoutine m_run = nullptr;
    ServiceStopRoutine m_stop = nullptr;
    bool* m_isService = nullptr;
    std::string m_serviceName;
    uint32_t m_flags = 0;
    qz_platform::ServiceStatusHandle m_statusHandle = 0;
    qz_platform::ServiceStatus m_status;
    uint32_t m_stopReports = 0;
    std::string m_workingDirectory;
    StopWatchdog m_watchdog;
};

}  // namespace qz_coreutils_ns
