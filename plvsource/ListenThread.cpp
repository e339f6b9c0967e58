#include "plvsource/ListenThread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <exception>
#include <string>
#include <vector>

#include "config/CoreConfig.h"
#include "config/ExchangeConfig.h"
#include "coreutils/Directories.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "messaging/QZMException.h"
#include "messaging/client/AdvisoryHandler.h"
#include "plvsource/ControlState.h"
#include "plvsource/ExchangeConfigLink.h"
#include "plvsource/ExchangeLogin.h"
#include "plvsource/GuiCommandListener.h"
#include "plvsource/Listeners.h"
#include "plvsource/ProductTableCallbacks.h"
#include "plvsource/SessionStatusSender.h"
#include "plvsource/StartupLogs.h"
#include "plvsource/StatusTimers.h"
#include "plvsource/WanRouting.h"
#include "plvsource/status/ExchangeStatusTable.h"
#include "plvsource/status/ServerStatusEnvironment.h"
#include "tables/ProdTableStore.h"
#include "tables/qz_ftp/QZFTP.h"
#include "users/UserManager.h"

std::atomic<uint16_t> DefaultService{0};
std::atomic<uint16_t> PriceService{0};
std::atomic<uint16_t> StatusService{0};

namespace {

// The listeners and timers of one run; used on the listener thread only.
struct ListenerSet {
    WatchDog* watchDog = nullptr;
    RQStatus* rqStatus = nullptr;
    LSClient* client = nullptr;
    LSPalvSrvr* palvSrvr = nullptr;
    std::vector<LSSrvSts*> serverStatus;
    LSLocalCltSts* localCltSts = nullptr;
    LSServerStat* serverStat = nullptr;
    LSInbox* inbox = nullptr;
    LSLogfileReq* logfileReq = nullptr;
    LSWanStatReq* wanStatReq = nullptr;
    LSPalvGUI* palvGui = nullptr;
    LSQZPing* pingDefault = nullptr;
    LSQZPing* pingPrice = nullptr;
};
ListenerSet g_listeners;

constexpr size_t kInboxSubjectCapacity = 256;
char g_ownInboxSubject[kInboxSubjectCapacity] = {};

const std::string kHeardFromServers = std::string("DODOD.PW.PV.") + ">";
const std::string kHeardServerBroadcasts = std::string("DODOD.PW.PW.") + ">";
const std::string kWanStatusRequests = std::string("QZLOCALDOV.Palvoren.") + ">";

constexpr int32_t kBuildFailureRestartDelay = 3000000;

uint16_t ReadServiceNumber(int kind) {
    return static_cast<uint16_t>(qz_coreutils_ns::ParseInt64(CoreConfig::GetMessagingService(kind).c_str(), 10));
}

// The Windows levels 0 (normal), 1 (above normal) and 2 (highest) as nice steps of this thread;
// a system that refuses the raise leaves the thread as it is.
void SetListenThreadPriority(int level) {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), -level);
}

template <class T>
void DeleteAndClear(T*& object) {
    delete object;
    object = nullptr;
}

void BuildListeners(qz_stream_ns::DOVmSession& session, const std::vector<std::string>& statusSubjects) {
    ListenerSet& l = g_listeners;
    l.inbox = new LSInbox(session);
    const std::string inbox = l.inbox->GetHandle().subject.GetText();
    std::strncpy(g_ownInboxSubject, inbox.c_str(), kInboxSubjectCapacity - 1);
    l.palvSrvr = new LSPalvSrvr(kHeardFromServers.c_str(), session);
    for (const std::string& subject : statusSubjects) l.serverStatus.push_back(new LSSrvSts(subject.c_str(), session));
    l.serverStat = new LSServerStat(kHeardServerBroadcasts.c_str(), session);
    l.watchDog = new WatchDog(session);
    l.rqStatus = new RQStatus(session);
    l.client = new LSClient("_LOCAL.DODOD.Client2Palvoren", session);
    l.localCltSts = new LSLocalCltSts("_LOCAL.DODOD.CltSts", session);
    l.palvGui = new LSPalvGUI("_LOCAL.DODOD.GUI2Palvoren", session);
    l.pingDefault = new LSQZPing("DODOD.QZ_Ping", DefaultService.load(), session);
    l.pingDefault->m_iPort = 1;
    l.pingPrice = new LSQZPing("DODOD.QZ_Ping", PriceService.load(), session);
    l.pingPrice->m_iPort = 2;
    l.logfileReq = new LSLogfileReq(kHeardFromServers.c_str(), StatusService.load(), session);
    l.wanStatReq = new LSWanStatReq(kWanStatusRequests.c_str(), StatusService.load(), session);
}

