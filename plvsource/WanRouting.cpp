#include "plvsource/WanRouting.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/BlindCarrier.h"
#include "core/SAR_Arrays.h"
#include "core/TransactionCodes.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/ProcessChecks.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "messaging/QZMException.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/api/DOVmTimerCallbackBase.h"
#include "platform/LastError.h"
#include "platform/ServiceControl.h"
#include "plvsource/MFCEvents.h"

namespace {

constexpr const char* kDaemonService = "qzmd";
constexpr const char* kRouterService = "qzmrd";

std::atomic<int> g_routerEnabled{0};
// The local address of the WAN status, refreshed when the reporting starts.
std::atomic<uint32_t> g_wanLocalAddress{0};

// The stand-in service manager keeps no start types: a service it knows counts as enabled.
void CheckMessagingServices() {
    qz_platform::ServiceManagerClient manager;
    std::vector<qz_platform::ServiceProcessStatus> services;
    if (!manager.Enumerate(qz_platform::kServiceStateAll, &services)) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136169,
                              "Unable to open ServiceControlManager error: %lu",
                              static_cast<unsigned long>(qz_platform::GetLastError()));
        return;
    }
    bool daemonInstalled = false;
    bool routerInstalled = false;
    for (const auto& s : services) {
        if (s.serviceName == kDaemonService) daemonInstalled = true;
        if (s.serviceName == kRouterService) routerInstalled = true;
    }
    g_routerEnabled.store(routerInstalled ? 1 : 0);
    if (!daemonInstalled && !routerInstalled)
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityWarning, 10136170,
                              "Either QZMessaging or QZMessagingRouter services must be installed");
}

}  // namespace

void CheckDaemonServices() {
    g_routerEnabled.store(0);
    CheckMessagingServices();
}

int IsRouterServiceEnabled() { return g_routerEnabled.load(); }

bool IsWanRouterRunning() { return qz_coreutils_ns::FindProcessIdByName(kRouterService) != -1; }

namespace {

// The WAN status timer: 7000 ms, repeating, on the listener thread's session.
class StatusLoop : public qz_stream_ns::DOVmTimerCallback {
public:
    StatusLoop(qz_stream_ns::DOVmSession& session, uint16_t statusService) : m_statusService(statusService) {
        session.CreateTimer(this, kPeriodMs, true);
    }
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
