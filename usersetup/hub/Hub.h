#pragma once
// The client of the user-setup servers: finds and keys a server, sends requests through its
// message handler with the message protocols, and hands every reply to the observers registered
// for the reply's user name and message type.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "coreutils/osabstraction/QZCriticalSection.h"
#include "coreutils/osabstraction/QZDate.h"
#include "coreutils/osabstraction/SysThread.h"
#include "usersetup/FastDataHandler.h"
#include "usersetup/FastSession.h"
#include "usersetup/FastTimerHandler.h"
#include "usersetup/hub/AbstractMessageProtocol.h"
#include "usersetup/hub/HubEncrypt.h"
#include "usersetup/hub/HubObserver.h"
#include "usersetup/hub/ProtocolVersion.h"
#include "usersetup/hub_message_handler/HubMessageHandler.h"

namespace qz_usersetup {

enum HubState : int32_t {
    Uninitialized = 0,
    WaitingForServerInfo = 1,  // a server-info request is out; replies are weighed
    WaitingForPublicKey = 2,   // a server was chosen; its public key is asked for
    Connected = 3,             // the server's key is known; user requests go out
    ShutDown = 4,              // no observer is notified any more
};

class Hub;

// The owner of a hub: told when the hub's message handler has shut down, and handed the queued
// data actions of the handler when the data mode queues them (run at once by default).
class HubOwnerCallback : public qz_handler_ns::BlockingShutdownCallback<Hub> {
public:
    virtual void ExecuteAction(Hub& hub, qz_stream_ns::detail::FastDataHandlerAction& action);
};

struct Subscription {
    // The local date of the last AddSubscription.
    qz_coreutils_ns::QZDate m_date;
    AbstractMessageProtocol::ParameterListType m_parameterList;
};

class Hub : public virtual HubObserver {
public:
    using ParameterListType = AbstractMessageProtocol::ParameterListType;
    using ProtocolTest = std::function<bool(AbstractMessageProtocol*)>;
    using AffectedUserList = std::vector<std::pair<std::string, int>>;

    // The hub's one-shot delayed action: arming a new one replaces the old.
    class DelayedLambdaTimer : public qz_stream_ns::FastTimerHandlerCallback {
    public:
        void OnShutdownComplete(qz_stream_ns::FastTimerHandler& handler) override;
        void OnTimer(qz_stream_ns::FastTimerHandler& handler, qz_stream_ns::FastSessionThreadBase& session) override;
        std::function<void()> m_action;
        qz_stream_ns::FastTimerHandler m_timer;
    };

    Hub();
    // Deletes the protocols; shuts nothing down (Shutdown and its completion come first).
    ~Hub() override;
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    // Registers the common protocols and sends the first server-info request; false when the
    // message handler or the delayed-action timer cannot start.
    bool Initialize(const std::string& appName, const std::string& appVersion,
                    qz_stream_ns::FastSessionThreadBase& session, HubOwnerCallback* owner,
                    qz_stream_ns::FastDataHandler::OnDataType type, bool startSendThread,
                    const std::string& hubName, unsigned maxInFlight, unsigned sendDelay);
    bool Initialize(qz_stream_ns::FastSessionThreadBase& session, HubOwnerCallback* owner,
                    qz_stream_ns::FastDataHandler::OnDataType type, bool startSendThread,
                    const std::string& hubName, unsigned maxInFlight, unsigned sendDelay);
    // Nothing changes state afterwards; the owner hears OnShutdownComplete when the handler
    // has stopped, and only then may the hub be destroyed. Called from a thread other than
    // the fast session's.
    void Shutdown(HubOwnerCallback* owner);

