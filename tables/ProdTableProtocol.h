#pragma once
// The product-table transfer protocol: a table moves between peers as a transaction of Reply
// envelopes, tick tables first, then the products in chunks of at most 50 rows of one product
// type, each chunk asked for by the receiver; a Palv server's broadcast is taken in without
// requests. Everything runs on the store's session, whose event loop is the listener thread's.
#include <atomic>
#include <cstdint>
#include <list>
#include <string>

#include "core/BlindCarrier.h"
#include "core/Header.h"
#include "core/ProdID.h"
#include "coreutils/osabstraction/QZCriticalSection.h"
#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/api/DOVmSession.h"
#include "messaging/message/Subject.h"
#include "stream/Streamable.h"
#include "tables/ProdTableStore.h"

namespace qz_core_ns {

// Rows of one QZ_PRODTBL_REPLY.
inline constexpr uint32_t kPTChunkRows = 50;
// How long a transaction may go without progress.
inline constexpr uint32_t kPTTransactionTimeoutMs = 30000;
// The update timer's interval.
inline constexpr int32_t kPTUpdateTimerMs = 2000;
// The subject of the local Palv server.
inline constexpr const char* kPTServerToPalvServer = "_LOCAL.DODOD.Server2PalvSrvr";
// The request kinds in trnNumber.
inline constexpr int32_t kPTChangedAndStale = 1;
inline constexpr int32_t kPTQueuedOnly = 4;
// The time-out mode of PTBeginTransaction that starts the time-out.
inline constexpr int32_t kPTStartTimeout = 2;

// A listener of the store.
//   kind 1: a subject given to PTAddProdTableInbox; requests and the start of broadcasts;
//   kind 2: the store's own inbox, the reply address of everything the store sends;
//   kind 3: a subject like kind 1 that takes only replies.
class PTInbox : public qz_stream_ns::SelfDeletingDOVmCallback {
public:
    // Listens on the subject (kinds 1 and 3) or on a fresh inbox (kind 2); throws the
    // messaging layer's exception when it cannot.
    PTInbox(qz_stream_ns::DOVmSession& session, int32_t kind, const char* subject);
    ~PTInbox() override;

    void HandleData(qz_stream_ns::DOVmSession& session, const qz_stream_ns::DOVmSubject& subject,
                    qz_stream_ns::DOVmSender* reply, qz_stream_ns::Streamable* object,
                    const qz_stream_ns::DOVmListenerHandle& handle) override;
    void OnData(qz_stream_ns::DOVmSession& session, qz_stream_ns::DOVmSender* reply, qz_stream_ns::Streamable* record);

    int32_t Kind() const { return m_iKind; }
    // The subject it listens on.
    const qz_stream_ns::DOVmSubject& GetSubject() const { return m_subject; }

private:
    qz_stream_ns::DOVmListenerHandle m_listener;
    qz_stream_ns::DOVmSubject m_subject;
    int32_t m_iKind;
};

// Told of pending update requests of the update timer.
class PTUpdateObserver {
public:
    virtual ~PTUpdateObserver();
    virtual void Started(int32_t exchange, const std::string& subject, int32_t requestId) = 0;
    virtual void TimedOut(int32_t exchange, const std::string& subject) = 0;
};

// Sends queued update requests when their table is free: every 2000 ms while requests wait.
class PTUpdateProdTableTimer : public qz_stream_ns::DOVmTimerCallback {
public:
    // Made on the session, neither repeating nor started.
    explicit PTUpdateProdTableTimer(qz_stream_ns::DOVmSession& session);
    ~PTUpdateProdTableTimer() override;

    void HandleTimer(qz_stream_ns::DOVmSession& session, qz_stream_ns::DOVmTimerHandle& handle) override;
    void OnTimer();
    // Appends a request (the deadline in seconds since 1970) and starts the timer.
    void AddPendingUpdate(int32_t exchange, const std::string& subject, PTUpdateObserver* observer, int64_t deadline);
    // Without the timer's lock: the advisory handler asks under the receiver's listener lock,
    // which the store's listeners take under the product-table lock that a tick takes under
    // the timer's lock.
    size_t PendingCount() const { return m_pendingCount.load(); }

private:
    struct PendingUpdate {
        int32_t exchange = 0;
        std::string subject;
        PTUpdateObserver* observer = nullptr;
        int64_t deadline = 0;
    };
    // Arms the timer once more.
    void Rearm();

