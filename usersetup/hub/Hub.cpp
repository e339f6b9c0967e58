#include "usersetup/hub/Hub.h"

#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "coreutils/log/QZLogger.h"
#include "usersetup/hub/CommonProtocols.h"

namespace qz_usersetup {

using qz_coreutils_ns::QZCriticalSectionLock;

namespace {

__attribute__((format(printf, 2, 3))) void LogInfo(uint32_t id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    qz_log::QZLogger::LogV(GetAppLogger(), qz_log::kSeverityInfo, id, format, args);
    va_end(args);
}

qz_coreutils_ns::QZDate LocalToday() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return qz_coreutils_ns::QZDate(local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
}

const char* Truth(bool value) { return value ? "true" : "false"; }

// Whether "HubDataReadingThread" was started in this process: 0 not yet, 1 being started, 2 done.
std::atomic<int> g_readingThreadOnce{0};

}  // namespace

void HubOwnerCallback::ExecuteAction(Hub&, qz_stream_ns::detail::FastDataHandlerAction& action) { action.Run(); }

void Hub::DelayedLambdaTimer::OnShutdownComplete(qz_stream_ns::FastTimerHandler& handler) {
    qz_stream_ns::FastTimerHandlerCallback::OnShutdownComplete(handler);
}

void Hub::DelayedLambdaTimer::OnTimer(qz_stream_ns::FastTimerHandler&, qz_stream_ns::FastSessionThreadBase&) {
    const std::function<void()> action = m_action;
    if (action) action();
}

Hub::Hub() : m_today(LocalToday), m_stateLock(3000), m_observerLock(3000) {}

Hub::~Hub() {
    JoinReadingThread();
    for (auto& [type, protocol] : m_protocols) delete protocol;
}

bool Hub::Initialize(const std::string& appName, const std::string& appVersion,
                     qz_stream_ns::FastSessionThreadBase& session, HubOwnerCallback* owner,
                     qz_stream_ns::FastDataHandler::OnDataType type, bool startSendThread, const std::string& hubName,
                     unsigned maxInFlight, unsigned sendDelay) {
    m_ownerCallback = owner;
    m_session = session;
    if (!m_messageHandler.Initialize(m_session, startSendThread, type, this, &m_messageHandler, maxInFlight, sendDelay))
        return false;
    if (!m_delayedTimer.m_timer.Initialize(m_session, &m_delayedTimer)) return false;
    RegisterCommonMessageProtocols();
    m_hubName = hubName;
    m_appName = appName;
    m_appVersion = appVersion;
    return SwitchState(WaitingForServerInfo);
}

bool Hub::Initialize(qz_stream_ns::FastSessionThreadBase& session, HubOwnerCallback* owner,
                     qz_stream_ns::FastDataHandler::OnDataType type, bool startSendThread, const std::string& hubName,
                     unsigned maxInFlight, unsigned sendDelay) {
    return Initialize("", "", session, owner, type, startSendThread, hubName, maxInFlight, sendDelay);
}

void Hub::Shutdown(HubOwnerCallback* owner) {
    const HubState before = m_state.exchange(ShutDown);
    m_ownerCallback = owner;
    if (before != Uninitialized) {
        m_delayedTimer.m_timer.Shutdown(&m_delayedTimer);
        m_delayedTimer.WaitForShutdownComplete(-1);
    }
    // The cache reader queues through the handler: it ends first.
    JoinReadingThread();
    m_messageHandler.Shutdown(&m_messageHandler);
}

void Hub::StartReadingThreadOnce() {
    for (;;) {
        int expected = 0;
        if (g_readingThreadOnce.compare_exchange_strong(expected, 1)) break;
        if (expected == 2) return;
        std::this_thread::yield();
    }
    if (qz_coreutils_ns::SysThreadCreate(&m_readingThread, &Hub::ReadingThread, this, "HubDataReadingThread", 0,
                                         "hub", __LINE__) != 0) {
        g_readingThreadOnce.exchange(0);
        throw std::runtime_error("Hub: HubDataReadingThread could not be started");
    }
    m_readingThreadStarted = true;
    g_readingThreadOnce.exchange(2);
}

int Hub::ReadingThread(void* self) {
    static_cast<Hub*>(self)->ReadCachedDataFromDisk();
    return 0;
}

void Hub::JoinReadingThread() {
    if (m_readingThreadStarted.exchange(false)) qz_coreutils_ns::SysThreadJoinAndClose(&m_readingThread, nullptr, -1);
}

bool Hub::GetConnectedServerinfo(ServerInfoData& out) const {
    if (m_state.load() <= WaitingForServerInfo) return false;
    std::lock_guard<std::mutex> guard(m_serverLock);
    out = m_connectedServer;
    return true;
}

void Hub::Reconnect(bool requestRevisions) {
    SwitchState(WaitingForServerInfo);
    if (requestRevisions) RequestAllRevisionInfo();
}

bool Hub::CheckSequenceNumber(int number) {
    const int last = m_lastSequenceNumber.load();
    if (last != 0 && std::abs(static_cast<long long>(number) - last) != 1) return false;
    m_lastSequenceNumber = number;
    return true;
}

// ---- observers

void Hub::AddObserver(HubObserver& observer, const std::string& user, const std::set<int>& types) {
    bool tellServerUp = false;
    {
        QZCriticalSectionLock guard(m_observerLock);
        if (ObserverExists(observer, "", 0)) return;
        if (!user.empty() && ObserverExists(observer, user, 0)) return;
        bool already = false;
        for (const auto& [u, byType] : m_observers)
            for (const auto& [t, set] : byType)
                if (set.count(&observer) != 0) already = true;
        for (int type : types) {
            if (!user.empty() && ObserverExists(observer, "", type)) {
                already = true;
                continue;
            }
            if (!m_observers[user][type].insert(&observer).second) already = true;
        }
        tellServerUp = m_state.load() == Connected && !already;
    }
    // Told outside the lock, so that an observer may queue requests from here.
    if (tellServerUp) {
        ServerInfoData server;
        if (GetConnectedServerinfo(server)) observer.OnServerUp(server);
    }
}

void Hub::AddObserver(HubObserver& observer, const std::string& user, int type) {
    AddObserver(observer, user, std::set<int>{type});
}
void Hub::AddObserver(HubObserver& observer, const std::set<int>& types) { AddObserver(observer, "", types); }
void Hub::AddObserver(HubObserver& observer, int type) { AddObserver(observer, "", std::set<int>{type}); }

unsigned Hub::RemoveObserver(HubObserver& observer) {
    QZCriticalSectionLock guard(m_observerLock);
    unsigned removed = 0;
    for (auto& [u, byType] : m_observers)
        for (auto& [t, set] : byType) removed += static_cast<unsigned>(set.erase(&observer));
    return removed;
}

bool Hub::ObserverExists(HubObserver& observer, const std::string& user, int type) {
    if (&observer == static_cast<HubObserver*>(this)) return true;
    QZCriticalSectionLock guard(m_observerLock);
    const auto in = [&](const std::string& u, int t) {
        const auto byUser = m_observers.find(u);
        if (byUser == m_observers.end()) return false;
        const auto byType = byUser->second.find(t);
        return byType != byUser->second.end() && byType->second.count(&observer) != 0;
    };
    if (in(user, type)) return true;
    if (!user.empty() && in("", type)) return true;
    if (type != 0 && (in(user, 0) || (!user.empty() && in("", 0)))) return true;
    return false;
}

void Hub::Notify(const std::function<bool(const std::string&, int)>& matches,
                 const std::function<void(HubObserver*)>& call) {
    if (m_state.load() == ShutDown) return;
    std::set<HubObserver*> collected;
    {
        QZCriticalSectionLock guard(m_observerLock);
        for (const auto& [u, byType] : m_observers)
            for (const auto& [t, set] : byType)
                if (matches(u, t)) collected.insert(set.begin(), set.end());
    }
    for (HubObserver* observer : collected) call(observer);
}

void Hub::NotifyObservers(const std::string& user, int type, const std::function<void(HubObserver*)>& call) {
    Notify(
        [&](const std::string& u, int t) {
            return (user.empty() || u == user || u.empty()) && (type == 0 || t == 0 || t == type);
        },
        call);
}

void Hub::NotifyObservers(const std::string& user, AbstractMessageProtocol* protocol,
                          const std::function<void(HubObserver*)>& call) {
    Notify(
        [&](const std::string& u, int t) {
            return (user.empty() || u == user || u.empty()) && (t == 0 || MessageTypeMatched(t, protocol));
        },
        call);
}

bool Hub::MessageTypeMatched(int type, AbstractMessageProtocol* protocol) {
    if (type == 0) return true;
    return FindMessageProtocol(type, [protocol](AbstractMessageProtocol* p) { return p == protocol; }) != nullptr;
}

// ---- requests

void Hub::EnqueueMessage(MessageParam message) {
    message.m_serverChoice = m_serverChoice.load();
    if (message.m_observer == nullptr) {
        message.m_observer = this;
    } else if (message.m_observer != static_cast<HubObserver*>(this)) {
        AddObserver(*message.m_observer, message.m_parameters.m_userName, message.m_messageType);
    }
    m_messageHandler.Enqueue(message);
}

void Hub::EnqueueMessage(int cookie, int type, ParameterListType parameters, HubObserver* observer, bool flag) {
    MessageParam message;
    message.m_cookie = cookie;
    message.m_parameters = std::move(parameters);
    message.m_observer = observer;
    message.m_messageType = type;
    message.m_flag = flag;
    EnqueueMessage(std::move(message));
}

void Hub::RequestLogin(int cookie, const std::string& user, const std::string& password,
                       const std::string& application, const std::string& clientVersion, const std::string& token,
                       HubObserver* observer, bool forceLogoff, bool realLogin) {
    EnqueueMessage(cookie, kLoginType,
                   ParameterListType{{password, application, clientVersion, Truth(forceLogoff), Truth(realLogin), token},
                                     user},
                   observer, false);
}

void Hub::RequestTwoFactorAuth(int cookie, const std::string& user, const std::string& authCode,
                               const std::string& randomChars, bool realRequest, HubObserver* observer) {
    EnqueueMessage(cookie, kTwoFactorType, ParameterListType{{authCode, randomChars, Truth(realRequest)}, user},
                   observer, false);
}

void Hub::RequestServerInfo(int cookie, const std::string& user, const std::string& application,
                            const std::string& version, HubObserver* observer) {
    EnqueueMessage(cookie, kServerInfoType, ParameterListType{{application, version}, user}, observer, false);
}

void Hub::RequestServerInfo(int cookie, const std::string& user, HubObserver* observer) {
    RequestServerInfo(cookie, user, "", "", observer);
}

void Hub::RequestPublicKey(int cookie, const std::string& user, HubObserver* observer) {
    EnqueueMessage(cookie, kPublicKeyType, ParameterListType{{}, user}, observer, false);
}

void Hub::RequestRevisionInfo(int cookie, const std::map<std::string, std::set<std::string>>& names,
                              HubObserver* observer) {
    ParameterListType parameters;
    for (const auto& [user, dataNames] : names)
        for (const std::string& name : dataNames) {
            parameters.m_parameters.push_back(user);
            parameters.m_parameters.push_back(name);
        }
    if (parameters.m_parameters.empty()) return;
    EnqueueMessage(cookie, kRevisionInfoType, std::move(parameters), observer, false);
}

void Hub::AnnounceSelf(const std::string& user, const std::string& version, int productId, uint16_t languageId) {
    EnqueueMessage(GetCookie(), kAnnounceSelfType,
                   ParameterListType{{version, std::to_string(productId), std::to_string(languageId), "0"}, user},
                   nullptr, false);
}

void Hub::AnnounceSelf(int gatewayId, const std::string& version, int productId, uint16_t languageId) {
    EnqueueMessage(GetCookie(), kAnnounceSelfType,
                   ParameterListType{{version, std::to_string(productId), std::to_string(languageId),
                                      std::to_string(gatewayId)},
                                     ""},
                   nullptr, false);
}

// ---- protocol table

void Hub::RegisterCommonMessageProtocols() {
    RegisterMessageProtocol(kLoginType, new LoginMessage);
    RegisterMessageProtocol(kServerInfoType, new ServerInfo);
    RegisterMessageProtocol(kPublicKeyType, new PublicKeyMessage);
    RegisterMessageProtocol(kAnnounceSelfType, new AnnounceSelfMessage);
    RegisterMessageProtocol(kRevisionInfoType, new RevisionInfoMessage);
    RegisterMessageProtocol(kAffectedUsersType, new AffectedUsersMessage);
    RegisterMessageProtocol(kTwoFactorType, new VerifyTwoFactorAuthMessage);
}

bool Hub::RegisterMessageProtocol(int type, AbstractMessageProtocol* protocol) {
    if (protocol == nullptr) return false;
    QZCriticalSectionLock guard(m_stateLock);
    m_protocols.emplace(type, protocol);
    m_messageTypes.insert(type);
    return true;
}

AbstractMessageProtocol* Hub::FindMessageProtocol(int type, const ProtocolTest& test) {
    QZCriticalSectionLock guard(m_stateLock);
    const int64_t allowed = m_protocolVersion.ToNumber();
    AbstractMessageProtocol* kept = nullptr;
    int64_t keptVersion = -1;
    const auto [from, to] = m_protocols.equal_range(type);
    for (auto it = from; it != to; ++it) {
        const int64_t version = it->second->GetProtocolVersion().ToNumber();
        if (version > allowed || version <= keptVersion) continue;
        if (test(it->second)) {
            kept = it->second;
            keptVersion = version;
        }
    }
    return kept;
}

void Hub::ForEachDependentMessageProtocol(AbstractMessageProtocol* protocol,
                                          const std::function<void(AbstractMessageProtocol*)>& call) {
    const uint32_t dependencies = protocol->GetInfo().m_dependencyBits;
    for (int type : MessageTypes()) {
        AbstractMessageProtocol* found = FindMessageProtocol(
            type, [dependencies](AbstractMessageProtocol* p) { return (p->GetInfo().m_dataBits & dependencies) != 0; });
        if (found != nullptr) call(found);
    }
}

int Hub::MessageTypeOf(const AbstractMessageProtocol* protocol) {
    QZCriticalSectionLock guard(m_stateLock);
    for (const auto& [type, p] : m_protocols)
        if (p == protocol) return type;
    return 0;
}

std::set<int> Hub::MessageTypes() {
    QZCriticalSectionLock guard(m_stateLock);
    return m_messageTypes;
}

void Hub::SendMessages() { m_messageHandler.SendMessages(); }

// ---- states and server choice

bool Hub::SwitchState(HubState state) {
    const HubState current = m_state.load();
    // After Shutdown nothing changes state any more.
    if (current == ShutDown) return true;
    if (state == current && state != WaitingForServerInfo) return true;
    ServerInfoData server;
    {
        std::lock_guard<std::mutex> guard(m_serverLock);
        server = m_connectedServer;
    }
    if (current == Connected && state <= WaitingForPublicKey) {
        LogInfo(10004762, "Hub::OnServerDown: %s", ServerDescription(server).c_str());
        NotifyObservers("", 0, [&server](HubObserver* o) { o->OnServerDown(server); });
    }
    LogInfo(10004764, "Hub::SwitchState: Transitioning state from %d to %d", static_cast<int>(current),
            static_cast<int>(state));
    m_state = state;
    switch (state) {
        case WaitingForServerInfo:
            m_lastSequenceNumber = 0;
            RequestServerInfo(GetCookie(), "", m_appName, m_appVersion, this);
            break;
        case WaitingForPublicKey:
            RequestPublicKey(GetCookie(), server.m_userData, this);
            break;
        case Connected:
            StartReadingThreadOnce();
            LogInfo(10004761, "Hub::OnServerUp: %s", ServerDescription(server).c_str());
            NotifyObservers("", 0, [&server](HubObserver* o) { o->OnServerUp(server); });
            break;
        default:
            break;
    }
    return true;
}

void Hub::OnServerInfo(int cookie, const std::string& user, std::shared_ptr<const ServerInfoData> info) {
    const HubState state = m_state.load();
    LogInfo(10004752, "Hub::OnServerInfo: %s, username: %s cookie: %d, state: %d", ServerDescription(*info).c_str(),
            user.c_str(), cookie, static_cast<int>(state));
    if (state == ShutDown) return;
    ServerInfoData connected;
    const bool haveServer = GetConnectedServerinfo(connected);
    if (info->m_fromOwnTable && state == Connected && haveServer && info->m_ipAddress == connected.m_ipAddress) {
        ApplyServerInfoSettings(*info);
        RequestPublicKey(GetCookie(), connected.m_userData, this);
        return;
    }
    if (info->m_masterOrSlave != "master") {
        ConnectToServer(*info);
    } else if (state == WaitingForServerInfo) {
        const ServerInfoData copy = *info;
        m_delayedTimer.m_action = [this, copy, user, cookie] { OnDelayedServer(copy, user, cookie, 1); };
        m_delayedTimer.m_timer.Start(1000, false);
    }
    NotifyObservers(user, kServerInfoType, [&](HubObserver* o) { o->OnServerInfo(cookie, user, info); });
}

void Hub::OnDelayedServer(const ServerInfoData& server, const std::string& user, int cookie, int queuedState) {
    LogInfo(10004765,
            "Hub::OnServerInfo: Timer fired, resorting to master server. %s, username: %s cookie: %d, queued-state: "
            "%d, state: %d",
            ServerDescription(server).c_str(), user.c_str(), cookie, queuedState, static_cast<int>(m_state.load()));
    ConnectToServer(server);
}

bool Hub::ConnectToServer(const ServerInfoData& server) {
    m_delayedTimer.m_timer.Stop();
    const HubState state = m_state.load();
    if (state == WaitingForServerInfo) {
        ++m_serverChoice;
        ApplyServerInfoSettings(server);
        SwitchState(WaitingForPublicKey);
        return true;
    }
    ServerInfoData connected;
    {
        std::lock_guard<std::mutex> guard(m_serverLock);
        connected = m_connectedServer;
    }
    LogInfo(10004767,
            "Hub::ConnectToServer: Ignoring server due to incorrect current state. requested-server: %s, "
            "connected-server: %s, state: %d",
            ServerDescription(server).c_str(), ServerDescription(connected).c_str(), static_cast<int>(state));
    return false;
}

void Hub::ApplyServerInfoSettings(const ServerInfoData& server) {
    {
        std::lock_guard<std::mutex> guard(m_serverLock);
        LogInfo(10004766,
                "Hub::ApplyServerInfoSettings: Setting connected server. old-connected-server: %s, "
                "new-connected-server: %s",
                ServerDescription(m_connectedServer).c_str(), ServerDescription(server).c_str());
        m_connectedServer = server;
    }
    ProtocolVersion version;
    version.Parse(server.m_version);
    {
        QZCriticalSectionLock guard(m_stateLock);
        m_protocolVersion = version;
    }
    if (server.m_maxInFlight != 0) m_messageHandler.SetMaxInFlight(server.m_maxInFlight);
    if (server.m_sendDelay != 0) m_messageHandler.SetSendDelay(server.m_sendDelay);
    if (server.m_timeout != 0) m_messageHandler.SetTimeout(server.m_timeout);
}

void Hub::OnPublicKey(int cookie, const std::string& user, std::shared_ptr<const PublicKeyInfo> info) {
    const HubState state = m_state.load();
    LogInfo(10004753, "Hub::OnPublicKeyInfo: %s, username: %s, cookie: %d, state: %d",
            PublicKeyDescription(*info).c_str(), user.c_str(), cookie, static_cast<int>(state));
    // Only the chosen server's key, while it is awaited or as its own refresh.
    if (state != WaitingForPublicKey && state != Connected) return;
    m_encryptor.SetServerPublicKey(info->m_publicKey);
    NotifyObservers(user, kPublicKeyType, [&](HubObserver* o) { o->OnPublicKey(cookie, user, info); });
    SwitchState(Connected);
}

bool Hub::OnTimeout(int cookie, const std::string& user, int sentId, int messageType) {
    const HubState state = m_state.load();
    LogInfo(10004756, "Hub::OnTimeout msgID: %d, cookie: %d, user: %s, messageType: %d, state: %d", sentId, cookie,
            user.c_str(), messageType, static_cast<int>(state));
    if (state == ShutDown) return false;
    bool resend = false;
    NotifyObservers(user, 0, [&](HubObserver* o) {
        if (o->OnTimeout(cookie, user, sentId, messageType)) resend = true;
    });
    // A request that went out before the chosen server was taken (to the server before it, or
    // the search that found it) tells nothing about that server: its time-out leaves the state.
    uint32_t sentUnder = 0;
    const bool earlier = state > WaitingForServerInfo && m_messageHandler.ServerChoiceOf(sentId, &sentUnder) &&
                         sentUnder != m_serverChoice.load();
    if (!earlier && (state != WaitingForPublicKey || messageType == kPublicKeyType)) SwitchState(WaitingForServerInfo);
    if (messageType == kServerInfoType || messageType == kPublicKeyType) return false;
    return resend;
}

void Hub::OnSendMessageError(int, const ParameterListType&, int messageType, int errorCode) {
    // The chosen server cannot give its key: another one may.
    if (errorCode == kNoProtocolForServer && messageType == kPublicKeyType && m_state.load() == WaitingForPublicKey)
        SwitchState(WaitingForServerInfo);
}

void Hub::OnServerUp(ServerInfoData&) {}
void Hub::OnServerDown(ServerInfoData&) {}

void Hub::OnLogin(int cookie, const std::string& user, std::shared_ptr<const LoginInfo> info) {
    LogInfo(10004751, "QZUS login response: %s=%d, %s, %s, username: %s, cookie: %d", info->m_userData.c_str(),
            info->m_resultCode, info->m_message.c_str(), LoginDescription(*info).c_str(), user.c_str(), cookie);
    NotifyObservers(user, kLoginType, [&](HubObserver* o) { o->OnLogin(cookie, user, info); });
}

void Hub::OnTwoFactorInfo(int cookie, const std::string& user, std::shared_ptr<const TwoFactorAuthInfo> info) {
    LogInfo(10004758, "QZUS two-factor info response: %d, %s", info->m_success ? 1 : 0, info->m_message.c_str());
    NotifyObservers(user, kTwoFactorType, [&](HubObserver* o) { o->OnTwoFactorInfo(cookie, user, info); });
}

// ---- subscriptions and revisions

void Hub::AddSubscription(const std::string& user, const std::string& dataName, const ParameterListType& parameters) {
    if (dataName.empty()) return;
    QZCriticalSectionLock guard(m_stateLock);
    Subscription& s = m_subscriptions[user][dataName];
    s.m_date = m_today();
    s.m_parameterList = parameters;
}

std::map<std::string, std::map<std::string, Subscription>> Hub::GetSubscriptions() {
    QZCriticalSectionLock guard(m_stateLock);
    return m_subscriptions;
}

void Hub::RequestAllRevisionInfo() {
    std::map<std::string, std::set<std::string>> names;
    {
        QZCriticalSectionLock guard(m_stateLock);
        for (const auto& [user, byName] : m_subscriptions)
            for (const auto& [name, s] : byName) names[user].insert(name);
    }
    // Queued outside the state lock: queuing takes the handler's lock.
    if (!names.empty()) RequestRevisionInfo(GetCookie(), names, this);
}

void Hub::OnRevisionInfo(int cookie, const std::string& user, std::shared_ptr<const RevisionInfoList> info) {
    std::vector<MessageParam> again;
    {
        QZCriticalSectionLock guard(m_stateLock);
        LogInfo(10004757, "Hub::OnRevisionInfo: %d, user: %s", cookie, user.c_str());
        const int64_t allowed = m_protocolVersion.ToNumber();
        for (const RevisionInfo& entry : *info) {
            AbstractMessageProtocol* protocol = nullptr;
            int type = 0;
            int64_t keptVersion = -1;
            for (const auto& [t, p] : m_protocols) {
                const int64_t version = p->GetProtocolVersion().ToNumber();
                if (version > allowed || version <= keptVersion || p->GetInfo().m_dataName != entry.m_tableName)
                    continue;
                protocol = p;
                type = t;
                keptVersion = version;
            }
            if (protocol == nullptr) continue;
            const auto& states = protocol->GetInfo().m_revisionState;
            const auto known = states.find(entry.m_userLogin);
            bool changed;
            if (known != states.end()) {
                changed = known->second.m_rowCount != entry.m_rowCount ||
                          (entry.m_rowCount != 0 && known->second.m_maxDate != entry.m_maxDate);
            } else {
                changed = entry.m_rowCount != 0;
            }
            if (!changed) continue;
            protocol->ClearCache(entry.m_userLogin);
            MessageParam message;
            message.m_cookie = GetCookie();
            message.m_parameters = m_subscriptions[entry.m_userLogin][entry.m_tableName].m_parameterList;
            message.m_observer = this;
            message.m_messageType = type;
            message.m_flag = true;
            again.push_back(std::move(message));
        }
    }
    for (MessageParam& message : again) m_messageHandler.Enqueue(message);
}

void Hub::OnAffectedUser(const AffectedUserList& users) {
    std::map<std::string, std::set<std::string>> names;
    for (const auto& [user, bits] : users) {
        for (int type : MessageTypes()) {
            AbstractMessageProtocol* protocol = FindMessageProtocol(type, [bits = bits](AbstractMessageProtocol* p) {
                return (p->GetInfo().m_dataBits & static_cast<uint32_t>(bits)) != 0;
            });
            if (protocol == nullptr) continue;
            QZCriticalSectionLock guard(m_stateLock);
            const auto subscribed = m_subscriptions.find(user);
            if (subscribed != m_subscriptions.end() && subscribed->second.count(protocol->GetInfo().m_dataName) != 0)
                names[user].insert(protocol->GetInfo().m_dataName);
        }
        NotifyObservers(user, kAffectedUsersType,
                        [&user = user, bits = bits](HubObserver* o) { o->OnAffectedUser(user, bits); });
    }
    if (!names.empty()) RequestRevisionInfo(GetCookie(), names, this);
}

bool Hub::OnTableUpdate(const std::string& tableName, const qz_datatable_ns::DataTableMsg& message) {
    const ParameterListType empty;
    for (int type : MessageTypes()) {
        AbstractMessageProtocol* protocol = FindMessageProtocol(
            type, [&tableName](AbstractMessageProtocol* p) { return p->GetInfo().m_tableName == tableName; });
        if (protocol != nullptr) protocol->ProcessReply(this, message, 0, &empty, this);
    }
    return true;
}

}  // namespace qz_usersetup
