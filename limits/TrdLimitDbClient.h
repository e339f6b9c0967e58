#pragma once
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/BlindCarrier.h"
#include "core/Header.h"
#include "limits/TraderLimitStore.h"
#include "limits/TrdLimitRecords.h"
#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmSession.h"
#include "messaging/api/DOVmTimerCallbackBase.h"
#include "messaging/sys/RateLimitedLog.h"

// The trader-limit database client: loads the limits of traders through the server, keeps them
// in the trader-limit store, follows their broadcasts and publishes the traders the host
// application has changed. Everything runs on the event loop of the primary session.
namespace qz_deprecated_core_ns {

// Told of completed steps: (transaction code, request id, -1, record or null, observer value).
using LimitObserver = void (*)(int32_t trnCode, int32_t requestId, int32_t unused, const void* record,
                               void* observerValue);

// One load: a trader name of at most 27 characters, its exchange and the Palv server to ask
// (0: the server chooses). Entries are equal when their names are.
struct LimitLoadEntry {
    std::string name;
    int32_t exchange = 0;
    uint32_t server = 0;
};

enum ClientStateValue : int {
    kClientIdle = 0,
    kClientAllTradersLoad = 1,
    kClientPublishing = 2,
    kClientFinishPublishing = 3,
    kClientLoginPending = 4,
};

// What the host application gives the client.
struct TrdLimitClientSettings {
    qz_stream_ns::DOVmSession* primarySession = nullptr;  // requests, limit records, republishing
    qz_stream_ns::DOVmSession* publishSession = nullptr;  // start, start-of-day and validation framing
    qz_stream_ns::DOVmSubject clientInbox;                // reply address of every request
    std::string limitRequestSubject;                      // the per-trader requests of an all-traders load
    std::string loginMember, loginGroup, loginTrader;     // LoginIdentity: 11, 3, 11 characters
    bool loginAccepted = false;
    bool followFromLimits = false;
    bool followFromUpdates = false;
    int32_t originatorNumber = 0;
    std::string republishSubject;  // at most 127 characters; empty: off
    bool auditSwitch = true;
    int32_t loadTimeoutMs = 30000;  // a load without its END is retried after this
    int32_t traderPauseMs = 25;     // between two traders' sequences: at most 40 a second
};

class TrdLimitDbClient;

// The time-out of the load in progress.
class RequestTimeoutCallback : public qz_stream_ns::DOVmTimerCallback {
public:
    RequestTimeoutCallback(TrdLimitDbClient& client, qz_stream_ns::DOVmSession& session, int32_t intervalMs);
    void HandleTimer(qz_stream_ns::DOVmSession& session, qz_stream_ns::DOVmTimerHandle& handle) override;

private:
    TrdLimitDbClient& m_client;
};

// The listener the host subscribes to the subjects on which the answers and broadcasts reach it.
class LSTrdLimitDBCallback : public qz_stream_ns::NonSelfDeletingDOVmCallback {
public:
    LSTrdLimitDBCallback();
    explicit LSTrdLimitDBCallback(TrdLimitDbClient& client);
    ~LSTrdLimitDBCallback() override;
    void HandleData(qz_stream_ns::DOVmSession& session, const qz_stream_ns::DOVmSubject& subject,
                    qz_stream_ns::DOVmSender* reply, qz_stream_ns::Streamable* record,
                    const qz_stream_ns::DOVmListenerHandle& handle) override;

private:
    TrdLimitDbClient& m_client;
};

class TrdLimitDbClient {
public:
    explicit TrdLimitDbClient(TraderLimitStore& store);
    ~TrdLimitDbClient();
    TrdLimitDbClient(const TrdLimitDbClient&) = delete;
    TrdLimitDbClient& operator=(const TrdLimitDbClient&) = delete;
    // The client of the process, on the store of the process.
    static TrdLimitDbClient& Instance();

    TrdLimitClientSettings& Settings() { return m_settings; }
    TraderLimitStore& Store() { return m_store; }
    int GetClientState() const { return m_state; }
    void SetClientState(int state) { m_state = state; }
    void AddObserver(LimitObserver observer, void* value);
    void AddOwnTrader(const std::string& name);
    // Closes the client's timers; the host calls it before it stops the primary session.
    void Shutdown();