void StartComponents(qz_stream_ns::DOVmSession& session) {
    palvoren_status::ExchangeStatusTable& table = palvoren_status::GetExchangeStatusTable();
    table.ClearExchangeStatusTable();
    table.SetStatusPublisher(std::make_shared<SessionStatusSender>(session), "_LOCAL.DODOD.Palvoren2Client");
    qz_core_ns::CUserManager* created = qz_core_ns::CreateUserManager(1);
    if (qz_core_ns::GetUserManager(created) != created) delete created;
    // A login server whose status went stale takes its Diffie-Hellman parameters with it.
    table.SetLoginServerRelease(
        [](const qz_core_ns::StatusPKT& packet) { qz_core_ns::GetUserManager()->ReleaseLoginServer(packet); });
    qz_core_ns::GetUserManager()->Start(&session, 0, 0, &session);
    InstallProductTableHooks();
    qz_core_ns::PTInit();
    qz_core_ns::PTAttachToProdTblEventLoop(session, &ProductTableEventCallback, 0);
    qz_core_ns::PTSetEventCallback(&ProductTableInboxCallback, 0);
    qz_core_ns::PTAddProdTableInbox("_LOCAL.DODOD.Client2Palvoren", 0);
    qz_core_ns::PTAddProdTableInbox(kHeardServerBroadcasts.c_str(), 0);
    // The configuration-file exchange, on the listener thread's session towards the GUI and the
    // clients as towards the other servers; it starts the process's file transfer.
    InstallExchangeConfigLink();
    ECInit(&session, &session);
    // The engine that also sends the router's configuration file to who asks for it.
    qz_core_ns::InitFileTransfer(session);
    StartWanStatus(session, StatusService.load());
}

// Stops the timers while the messaging daemon is away and starts them again when it is back; it
// hears the daemon's advisories through the session's receiver, on the listener thread.
class PalvorenDisconnectHandler : public CoreMessaging::AdvisoryHandler {
public:
    explicit PalvorenDisconnectHandler(const qz_stream_ns::DOVmSession& session)
        : CoreMessaging::AdvisoryHandler(session), m_session(session) {}
    ~PalvorenDisconnectHandler() override = default;

    void OnAdvisory(int32_t kind, const std::string& text) override {
        CoreMessaging::AdvisoryHandler::OnAdvisory(kind, text);
        ListenerSet& l = g_listeners;
        if (kind == kDaemonDisconnected) {
            const char* line = "Received DaemonDisconnected advisory on local session, shutting down timers";
            qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136002, "%s", line);
            qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10136003, "%s", line);
            DeleteAndClear(l.watchDog);
            DeleteAndClear(l.rqStatus);
            DeleteDHThreadTimer();
        } else if (kind == kDaemonConnected) {
            const char* line = "Received DaemonConnected advisory on local session, restarting timers";
            qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136006, "%s", line);
            qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10136007, "%s", line);
            // Timers still running are replaced, not left behind.
            DeleteAndClear(l.watchDog);
            DeleteAndClear(l.rqStatus);
            l.watchDog = new WatchDog(m_session);
            l.rqStatus = new RQStatus(m_session);
        }
    }

private:
    qz_stream_ns::DOVmSession m_session;
};

void LogSessionFailure(uint32_t messageId) {
    qz_log::GetCoreLogger()->LogText(
        "\nUnable to connect to remote daemon, possible error in configuration, see Daemon config in PalvorenMFC\n"
        "Palvoren will now exit",
        qz_log::kSeverityError, messageId);
}

}  // namespace

qz_stream_ns::DOVmSession& GlobalSession() {
    static qz_stream_ns::DOVmSession* session = new qz_stream_ns::DOVmSession();
    return *session;
}

const char* OwnInboxSubject() { return g_ownInboxSubject; }

