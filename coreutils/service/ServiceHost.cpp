#include "coreutils/service/ServiceHost.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <iostream>

#include "coreutils/osabstraction/CrashReport.h"
#include "coreutils/osabstraction/QZCriticalSection.h"
#include "coreutils/osabstraction/SysPaths.h"
#include "coreutils/osabstraction/SysThreadId.h"
#include "platform/LastError.h"
#include "platform/Registry.h"

namespace qz_coreutils_ns {
namespace {

using namespace qz_platform;

constexpr const char* kServicesKey = "SOFTWARE\\Quenmark\\Services";
constexpr const char* kWorkingDirsKey = "SOFTWARE\\Quenmark\\Services\\WorkingDirs";
constexpr size_t kWorkingDirectoryBuffer = 256;
constexpr uint32_t kStopWaitHintMs = 60000;
constexpr uint32_t kStopEventWaitMs = 30000;
constexpr uint32_t kWatchdogEndWaitMs = 30000;
constexpr int kWatchdogExitCode = -17;

// The text of the service manager layer's last error.
std::string ManagerErrorText() { return SystemErrorText(qz_platform::GetLastError()); }

QZCriticalSection& ReportLock() {
    static QZCriticalSection lock(3000);
    return lock;
}

uint32_t Now32() { return static_cast<uint32_t>(std::time(nullptr)); }

}  // namespace

// ---- stop watchdog ----

StopWatchdog::StopWatchdog() { SysConditionInit(m_event, false); }

void StopWatchdog::Start() { SysThreadCreate(&m_thread, &StopWatchdog::Run, this, "DynamiteThread", 1, __FILE__, __LINE__); }

void StopWatchdog::Signal() { SysConditionSignal(m_event); }

int StopWatchdog::Run(void* self) {
    auto* watchdog = static_cast<StopWatchdog*>(self);
    bool signalled = false;
    try {
        signalled = SysConditionWait(watchdog->m_event, watchdog->m_timeoutMs);
    } catch (const std::exception&) {
        signalled = false;
    }
    if (signalled) {
        SysConditionSignal(watchdog->m_event);  // for the service main's WaitEnd
        return 0;
    }
    WriteCallStackReport("Dynamite thread invoked - dumping call stack");
    ::_exit(kWatchdogExitCode);
}

void StopWatchdog::WaitEnd(uint32_t timeoutMs) {
    if (SysConditionIsValid(m_event)) SysConditionTimedWait(m_event, timeoutMs);
}

// ---- service host ----

ServiceHost::ServiceHost() {
    SysConditionInit(m_stopEvent, false);
    m_status.serviceType = kServiceWin32OwnProcess;
    m_status.currentState = kServiceStartPending;
    m_status.controlsAccepted = kServiceAcceptStop | kServiceAcceptShutdown;
}

ServiceHost& ServiceHost::Instance() {
    static ServiceHost* host = new ServiceHost();  // its threads may run until the process ends
    return *host;
}

void ServiceHost::ReadServiceWorkingDirectory() {
    RegKey key;
    if (key.Open(RegistryHive::LocalMachine, kWorkingDirsKey, kKeyRead) != 0) return;
    char buffer[kWorkingDirectoryBuffer + 1] = {};
    uint32_t size = kWorkingDirectoryBuffer;
    uint32_t type = 0;
    if (key.QueryValue(m_serviceName, &type, reinterpret_cast<uint8_t*>(buffer), &size) != 0) return;
    if (type != kRegSz && type != kRegExpandSz) return;
    std::string text(buffer);  // the buffer always holds a terminator after the value
    m_workingDirectory = type == kRegExpandSz ? SysExpandEnvironmentStrings(text) : text;
}

void ServiceHost::WriteServiceMarker(uint32_t time) {
    RegKey key;
    if (key.Create(RegistryHive::LocalMachine, kServicesKey, kKeyWrite) != 0) return;
    key.SetDword(m_serviceName, time);
}

void ServiceHost::ReportStatus() {
    QZCriticalSectionLock lock(ReportLock());
    if (m_statusHandle == 0) return;
    if (!SetServiceStatus(m_statusHandle, m_status))
        qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityError, 10004803,
                              "Unable to set service status for service %s, error: %s.", m_serviceName.c_str(),
                              ManagerErrorText().c_str());
}

void ServiceHost::ReportStopPending(uint32_t waitHint) {
    QZCriticalSectionLock lock(ReportLock());
    if (m_stopReports == 0) {
        m_status.win32ExitCode = kErrorServiceSpecificError;
        m_status.serviceSpecificExitCode = 1818;
    } else {
        m_status.win32ExitCode = 0;
        m_status.serviceSpecificExitCode = 0;
    }
    m_status.checkPoint = m_stopReports;
    ++m_stopReports;
    m_status.currentState = kServiceStopPending;
    m_status.waitHint = waitHint;
    ReportStatus();
}

void ServiceHost::FindServiceName() {
    ServiceManagerClient manager;
    std::vector<ServiceProcessStatus> services;
    if (!manager.Enumerate(kServiceStateAll, &services)) {
        if (qz_platform::GetLastError() == kErrorRpcServerUnavailable)
            qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityError, 10004807,
                                  "Could not open Service Control Manager: %s", ManagerErrorText().c_str());
        else
            qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityError, 10004809,
                                  "Could not enumerate services, error: %s", ManagerErrorText().c_str());
        return;
    }
    if (!manager.Enumerate(kServiceActive, &services)) {
        qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityError, 10004808,
                              "Could not enumerate services, error: %s", ManagerErrorText().c_str());
        return;
    }
    const uint32_t self = static_cast<uint32_t>(::getpid());
    for (const auto& s : services)
        if (s.processId == self) m_serviceName = s.serviceName;
}