    qz_coreutils_ns::QZCriticalSection m_lock{3000};
    std::list<PendingUpdate> m_pending;
    std::atomic<size_t> m_pendingCount{0};  // the list's size, set under the lock
};

// Renews an idle update timer when the daemon is back.
class PTUpdateAdvisoryHandler : public qz_stream_ns::DOVmAdvisoryCallback {
public:
    explicit PTUpdateAdvisoryHandler(const qz_stream_ns::DOVmSession& session)
        : qz_stream_ns::DOVmAdvisoryCallback(session) {}
    void OnDaemonConnected() override;
};

// ---- serving a table ----

// The table's tick tables to the destination: BEGIN, one REPLY each, END. 1 sent, 0 without
// the store's inbox or the exchange's table.
int32_t PTHandleTickTableRequest(const Header& request, qz_stream_ns::DOVmSession& session,
                                 const qz_stream_ns::DOVmSubject& destination);
// One step of a transfer: without a last product the tick tables, BEGIN and the first chunk;
// with one the chunk after it; at the end END with the update counter. 1 one step sent, 0
// without the store's inbox or the exchange's table.
int32_t PTHandleProdTableRequest(const Header& request, qz_stream_ns::DOVmSession& session,
                                 const qz_stream_ns::DOVmSubject& destination, const ProdID* last);
// Asks for the next chunk (REQNEXT after the product) or the first one (REQUEST). 1, 0 without
// the store's session or inbox.
int32_t _LoadNextProdTableChunk(const ProdID* last, const qz_stream_ns::DOVmSubject& destination, const Header& header);
// QZ_PRODTBL_FAILED with the reason in requestId; logged first when asked. 1 sent, 0 not.
int32_t _RejectRequest(const Header& request, int32_t reason, const qz_stream_ns::DOVmSubject& destination, bool log);
// The rate-limited rejection texts.
void PTLogRejection(const Header& header, int32_t reason);

// ---- transactions ----

// Begins a transaction on the table with the peer it runs with: the reply subject its messages
// come from (empty when the peer's first answer names it) and whether the header's requestId is
// the one those messages carry. Returns the new request id.
int32_t PTBeginTransaction(int32_t state, ProdTable& table, const Header& header, PTTransactionHandler handler,
                           int32_t timeoutMode, const std::string& peerSubject = std::string(),
                           bool peerRequestIdKnown = false);
int32_t PTRestartTransactionTimeout(ProdTable* table);
// 1 when queued products remain for a further update.
int32_t PTEndTransaction(ProdTable& table, bool keepTimeout);
// The request time-out of a transaction.
void PTDownloadTimeoutCallback(int32_t code, int32_t requestId, int32_t exchange, const char* text, int32_t userValue);

// ---- taking a table in ----

int32_t PTApplyTickTable(Reply& record);
int32_t PTApplyProductChunk(Reply& record);

// ---- updating a Palv server ----

// Asks the destination to take the table's changed and stale (1) or queued (4) products; the
// request id of the begun transaction, or 0.
int32_t _UpdateProdTable(int32_t exchange, const qz_stream_ns::DOVmSubject& destination, int32_t requestKind);
// Queues the listed products and sends an update of kind 4; 0 for an unknown exchange.
int32_t PTPublishQueuedProducts(int32_t exchange, const qz_stream_ns::DOVmSubject& destination,
                                const std::list<ProdID>& products);

// Publishes a Reply on the subject (a final "." gets the record's exchange id); a WRITE goes
// with the store's inbox as reply address. 1, or 0 without the store's inbox.
int32_t PTBroadcast(qz_stream_ns::Streamable& record, qz_stream_ns::DOVmSession& session, const char* subject);

// The store's inbox subject; empty when not attached.
qz_stream_ns::DOVmSubject PTGetInboxSubject();
// The running transaction's handler of the exchange, or null.
PTTransactionHandler PTGetTransactionHandler(int32_t exchange);
// The rejection counter.
int32_t PTGetRejectionCount();
// The update timer, or null when not attached (for callers under the lock).
PTUpdateProdTableTimer* PTGetUpdateTimer();

}  // namespace qz_core_ns