    HubState GetState() const { return m_state.load(); }
    // From WaitingForPublicKey on: the chosen server, true.
    bool GetConnectedServerinfo(ServerInfoData& out) const;
    // Back to discovery; with the flag, then all revision information.
    void Reconnect(bool requestRevisions);
    // Accepts the first number and any that differs from the last accepted one by exactly 1.
    bool CheckSequenceNumber(int number);
    int GetCookie() { return ++m_cookieCounter; }
    // How many times a server has been taken. A request stamped with an earlier count (the
    // message handler keeps it) went out before the chosen server was taken: to the server
    // before it, or to the search that found it.
    uint32_t ServerChoice() const { return m_serverChoice.load(); }
    const HubEncrypt* GetEncryptor() const { return &m_encryptor; }
    const std::string& GetHubName() const { return m_hubName; }
    HubOwnerCallback* GetOwnerCallback() const { return m_ownerCallback; }

    // Observers: the empty user name stands for every user, message type 0 for every type.
    void AddObserver(HubObserver& observer, const std::string& user, const std::set<int>& types);
    void AddObserver(HubObserver& observer, const std::string& user, int type);
    void AddObserver(HubObserver& observer, const std::set<int>& types);
    void AddObserver(HubObserver& observer, int type);
    unsigned RemoveObserver(HubObserver& observer);
    bool ObserverExists(HubObserver& observer, const std::string& user, int type);
    // Calls the function on each matching observer once, after the observer lock is released.
    void NotifyObservers(const std::string& user, AbstractMessageProtocol* protocol,
                         const std::function<void(HubObserver*)>& call);

    void RequestLogin(int cookie, const std::string& user, const std::string& password, const std::string& application,
                      const std::string& clientVersion, const std::string& token, HubObserver* observer,
                      bool forceLogoff, bool realLogin);
    void RequestTwoFactorAuth(int cookie, const std::string& user, const std::string& authCode,
                              const std::string& randomChars, bool realRequest, HubObserver* observer);
    void RequestServerInfo(int cookie, const std::string& user, const std::string& application,
                           const std::string& version, HubObserver* observer);
    void RequestServerInfo(int cookie, const std::string& user, HubObserver* observer);
    void RequestPublicKey(int cookie, const std::string& user, HubObserver* observer);
    void RequestRevisionInfo(int cookie, const std::map<std::string, std::set<std::string>>& names,
                             HubObserver* observer);
    void AnnounceSelf(const std::string& user, const std::string& version, int productId, uint16_t languageId);
    void AnnounceSelf(int gatewayId, const std::string& version, int productId, uint16_t languageId);

    // Among the protocols of the type that the chosen server's version allows, the one of the
    // highest version the test accepts (the first registered among equals).
    AbstractMessageProtocol* FindMessageProtocol(int type, const ProtocolTest& test);
    void ForEachDependentMessageProtocol(AbstractMessageProtocol* protocol,
                                         const std::function<void(AbstractMessageProtocol*)>& call);
    // The message type a protocol is registered under (0 when it is not).
    int MessageTypeOf(const AbstractMessageProtocol* protocol);
    std::set<int> MessageTypes();

    // The send loop on the calling thread, when Initialize started none; returns after Shutdown.
    void SendMessages();

    // Subscriptions: remembered requests, refreshed when the server reports changed data.
    void AddSubscription(const std::string& user, const std::string& dataName, const ParameterListType& parameters);
    std::map<std::string, std::map<std::string, Subscription>> GetSubscriptions();
    bool OnTableUpdate(const std::string& tableName, const qz_datatable_ns::DataTableMsg& message);
    virtual void OnAffectedUser(const AffectedUserList& users);
    using HubObserver::OnAffectedUser;

    void OnLogin(int cookie, const std::string& user, std::shared_ptr<const LoginInfo> info) override;
    void OnTwoFactorInfo(int cookie, const std::string& user, std::shared_ptr<const TwoFactorAuthInfo> info) override;
    void OnServerInfo(int cookie, const std::string& user, std::shared_ptr<const ServerInfoData> info) override;
    void OnPublicKey(int cookie, const std::string& user, std::shared_ptr<const PublicKeyInfo> info) override;
    bool OnTimeout(int cookie, const std::string& user, int sentId, int messageType) override;
    using HubObserver::OnTimeout;
    // A chosen server without a public-key protocol sends the hub back to discovery.
    void OnSendMessageError(int cookie, const ParameterListType& parameters, int messageType,
                            int errorCode) override;
    void OnServerUp(ServerInfoData& server) override;
    void OnServerDown(ServerInfoData& server) override;
    void OnRevisionInfo(int cookie, const std::string& user, std::shared_ptr<const RevisionInfoList> info) override;

