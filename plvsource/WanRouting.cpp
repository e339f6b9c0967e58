#include "plvsource/WanRouting.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/BlindCarrier.h"
#include "core/Header.h"
#include "core/SAR_Arrays.h"
#include "core/TransactionCodes.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/ProcessChecks.h"
#include "coreutils/Directories.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "coreutils/osabstraction/ServiceHelpers.h"
#include "coreutils/osabstraction/SysThread.h"
#include "messaging/QZMException.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/api/DOVmTimerCallbackBase.h"
#include "platform/LastError.h"
#include "platform/ServiceControl.h"
#include "plvsource/ClientRelay.h"
#include "plvsource/Listeners.h"
#include "plvsource/MFCEvents.h"
#include "tables/qz_ftp/QZFTP.h"

namespace {

constexpr const char* kDaemonService = "qzmd";
constexpr const char* kRouterService = "qzmrd";
constexpr int kSignalsPerWait = 10;
constexpr int kTerminationAttempts = 2;
constexpr uint32_t kDefaultStepMs = 1000;

std::atomic<int> g_routerEnabled{0};
// The local address of the WAN status, refreshed when the reporting starts.
std::atomic<uint32_t> g_wanLocalAddress{0};

void LogCore(int severity, uint32_t id, const char* text) {
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), severity, id, "%s", text);
}

// "Opening" the manager: true when it answers on its socket.
bool OpenServiceManager(qz_platform::ServiceManagerClient& manager) {
    std::vector<qz_platform::ServiceProcessStatus> services;
    return manager.Enumerate(qz_platform::kServiceActive, &services);
}

// Installed: its configuration can be read; enabled: its start type is not disabled.
void CheckMessagingServices() {
    qz_platform::ServiceManagerClient manager;
    if (!OpenServiceManager(manager)) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136169,
                              "Unable to open ServiceControlManager error: %lu",
                              static_cast<unsigned long>(qz_platform::GetLastError()));
        return;
    }
    bool anyInstalled = false;
    for (const char* name : {kDaemonService, kRouterService}) {
        qz_platform::ServiceConfig config;
        if (!manager.QueryConfig(name, &config)) continue;
        anyInstalled = true;
        if (std::strcmp(name, kRouterService) == 0)
            g_routerEnabled.store(config.startType != qz_platform::kServiceDisabled ? 1 : 0);
    }
    if (!anyInstalled)
        LogCore(qz_log::kSeverityWarning, 10136170, "Either QZMessaging or QZMessagingRouter services must be installed");
}

// Ends the process of a service without waiting for it: the manager's stop when the process
// that runs under the name in this namespace is the manager's process of that service, else
// that process itself. Nothing when no such process runs.
void EndServiceProcess(const char* name) {
    const int pid = qz_coreutils_ns::FindProcessIdByName(name);
    if (pid == -1) return;
    qz_platform::ServiceManagerClient manager;
    qz_platform::ServiceProcessStatus status;
    if (manager.Query(name, &status) && status.processId == static_cast<uint32_t>(pid) &&
        manager.Control(name, qz_platform::kServiceControlStop))
        return;
    qz_coreutils_ns::TerminateProcessById(pid);
}

bool ProcessRuns(const char* name) { return qz_coreutils_ns::FindProcessIdByName(name) != -1; }

void SignalSeries(uint32_t messageId, const std::function<void()>& stepWait) {
    for (int i = 0; i < kSignalsPerWait; ++i) {
        SendMessage2MFC(messageId);
        stepWait();
    }
}

}  // namespace

void CheckDaemonServices() {
    g_routerEnabled.store(0);
    CheckMessagingServices();
}

int IsRouterServiceEnabled() { return g_routerEnabled.load(); }

bool IsWanRouterRunning() { return ProcessRuns(kRouterService); }

bool SetServiceStartType(qz_platform::ServiceManagerClient& manager, const char* name, bool enable) {
    qz_platform::ServiceConfig config;
    if (!manager.QueryConfig(name, &config)) return false;
    const uint32_t wanted = enable ? qz_platform::kServiceAutoStart : qz_platform::kServiceDisabled;
    if (config.startType == wanted) return true;
    if (manager.ChangeStartType(name, wanted)) return true;
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityWarning, 10136172, "Unable to %s service: %s error: %lu",
                          enable ? "ENABLE" : "DISABLE", config.displayName.c_str(),
                          static_cast<unsigned long>(qz_platform::GetLastError()));
    return false;
}

bool SwitchRouterServices(bool routerOn) {
    qz_platform::ServiceManagerClient manager;
    if (!OpenServiceManager(manager)) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136324,
                              "Unable to open ServiceControlManager error: %lu",
                              static_cast<unsigned long>(qz_platform::GetLastError()));
        return false;
    }
    const bool router = SetServiceStartType(manager, kRouterService, routerOn);
    const bool daemon = SetServiceStartType(manager, kDaemonService, !routerOn);
    return router && daemon;
}

uint32_t WanSwitchStepMs() {
    const char* text = std::getenv("QZ_WAN_SWITCH_STEP_MS");
    if (text == nullptr) return kDefaultStepMs;
    const long value = std::strtol(text, nullptr, 10);
    return value >= 1 && value <= static_cast<long>(kDefaultStepMs) ? static_cast<uint32_t>(value) : kDefaultStepMs;
}