int ListenThread(void*) {
    palvoren_status::ServerStatusEnvironment& environment = palvoren_status::GetServerStatusEnvironment();
    environment.Build();
    const std::vector<std::string> statusSubjects = environment.GetStatusSubjects();
    SetListenThreadState(kListenThreadStarting);
    DefaultService.store(ReadServiceNumber(0));
    PriceService.store(ReadServiceNumber(1));
    StatusService.store(ReadServiceNumber(2));
    g_ownInboxSubject[0] = '\0';

    qz_stream_ns::DOVmSession& session = GlobalSession();
    try {
        const std::string name = CoreConfig::GetDaemonConnectString(1);
        const std::string network = CoreConfig::GetDaemonNetworkString(1);
        session = qz_stream_ns::DOVmSession(name.c_str(), CoreConfig::GetMessagingService(0).c_str(), network.c_str(), 0);
    } catch (const QZMException&) {
        LogSessionFailure(10136015);
        StopRequested.store(1);
        ShutdownComponents();
        DeleteListeners();
        SetListenThreadState(kListenThreadTerminated);
        return 0;
    } catch (const std::exception& e) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136016, "Exception: %s", e.what());
        LogSessionFailure(10136017);
        StopRequested.store(1);
        ShutdownComponents();
        DeleteListeners();
        SetListenThreadState(kListenThreadTerminated);
        return 0;
    }

    bool built = false;
    try {
        BuildListeners(session, statusSubjects);
        built = true;
    } catch (const QZMException& e) {
        RestartDelay.store(kBuildFailureRestartDelay);
        ShutdownComponents();
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136018, "Error in listen thread: %s",
                              e.what().c_str());
    } catch (const std::exception& e) {
        RestartDelay.store(kBuildFailureRestartDelay);
        ShutdownComponents();
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136019, "Exception: %s", e.what());
    }

    if (built) {
        try {
            StartComponents(session);
            PalvorenDisconnectHandler advisories(session);
            LogDaemonConfiguration();
            SetListenThreadPriority(qz_coreutils_ns::GetServerThreadPriority());
            SetListenThreadState(kListenThreadRunning);
            LogServerUp();
            // A stop that came while the thread was not yet running found nothing to stop.
            if (StopRequested.load() == 0) session.ProcessEvents();
        } catch (const QZMException& e) {
            qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136020,
                                  "Exception thrown from ProcessEvents, palvoren will now exit: %s", e.what().c_str());
            StopRequested.store(1);
        } catch (const std::exception& e) {
            qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136021,
                                  "Exception thrown from ProcessEvents, palvoren will now exit: %s", e.what());
            StopRequested.store(1);
        }
    }
    DeleteListeners();
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10136022, "ListenThread terminated");
    SetListenThreadState(kListenThreadTerminated);
    return 0;
}

void ShutdownComponents() {
    qz_coreutils_ns::QZCriticalSectionLock guard(GetProcessLock());
    DeleteWanStatusLoop();
    qz_core_ns::GetUserManager()->Stop();
    qz_core_ns::ShutdownFileTransfer();
    ECRelease();
    qz_core_ns::PTDetachFromProdTblEventLoop();
    qz_core_ns::PTShutdown();
    GlobalSession().Stop();
}

void RebuildServerStatusListeners() {
    std::vector<LSSrvSts*>& listeners = g_listeners.serverStatus;
    for (LSSrvSts*& s : listeners) DeleteAndClear(s);
    listeners.clear();
    palvoren_status::ServerStatusEnvironment& environment = palvoren_status::GetServerStatusEnvironment();
    environment.Build();
    for (const std::string& subject : environment.GetStatusSubjects())
        listeners.push_back(new LSSrvSts(subject.c_str(), GlobalSession()));
}

void DeleteListeners() {
    GlobalSession().Stop();
    ListenerSet& l = g_listeners;
    DeleteAndClear(l.watchDog);
    DeleteAndClear(l.rqStatus);
    DeleteDHThreadTimer();
    DeleteAndClear(l.client);
    DeleteAndClear(l.palvSrvr);
    for (LSSrvSts*& s : l.serverStatus) DeleteAndClear(s);
    l.serverStatus.clear();
    DeleteAndClear(l.localCltSts);
    DeleteAndClear(l.serverStat);
    DeleteAndClear(l.inbox);
    DeleteAndClear(l.logfileReq);
    DeleteAndClear(l.wanStatReq);
    DeleteAndClear(l.palvGui);
    DeleteAndClear(l.pingDefault);
    DeleteAndClear(l.pingPrice);
}