    // The state machine; true. Re-entering WaitingForServerInfo repeats its entry action.
    bool SwitchState(HubState state);
    void RequestAllRevisionInfo();

    // The local date subscriptions are stamped with (settable for tests).
    void SetDateSource(std::function<qz_coreutils_ns::QZDate()> today) { m_today = std::move(today); }

    // The disk cache below the data-file folder, "hubdata/<hub name>/": the data of every
    // caching protocol and the subscription table, each file under a named mutex shared by
    // the processes of the host. Both answer false when a folder cannot be made or the hub
    // name cannot name a folder; a damaged file is logged and treated as absent. Reading
    // replaces the subscription table with the file's, then asks for all revision information.
    bool WriteCachedDataToDisk();
    bool ReadCachedDataFromDisk();

protected:
    bool RegisterMessageProtocol(int type, AbstractMessageProtocol* protocol);
    void NotifyObservers(const std::string& user, int type, const std::function<void(HubObserver*)>& call);
    void EnqueueMessage(int cookie, int type, ParameterListType parameters, HubObserver* observer, bool flag);

    HubMessageHandler& GetMessageHandler() { return m_messageHandler; }
    qz_coreutils_ns::QZCriticalSection& GetCriticalSection() { return m_stateLock; }
    void RegisterCommonMessageProtocols();
    bool ConnectToServer(const ServerInfoData& server);
    // For derived hubs that drive the state by hand (tests).
    void SetState(HubState state) { m_state = state; }
    void SetHubName(const std::string& name) { m_hubName = name; }

private:
    void EnqueueMessage(MessageParam message);
    void ApplyServerInfoSettings(const ServerInfoData& server);
    bool MessageTypeMatched(int type, AbstractMessageProtocol* protocol);
    void Notify(const std::function<bool(const std::string&, int)>& matches,
                const std::function<void(HubObserver*)>& call);
    void OnDelayedServer(const ServerInfoData& server, const std::string& user, int cookie, int queuedState);
    // "HubDataReadingThread", the first time any hub of the process is connected.
    void StartReadingThreadOnce();
    static int ReadingThread(void* self);
    void JoinReadingThread();
    // The caching protocols of the registered types, with their type, ascending.
    std::vector<AbstractMessageProtocol*> CachingProtocols();

    std::map<std::string, std::map<int, std::set<HubObserver*>>> m_observers;
    std::atomic<HubState> m_state{Uninitialized};
    qz_stream_ns::FastSessionThreadBase m_session;
    std::multimap<int, AbstractMessageProtocol*> m_protocols;
    std::set<int> m_messageTypes;
    HubMessageHandler m_messageHandler;
    std::map<std::string, std::map<std::string, Subscription>> m_subscriptions;
    HubEncrypt m_encryptor;
    std::atomic<int> m_cookieCounter{0};
    std::atomic<uint32_t> m_serverChoice{0};
    ProtocolVersion m_protocolVersion;
    ServerInfoData m_connectedServer;
    DelayedLambdaTimer m_delayedTimer;
    std::atomic<int> m_lastSequenceNumber{0};
    HubOwnerCallback* m_ownerCallback = nullptr;
    qz_coreutils_ns::SysThreadContext m_readingThread;
    std::atomic<bool> m_readingThreadStarted{false};
    std::string m_hubName;
    std::string m_appName;
    std::string m_appVersion;
    std::function<qz_coreutils_ns::QZDate()> m_today;
    qz_coreutils_ns::QZCriticalSection m_stateLock;
    qz_coreutils_ns::QZCriticalSection m_observerLock;
    // m_connectedServer is written by the fast session's thread and read by the send thread.
    mutable std::mutex m_serverLock;
};

}  // namespace qz_usersetup
