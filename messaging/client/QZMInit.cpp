#include "messaging/client/QZMInit.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "coreutils/log/QZLogger.h"
#include "messaging/client/ClientRoadHooks.h"
#include "messaging/client/DaemonMonitor.h"
#include "messaging/client/LowPriorityWorker.h"
#include "messaging/client/PGMPublisherManager.h"
#include "messaging/client/QZMClientConfigInfo.h"
#include "messaging/client/ResetCookie.h"
#include "messaging/client/SubscriptionManagerProxy.h"
#include "messaging/ipc/PoolManager.h"
#include "messaging/pgm/PGMSender.h"
#include "messaging/stats/QZMClientStatsManager.h"
#include "messaging/stats/StatisticsEngineProxy.h"
#include "messaging/sys/QZMSettings.h"
#include "messaging/sys/QZM_Log_Msg.h"
#include "messaging/util/QZMLogManager.h"
#include "messaging/util/Singleton.h"
#include "messaging/util/TimerManager.h"

namespace {

uint8_t bInitialized = 0;
uint8_t bShutDown = 0;

template <class T>
T* Get() {
    try {
        return T::Instance();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return nullptr;
    }
}

bool Fail(uint32_t id, const char* text) {
    qzm::sys::QZMLog(0, id, "%s", text);
    return false;
}

}  // namespace

namespace qzm::client {
bool IsQZMInitialized() { return bInitialized != 0; }

uint16_t RequestPort(const QZMInitSettings& settings) {
    if (const char* env = std::getenv("QZM_SMQ_REQUEST_PORT"); env != nullptr && *env != '\0')
        return static_cast<uint16_t>(std::atoi(env));
    return settings.usRequestPort;
}

bool IsLinkedToDaemon() { return api::detail::IsDaemonConnected(); }

namespace {
std::mutex g_linkFailureLock;
std::string g_linkFailure;  // under the lock

void SetLinkFailure(std::string text) {
    std::lock_guard<std::mutex> guard(g_linkFailureLock);
    g_linkFailure = std::move(text);
}
}  // namespace

std::string DaemonLinkFailure() {
    std::lock_guard<std::mutex> guard(g_linkFailureLock);
    return g_linkFailure;
}

namespace {
std::mutex g_interruptLock;
bool g_initializeInterrupted = false;                   // under the lock
api::detail::cDaemonMonitor* g_linkingMonitor = nullptr;  // under the lock: the monitor of a link set-up under way

// Marks the monitor's link set-up as under way; false when the start was interrupted already.
bool BeginLinking(api::detail::cDaemonMonitor* monitor) {
    std::lock_guard<std::mutex> guard(g_interruptLock);
    if (g_initializeInterrupted) return false;
    g_linkingMonitor = monitor;
    return true;
}

void EndLinking() {
    std::lock_guard<std::mutex> guard(g_interruptLock);
    g_linkingMonitor = nullptr;
}

bool WasInterrupted() {
    std::lock_guard<std::mutex> guard(g_interruptLock);
    return g_initializeInterrupted;
}
}  // namespace

void InterruptInitialize() {
    std::lock_guard<std::mutex> guard(g_interruptLock);
    g_initializeInterrupted = true;
    if (g_linkingMonitor != nullptr) g_linkingMonitor->Interrupt();
}
}  // namespace qzm::client