int ServiceHost::RunMain(int argc, char** argv) {
    SysThreadSetName((m_serviceName + "MainThread").c_str(), SysGetCurrentThreadId());
    return m_run(argc, argv);
}

void ServiceHost::ServiceMain(int argc, char** argv) {
    ServiceHost& host = Instance();
    host.FindServiceName();
    host.m_statusHandle = RegisterServiceCtrlHandler(host.m_serviceName, &ServiceHost::ServiceControlHandler);
    if (host.m_statusHandle != 0) {
        QZCriticalSectionLock lock(ReportLock());
        host.m_status.currentState = kServiceRunning;
        host.ReportStatus();
    } else {
        qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityError, 10004801,
                              "Unable to register service control handler for service %s, error: %s.",
                              host.m_serviceName.c_str(), ManagerErrorText().c_str());
    }
    if ((host.m_flags & kServiceFlagNoRegistryMarkers) == 0) host.WriteServiceMarker(0);
    if (!host.m_workingDirectory.empty()) (void)!::chdir(host.m_workingDirectory.c_str());

    const int result = host.RunMain(argc, argv);

    if (!host.m_stopFlag) SysConditionSignal(host.m_stopEvent);
    SysConditionTimedWait(host.m_stopEvent, kStopEventWaitMs);
    host.m_watchdog.Signal();
    host.m_watchdog.WaitEnd(kWatchdogEndWaitMs);
    if (result == kServiceRequestedStopResult && (host.m_flags & kServiceFlagNoRegistryMarkers) == 0)
        host.WriteServiceMarker(Now32());

    QZCriticalSectionLock lock(ReportLock());
    host.m_status.currentState = kServiceStopped;
    host.m_status.checkPoint = 0;
    host.m_status.waitHint = 0;
    host.m_stopReports = 0;
    if (result != 0 && result != kServiceRequestedStopResult) {
        host.m_status.win32ExitCode = kErrorServiceSpecificError;
        host.m_status.serviceSpecificExitCode = static_cast<uint32_t>(result);
    } else {
        host.m_status.win32ExitCode = 0;
        host.m_status.serviceSpecificExitCode = 0;
    }
    host.ReportStatus();
}

void ServiceHost::ServiceControlHandler(uint32_t controlCode) {
    ServiceHost& host = Instance();
    switch (controlCode) {
        case kServiceControlStop:
        case kServiceControlShutdown: {
            host.m_stopFlag = true;
            if ((host.m_flags & kServiceFlagNoStopWatchdog) == 0) host.m_watchdog.Start();
            if ((host.m_flags & kServiceFlagNoRegistryMarkers) == 0 && controlCode != kServiceControlShutdown)
                host.WriteServiceMarker(Now32());
            host.ReportStopPending(kStopWaitHintMs);
            ServiceStopRoutine stop = host.m_stop;
            if (host.m_stopFlag && stop != nullptr) stop(static_cast<int>(controlCode));
            SysConditionSignal(host.m_stopEvent);
            break;
        }
        case kServiceControlPause:
        case kServiceControlContinue:
        case kServiceControlInterrogate:
            host.ReportStatus();
            break;
        case 132:
            WriteCallStackReport("");
            host.ReportStatus();
            break;
        default:
            qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityError, 10004802,
                                  "Unknown opCode recieved %d for service %s.", static_cast<int>(controlCode),
                                  host.m_serviceName.c_str());
            host.ReportStatus();
            break;
    }
}

int ServiceHost::StartServiceControl(int argc, char** argv) {
    ReadServiceWorkingDirectory();
    bool console = false, logToConsole = false;
    for (int i = 0; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        if (::strcasecmp(argv[i], "L2C") == 0) logToConsole = true;
        if (::strcasecmp(argv[i], "NOSVC") == 0) console = true;
    }
    if (console) {
        if (logToConsole) {
            const std::string mutexName = "QZLoggerConsoleMutex_" + std::to_string(::getpid());
            qz_log::AddStdLogStream(GetAppLogger(), std::cout, 2, mutexName.c_str());
            qz_log::AddStdLogStream(qz_log::GetCoreLogger(), std::cout, 2, mutexName.c_str());
        }
        if (m_isService != nullptr) *m_isService = false;
        SysThreadSetName((m_serviceName + "MainThread").c_str(), SysGetCurrentThreadId());
        return m_run(argc - 1, argv + 1);
    }
    // Service mode. (The system's critical-error and fault dialogs do not exist here.)
    if (m_workingDirectory.empty() && argc > 0 && argv[0] != nullptr) {
        std::string program = argv[0];
        size_t cut = program.find_last_of("\\/");
        m_workingDirectory = cut == std::string::npos ? program : program.substr(0, cut);
    }
    if (StartServiceCtrlDispatcher({{m_serviceName, &ServiceHost::ServiceMain}})) return 0;
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityError, 10004800,
                          "Unable to start service control Dispatcher for service %s, error: %s.",
                          m_serviceName.c_str(), ManagerErrorText().c_str());
    return -1;
}

int RunService(const char* serviceName, ServiceRunRoutine run, bool* isService, ServiceStopRoutine stop,
               uint32_t flags, int argc, char** argv, uint32_t watchdogMs) {
    ServiceHost& host = ServiceHost::Instance();
    host.m_serviceName = serviceName != nullptr ? serviceName : "";
    host.m_run = run;
    host.m_stop = stop;
    host.m_isService = isService;
    host.m_flags = flags;
    host.m_watchdog.SetTimeout(watchdogMs);
    const int result = host.StartServiceControl(argc, argv);
    host.m_run = nullptr;
    host.m_stop = nullptr;
    host.m_flags = 0;
    host.m_stopFlag = false;
    return result;
}

}  // namespace qz_coreutils_ns