int StartWanRouter(const std::function<void()>& stepWait) {
    if (ProcessRuns(kRouterService)) return 0;
    SwitchRouterServices(true);
    for (int attempt = 0; attempt < kTerminationAttempts && ProcessRuns(kDaemonService); ++attempt) {
        qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10136175, "%s",
                              "StartWanRouter::Terminating local daemon");
        EndServiceProcess(kDaemonService);
        SignalSeries(kMFCKillLocalDaemon, stepWait);
    }
    if (ProcessRuns(kDaemonService))
        LogCore(qz_log::kSeverityError, 10136176, "StartWanRouter::Failed to terminate local daemon");
    if (ProcessRuns(kRouterService)) {
        EndServiceProcess(kDaemonService);
        EndServiceProcess(kRouterService);
    }
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10136177, "%s", "StartWanRouter::Starting WAN Router");
    // The router is the manager's service; how the start went shows in whether it runs.
    qz_platform::ServiceManagerClient().Start(kRouterService);
    SignalSeries(kMFCRouterLaunched, stepWait);
    if (!ProcessRuns(kRouterService)) {
        SwitchRouterServices(false);
        SendMessage2MFC(kMFCRouterFailed);
        LogCore(qz_log::kSeverityWarning, 10136178, "StartWanRouter::Failed to start the WAN Router");
    } else {
        SendMessage2MFC(kMFCStartComm);
        LogCore(qz_log::kSeverityInfo, 10136179, "StartWanRouter::WAN Router successfully started");
    }
    return 1;
}

int StartWanRouter() {
    const uint32_t stepMs = WanSwitchStepMs();
    return StartWanRouter([stepMs] { qz_coreutils_ns::SysSleepMicroseconds(stepMs * 1000u); });
}

void StopWanRouter(uint32_t pollMs) {
    SwitchRouterServices(false);
    qz_coreutils_ns::StopService(kRouterService, pollMs);
}

void StopWanRouter() { StopWanRouter(WanSwitchStepMs()); }

namespace {
// The router's configuration needs nothing done when its transfer ends; the engine wants a
// completion function all the same.
int32_t IgnoreTransferEvent(int32_t, int32_t, int32_t, qz_stream_ns::Streamable*, int32_t) { return 0; }
}  // namespace

// The router's configuration file goes to a requester on this host that asks for it.
void LSWanStatReq::HandleMessage(const ListenerMessage& message) {
    if (message.record == nullptr || message.record->GetVerClsId().GetClassCode() != kHeaderClassCode) return;
    const auto* header = dynamic_cast<const qz_core_ns::Header*>(message.record);
    if (header == nullptr || header->trnCode() != qz_core_ns::QZ_REFRESH_WAN_STATUS) return;
    const char* folder = qz_coreutils_ns::GetQZMConfigPath();
    const uint32_t* local = qz_coreutils_ns::GetCachedLocalIPAddress(false);
    if (folder == nullptr || local == nullptr || static_cast<uint32_t>(header->requestId()) != *local) return;
    if (message.reply == nullptr) return;  // nobody to send it to
    char path[kWanConfigPathSize];
    const int length = std::snprintf(path, sizeof path, "%s/qzmrd.cfg", folder);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) return;  // a cut path names another file
    qz_core_ns::Reply reply;
    reply.header = *header;
    qz_core_ns::CQZFTP().RequestFileTransfer(qz_core_ns::kTransferSend, message.reply->GetSubject(), reply, path,
                                             &IgnoreTransferEvent, 0, qz_core_ns::kTransferText);
}

namespace {

// The WAN status timer: 7000 ms, repeating, on the listener thread's session.
class StatusLoop : public qz_stream_ns::DOVmTimerCallback {
public:
    StatusLoop(qz_stream_ns::DOVmSession& session, uint16_t statusService) : m_statusService(statusService) {
        session.CreateTimer(this, kPeriodMs, true);
    }
    // Deleted by the stop routine while the listener thread may be in a tick: the timer is
    // cancelled, waiting for that tick, before anything of the object goes.
    ~StatusLoop() override { CancelTimer(); }
    // While the router runs: one WAN status with the local address on "QZLOCALDOV.Palvoren.0".
    void HandleTimer(qz_stream_ns::DOVmSession& session, qz_stream_ns::DOVmTimerHandle&) override {
        if (!IsWanRouterRunning()) return;
        qz_core_ns::SAR_WanStatusReply statuses(1);
        statuses[0].iStatus = 1;
        statuses[0].stWanRouterIP.s_addr = g_wanLocalAddress.load();
        qz_core_ns::Reply reply(&statuses);
        reply.header.trnCode() = qz_core_ns::QZ_WAN_STATUS;
        reply.header.nElements() = 1;
        const std::string subject = std::string("QZLOCALDOV.Palvoren.") + qz_coreutils_ns::IdToCachedText(0);
        try {
            session.CreateSenderForSubject(qz_stream_ns::DOVmSubject(subject, m_statusService), 0).Send(reply);
        } catch (const QZMException& e) {
            qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136181, "QZMException: %s",
                                  e.what().c_str());
        }
    }

private:
    static constexpr int32_t kPeriodMs = 7000;
    uint16_t m_statusService;
};

std::unique_ptr<StatusLoop> g_statusLoop;

}  // namespace

int StartWanStatus(qz_stream_ns::DOVmSession& session, uint16_t statusService) {
    if (statusService == 0) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136187,
                              "Wan routing could not start since no service area provided");
        return 0;
    }
    uint32_t address = 0;
    if (qz_coreutils_ns::SysGetIPAddress(&address, std::string())) g_wanLocalAddress.store(address);
    g_statusLoop = std::make_unique<StatusLoop>(session, statusService);
    SendMessage2MFC(kMFCPalvorenUp);
    return 1;
}

void DeleteWanStatusLoop() { g_statusLoop.reset(); }