bool InitializeQZM(const QZMInitSettings& settings) {
    using namespace qzm;
    client::ReadLeakTraceFlag();
    if (bShutDown != 0) {
        std::fputs("Calling InitializeQZM() after ShutdownQZM() has been called is not allowed. Fix your code!\n",
                   stdout);
        std::fflush(stdout);
        return false;
    }

    sys::QZM_Log_Msg* gate = Get<sys::QZM_Log_Msg>();
    if (gate == nullptr) {
        std::fputs("Unable to create Logger!\n", stdout);
        std::fflush(stdout);
        return false;
    }
    if (sys::GetLogType() != sys::kLogTypeNone) {
        util::cQZMLogManager* logs = Get<util::cQZMLogManager>();
        if (logs != nullptr) {
            logs->Initialize(sys::GetLogType(), sys::GetTracingLevel(), settings.bOwnLogStreams != 0, true, 2, "", 0);
        }
    } else {
        gate->SetEnabled(false);
    }
    sys::QZMLog(2, 10119883, "Initializing the QZM API.");

    api::detail::cDaemonMonitor* monitor = Get<api::detail::cDaemonMonitor>();
    if (monitor == nullptr) return Fail(10119884, "Unable to create Daemon Monitor!");

    const uint16_t port = client::RequestPort(settings);
    client::SetLinkFailure(std::string());
    const bool linked = client::BeginLinking(monitor) && monitor->Connect(port);
    client::EndLinking();
    if (!linked) {
        Fail(10119885, "Unable to connect to daemon!");
        // Where it looked, for the operator.
        const char* ns = std::getenv("QZ_OBJECT_NAMESPACE");
        const std::string portText = "127.0.0.1:" + std::to_string(port);
        const std::string silent = monitor->SilentAnswer();
        if (client::WasInterrupted()) {
            client::SetLinkFailure("the start was stopped while linking to the messaging daemon on " + portText);
            sys::QZMLog(2, 10119954, "%s", client::DaemonLinkFailure().c_str());
        } else if (!silent.empty()) {
            client::SetLinkFailure(silent);
            sys::QZMLog(0, 10119953, "%s", silent.c_str());
        } else if (monitor->PoolRefused()) {
            client::SetLinkFailure("the messaging daemon on " + portText + " answers, but its pool \"" +
                                   monitor->PoolName() + "\" cannot be opened with QZ_OBJECT_NAMESPACE=\"" +
                                   (ns != nullptr ? ns : "") + "\" (the daemon's namespace must be the same)");
            sys::QZMLog(0, 10119951, "%s", client::DaemonLinkFailure().c_str());
        } else {
            client::SetLinkFailure("no messaging daemon answers on " + portText + " (QZM_SMQ_REQUEST_PORT)");
            sys::QZMLog(0, 10119950, "No messaging daemon answers on 127.0.0.1:%u (QZM_SMQ_REQUEST_PORT)",
                        static_cast<unsigned>(port));
        }
        return false;
    }

    client::cSubscriptionManagerProxy* proxy = Get<client::cSubscriptionManagerProxy>();
    if (proxy == nullptr) return Fail(10119886, "Unable to create Subscription Manager Proxy!");
    if (!proxy->Init()) return Fail(10119887, "Unable to initialize Subscription Manager Proxy!");

    client::ClientRoadHooks& hooks = client::GetClientRoadHooks();
    if (!client::RunRoadStep(hooks.startLocalPublisherManager)) {
        return Fail(10119888, "Unable to initialize Local Publisher Manager!");
    }

    pgm::cPGMPublisherManager* pgmPublishers = Get<pgm::cPGMPublisherManager>();
    client::cQZMClientConfigHolder* config = Get<client::cQZMClientConfigHolder>();
    if (pgmPublishers == nullptr || config == nullptr || !pgmPublishers->Init(config->Get()->iPGMPublisherQueueLimit)) {
        return Fail(10119889, "Unable to initialize PGM Publisher Manager!");
    }
    if (Get<pgm::cPGMSenderManager>() == nullptr) return Fail(10119890, "Unable to initialize PGM Sender Manager!");

    util::cTimerManager* timers = Get<util::cTimerManager>();
    if (timers == nullptr || !timers->Start()) return Fail(10119891, "Unable to initialize Timer Manager!");

    client::cLowPriorityWorker* worker = Get<client::cLowPriorityWorker>();
    if (worker == nullptr || !worker->Start()) {
        return Fail(10119892, "Unable to initialize Low Priority Worker Thread!");
    }

    if (Get<stats::cQZMClientStatsManager>() == nullptr) return Fail(10119893, "Unable to initialize Stats Manager!");
    stats::cStatisticsEngineProxy* engine = Get<stats::cStatisticsEngineProxy>();
    if (engine == nullptr || !engine->Initialize()) return Fail(10119894, "Unable to initialize Stats Engine Proxy!");

    bInitialized = 1;
    return true;
}

bool ShutdownQZM() {
    using namespace qzm;
    sys::QZMLog(2, 10119895, "Shutting down the QZM API.");
    std::shared_ptr<ipc::cQZMPool> pool;
    if (ipc::cPoolManager::Exists()) pool = ipc::cPoolManager::Instance()->GetPool();
    client::ResetCookiePtr cookie = std::make_shared<client::cResetCookie>(std::move(pool));
    bInitialized = 0;
    bShutDown = 1;
    if (api::detail::cDaemonMonitor::Exists()) api::detail::cDaemonMonitor::Instance()->Stop();
    util::SingletonRegistry::Instance().DestroyAll();
    util::SingletonRegistry::DestroyInstance();
    // The pool release check logs its outcome, so the application logger stops only after it.
    cookie.reset();
    if (qz_log::QZLogger* logger = GetAppLogger()) logger->Stop();
    util::SingletonRegistry::DestroyInstance();
    return true;
}