    // ---- Loading
    // One received record (the listener's whole handling, under the store lock).
    void HandleRecord(qz_stream_ns::Streamable* record);
    int QueueLimitLoad(const std::string& name, int32_t exchange, uint32_t server, bool keepOwnList);
    bool StartNextLimitLoad();
    bool LimitLoadSucceeded();
    void LoadTimedOut();
    void HandleLimitsUpdated(qz_core_ns::Reply& reply);
    bool RequestTrader(int mode);
    // Login ids all three or none (null).
    int HandleAllTradersList(qz_core_ns::Reply& reply, const char* loginMember, const char* loginGroup,
                             const char* loginTrader);
    void NotifyObservers(int32_t trnCode, int32_t requestId, int32_t unused, const void* record);
    bool IsFollowedTrader(const std::string& key) const;

    std::vector<std::string> QueuedLoads() const;
    std::vector<std::string> FollowedTraders() const;

    // ---- Publishing
    bool PublishNextTrader(int mode);
    bool PublishTrader(const std::string& member, const std::string& group, const std::string& trader);
    int SendTraderLimits(const LCTraderLimit& record, qz_stream_ns::DOVmSession& session, const std::string& subject);
    int SendExchTraders(const LCTraderLimit& header, qz_stream_ns::DOVmSession& session, const std::string& subject);
    int SendProductLimits(const LCTraderLimit& header, qz_stream_ns::DOVmSession& session,
                          const std::string& subject);
    int PublishSodPositions(qz_stream_ns::DOVmSession& session, const std::string& subject, in_addr address,
                            const std::string& key);
    int SendTrdLimitStart(qz_stream_ns::DOVmSession& session, const std::string& subject);
    bool SendAllSodPosBegin(qz_stream_ns::DOVmSession& session);
    bool FinishPublishing();

    // Runs a trader's sequence once the pause after the previous one has passed; meanwhile the
    // event loop serves other messages.
    void RunPaced(std::function<void()> sequence);
    void RunDueSequences();

private:
    class PaceTimer;
    using Clock = std::chrono::steady_clock;

    bool AcceptBeginOrEnd(const TrdLimitHeader& record, const std::string& key, const char* what,
                          const char* keyLabel);
    void HandleTraderBegin(TraderLimit& record);
    void HandleTraderEnd(LCTraderLimit& record);
    void HandleDelete(qz_core_ns::Request& request);
    void HandleLoginAnswer(qz_core_ns::Reply& reply, bool accepted);
    template <class List, class Apply>
    void HandleList(List& list, bool end, const char* dropText, Apply apply);
    void AppendLoad(const LimitLoadEntry& entry);
    bool IsKnownServer(in_addr address) const;
    void DropStatement(const std::string& text);
    std::string CurrentLoad() const;

    TraderLimitStore& m_store;
    TrdLimitClientSettings m_settings;
    int m_state = kClientIdle;
    std::deque<LimitLoadEntry> m_loadQueue;
    std::vector<LimitLoadEntry> m_ownTraders;
    std::vector<LimitLoadEntry> m_followedTraders;
    RequestTimeoutCallback* m_loadTimer = nullptr;
    std::unique_ptr<std::map<uint32_t, std::string>> m_senderTraderMap;
    std::vector<std::pair<LimitObserver, void*>> m_observers;
    int m_requestCursor = 0;
    int m_publishCursor = 0;
    std::string m_requestedTrader;  // the last trader asked for by RequestTrader
    // Palv servers that answered a load of this client: only their deletions and unsolicited
    // broadcasts are taken.
    std::set<uint32_t> m_answeringServers;
    qzm::sys::RateLimitedLog m_dropLimiter;
    std::deque<std::function<void()>> m_pacedSequences;
    Clock::time_point m_nextSequenceAt{};
    PaceTimer* m_paceTimer = nullptr;
    std::unique_ptr<qz_core_ns::Reply> m_allSodPosBegin;
    std::string m_sodSubject;
    std::unique_ptr<qz_core_ns::Reply> m_allSodPosEnd;
};

// "." at the end of a subject is completed with "0".
std::string CompleteSubject(const std::string& subject);

}  // namespace qz_deprecated_core_ns
