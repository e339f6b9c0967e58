// The product-table transfer protocol: the store's inboxes and their message handler, serving
// and taking in a table, the transactions with their peers and time-outs, the update
// transaction towards a Palv server with its timer, and the broadcasts.
#include "tables/ProdTableProtocol.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>
#include <string>

#include "config/agile/ExchangeIdTable.h"
#include "core/CatalogueReplies.h"
#include "core/SAR_Arrays.h"
#include "core/TransactionCodes.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "messaging/QZMException.h"
#include "messaging/api/QZMTimer.h"
#include "stream/SAR_Array.h"
#include "tables/ProdTableFile.h"
#include "tables/ProdTableLoad.h"
#include "tables/ProdTableRecords.h"
#include "tables/ProdTableServerHooks.h"
#include "tables/ProdTableStoreState.h"
#include "tables/TableFields.h"

namespace qz_core_ns {

using qz_coreutils_ns::QZCriticalSectionLock;
using qz_log::QZLogger;
using qz_stream_ns::DOVmSession;
using qz_stream_ns::DOVmSubject;
using qz_stream_ns::Streamable;
using tables_detail::DottedAddress;
using tables_detail::Format;

namespace {

constexpr uint16_t kReplyClassCode = 13;
constexpr int32_t kFieldMaskOwnBit = 0x8000;
constexpr int32_t kRejectionsLogged = 9;
constexpr int32_t kUpdateRejectionsLogged = 10;
constexpr int32_t kRejectionLimit = 500000;
constexpr size_t kRejectionTextLength = 127;
constexpr uint32_t kCounterTextSize = 256;
constexpr const char* kSkippedText =
    "Skipped logging 500,000 errors. Please update all palvoren clients to 7.9.8.10 or 7.17.20.20 or above to "
    "prevent this from happening.";

qz_log::QZLogger* Core() { return qz_log::GetCoreLogger(); }

detail::ProdTableStoreState& State() { return detail::PTState(); }

const char* ExchangeName(int32_t exchange) {
    const char* name = ExchangeIdTable::GetName(exchange);
    return name != nullptr ? name : "";
}

uint32_t LocalAddress() { return *qz_coreutils_ns::GetCachedLocalIPAddress(false); }

bool IsBegin(int32_t code) { return code == QZ_TICKTBL_BEGIN || code == QZ_PRODTBL_BEGIN; }

// Requests that start something of their own rather than belong to a running transaction.
bool StartsRequest(int32_t code) {
    return code == QZ_PRODTBL_UPDREQ || code == QZ_PRODTBL_LOADREQ || code == QZ_PRODTBL_LOADREQ_FTP ||
           code == QZ_PRODTBL_LOADREQ_FTP_BINARY;
}

// Whether the inbox's kind takes the message in the table's state.
bool KindAccepts(int32_t kind, int32_t state, int32_t code) {
    switch (kind) {
        case 2:
            return state == PT_LOAD_TABLE_PT || state == PT_UPDATE_TABLE_PT || state == PT_TABLE_SERVER;
        case 1:
            return state == PT_UPDATE_TABLE_BC || code == QZ_PRODTBL_UPDREQ || code == QZ_PRODTBL_LOADREQ ||
                   code == QZ_PRODTBL_UPDATED;
        case 3:
            return state == PT_UPDATE_TABLE_BC || code == QZ_PRODTBL_REPLY || code == QZ_TICKTBL_REPLY;
        default:
            return false;
    }
}

// A running transaction takes its messages only from its peer: the reply subject it runs with
// and, once known, the requestId its messages carry (a QZ_PRODTBL_FAILED carries a reason
// there instead). A transaction this store began with a request learns its peer from the first
// answer, QZ_PRODTBL_LOADACC or QZ_PRODTBL_UPDACC; a QZ_PRODTBL_FAILED before it is taken as
// the refusal of the request.
bool FromTransactionPeer(ProdTable& table, int32_t code, const Header& header, const std::string& replyText) {
    if (table.m_iTransactionState == PT_INITIAL_STATE || StartsRequest(code)) return true;
    if (!table.m_bPeerKnown) {
        if (code == QZ_PRODTBL_FAILED) return true;
        if ((code != QZ_PRODTBL_LOADACC && code != QZ_PRODTBL_UPDACC) || replyText.empty()) return false;
        table.m_transactionPeer = replyText;
        table.m_bPeerKnown = true;
        table.m_iPeerRequestId = header.requestId();
        table.m_bPeerRequestIdKnown = true;
        return true;
    }
    if (replyText != table.m_transactionPeer) return false;
    return code == QZ_PRODTBL_FAILED || !table.m_bPeerRequestIdKnown || header.requestId() == table.m_iPeerRequestId;
}

// A chunk whose row count is outside 1..50 or beyond its array.
bool IsBadChunk(const Reply& record) {
    const auto* rows = dynamic_cast<const SAR_ProdTblReply*>(record.Payload());
    const int32_t n = record.header.nElements();
    return rows == nullptr || n < 1 || n > static_cast<int32_t>(kPTChunkRows) || static_cast<uint32_t>(n) > rows->Size();
}

void LogTransactionCompleted(const ProdTable& table) {
    QZLogger::Log(Core(), qz_log::kSeverityInfo, 10001160, "%s Product Table transaction with %s completed",
                  ExchangeName(table.m_iExchange),
                  DottedAddress(static_cast<uint32_t>(table.m_transactionHeader.nElements())).c_str());
}

// A client download settled by the table's accept.
void SettleDownloadOnAccept(const ProdTable& table) {
    auto& pending = State().m_pendingDownload;
    if (!pending) return;
    if (pending->requestId == table.m_iTransactionRequestId) {
        pending.reset();
        return;
    }
    QZLogger::Log(Core(), qz_log::kSeverityWarning, 10001161,
                  "Unexpected client product table accept message. Exchange expected:%d ReqID expected: %d Exchange "
                  "completed: %d ReqID completed: %d",
                  pending->exchange, pending->requestId, table.m_iExchange, table.m_iTransactionRequestId);
}

void LogSkippedRejections() {
    QZLogger::Log(Core(), qz_log::kSeverityInfo, 10001170, "%s [%d]", kSkippedText, 0);
    State().m_iRejections = 0;
}

// The handler of the exchange's running transaction: called without the lock.
std::optional<int32_t> RunHandler(QZCriticalSectionLock& guard, int32_t exchange, PTEventInfo& info) {
    auto found = State().m_handlers.find(exchange);
    if (found == State().m_handlers.end() || found->second == nullptr) return std::nullopt;
    PTTransactionHandler handler = found->second;
    const uint32_t entries = guard.EntryCount();
    guard.LeaveAll();
    const int32_t result = handler(&info);
    for (uint32_t i = 0; i < entries; ++i) guard.Lock();
    return result;
}

void AddTimeout(ProdTable& table) {
    detail::ProdTableStoreState& state = State();
    if (!state.m_pSession) return;
    PTAddRequestTimeout(*state.m_pSession, table.m_transactionHeader, QZ_REQUEST_TIMEOUT, kPTTransactionTimeoutMs,
                        &PTDownloadTimeoutCallback, state.m_iMainUserValue);
}

}  // namespace

// ---- PTInbox ----

PTInbox::PTInbox(DOVmSession& session, int32_t kind, const char* subject) : m_iKind(kind) {
    m_listener = kind == 2 ? session.CreateInbox(this) : session.CreateListener(subject, this);
    m_subject = m_listener.subject;
}

PTInbox::~PTInbox() = default;

void PTInbox::HandleData(DOVmSession& session, const DOVmSubject&, qz_stream_ns::DOVmSender* reply, Streamable* object,
                         const qz_stream_ns::DOVmListenerHandle&) {
    OnData(session, reply, object);
}

void PTInbox::OnData(DOVmSession& session, qz_stream_ns::DOVmSender* reply, Streamable* record) {
    const DOVmSubject replySubject = reply != nullptr ? DOVmSubject(reply->GetSubject()) : DOVmSubject();
    const std::string replyText = reply != nullptr ? replySubject.GetText() : std::string();
    // What this store sent on a subject it also listens on.
    if (reply != nullptr && replyText == m_subject.GetText()) return;
    if (record == nullptr || record->GetVerClsId().GetClassCode() != kReplyClassCode) return;
    auto* message = dynamic_cast<Reply*>(record);
    if (message == nullptr) return;
    Header& header = message->header;
    const int32_t code = header.trnCode();
    if (code == QZ_EXCHANGE_STATUS) return;
    const int32_t exchange = header.exchange();

    PTEventInfo info;
    bool handlerAtStart = false;
    bool queuedRemain = false;
    bool processNext = false;
    PTEventCallback observer = nullptr;
    int32_t observerValue = 0;
    {
        QZCriticalSectionLock guard(PTLock());
        detail::ProdTableStoreState& state = State();
        if (!state.m_pSession) return;
        handlerAtStart = state.m_handlers.count(exchange) != 0;
        const bool creates = IsBegin(code) || code == QZ_PRODTBL_UPDATED;
        ProdTable* table = PTFindTable(exchange, !creates);
        if (table == nullptr) return;

        if (m_iKind == 1 && table->m_iTransactionState == PT_INITIAL_STATE && table->m_iLoaded != 0 && IsBegin(code)) {
            if (PTIsLivePalvServer(exchange, replyText)) {
                PTBeginTransaction(PT_UPDATE_TABLE_BC, *table, header, nullptr, kPTStartTimeout, replyText, true);
            } else {
                QZLogger::Log(Core(), qz_log::kSeverityWarning, 0,
                              "Ignoring the %s product table broadcast from \"%s\": it is no live Palv server of the "
                              "exchange",
                              ExchangeName(exchange), replyText.c_str());
                return;
            }
        }
        if (!KindAccepts(m_iKind, table->m_iTransactionState, code)) return;
        if (!FromTransactionPeer(*table, code, header, replyText)) {
            QZLogger::Log(Core(), qz_log::kSeverityWarning, 0,
                          "Dropped product table message %d of exchange %d from \"%s\" [%d]: the %s transaction runs "
                          "with \"%s\" [%d]",
                          code, exchange, replyText.c_str(), header.requestId(),
                          PTStateText(table->m_iTransactionState).c_str(), table->m_transactionPeer.c_str(),
                          table->m_iPeerRequestId);
            return;
        }
        if (code == QZ_PRODTBL_REPLY && IsBadChunk(*message)) {
            QZLogger::Log(Core(), qz_log::kSeverityWarning, 0,
                          "Dropped product table chunk of exchange %d from \"%s\": %d rows announced", exchange,
                          replyText.c_str(), header.nElements());
            return;
        }

        if (IsBegin(code) && ((header.connectionId() & kFieldMaskOwnBit) != 0 ||
                              (table->m_iFieldMask & kFieldMaskOwnBit) == 0)) {
            table->m_iFieldMask = header.connectionId();
        }
        header.connectionId() = table->m_iFieldMask;

        info.m_pRecord = message;
        info.m_iState = table->m_iTransactionState;
        info.m_replySubject = replySubject;
        int32_t preValue = 0;
        if (PTEventCallback pre = PTGetPreDispatchObserver(&preValue)) pre(code, header.requestId(), exchange, &info, preValue);

        // A handler runs without the lock; the table is looked up again after it.
        auto handlerFirst = [&]() -> bool {
            const bool ran = RunHandler(guard, exchange, info).has_value();
            table = PTFindTable(exchange, true);
            return ran;
        };
        switch (code) {
            case QZ_TICKTBL_BEGIN:
                if (!handlerFirst()) PTMarkTickTables(exchange);
                break;
            case QZ_TICKTBL_REPLY:
                if (!handlerFirst()) PTApplyTickTable(*message);
                if (header.requestId() != -1) PTRestartTransactionTimeout(table);
                break;
            case QZ_TICKTBL_END:
                if (!handlerFirst()) PTSweepTickTables(exchange);
                break;
            case QZ_PRODTBL_REQUEST:
                PTHandleProdTableRequest(header, session, replySubject, nullptr);
                PTRestartTransactionTimeout(table);
                break;
            case QZ_PRODTBL_REQNEXT: {
                const auto* named = dynamic_cast<const SAR_ProdID*>(message->Payload());
                ProdID last;  // no product: the transfer ends as for a product the table does not hold
                if (named != nullptr && named->Size() > 0) last = (*const_cast<SAR_ProdID*>(named))[0];
                PTHandleProdTableRequest(header, session, replySubject, &last);
                PTRestartTransactionTimeout(table);
                break;
            }
            case QZ_PRODTBL_BEGIN:
                if (!handlerFirst() && header.trnNumber() != kPTChangedAndStale) PTMarkProductsStale(exchange, 1);
                break;
            case QZ_PRODTBL_REPLY:
                if (!handlerFirst()) PTApplyProductChunk(*message);
                if (header.requestId() != -1 && table != nullptr) {
                    if (table->m_iTransactionState == PT_LOAD_TABLE_PT ||
                        table->m_iTransactionState == PT_UPDATE_TABLE_PT) {
                        auto& rows = *static_cast<SAR_ProdTblReply*>(message->Payload());
                        _LoadNextProdTableChunk(&rows[static_cast<uint32_t>(header.nElements() - 1)].stProd,
                                                replySubject, header);
                    }
                    PTRestartTransactionTimeout(table);
                }
                break;
            case QZ_PRODTBL_END:
                if (!handlerFirst() && header.trnNumber() != kPTChangedAndStale) PTSweepStaleProducts(exchange);
                if (table == nullptr) break;
                if ((table->m_iTransactionState == PT_LOAD_TABLE_PT ||
                     table->m_iTransactionState == PT_UPDATE_TABLE_PT) &&
                    reply != nullptr) {
                    Reply accept;
                    accept.header.exchange() = exchange;
                    accept.header.requestId() = header.requestId();
                    accept.header.trnCode() = QZ_PRODTBL_ACCEPT;
                    detail::PTGuarded("PTInbox: QZ_PRODTBL_END", 10001158, 10001159, [&] { reply->Send(accept); });
                    LogTransactionCompleted(*table);
                }
                PTEndTransaction(*table, false);
                processNext = true;
                break;
            case QZ_PRODTBL_ACCEPT:
                LogTransactionCompleted(*table);
                header.requestId() = table->m_iTransactionRequestId;
                queuedRemain = PTEndTransaction(*table, false) != 0;
                SettleDownloadOnAccept(*table);
                processNext = true;
                break;
            case QZ_PRODTBL_UPDACC:
                PTHandleProdTableRequest(header, session, replySubject, nullptr);
                break;
            case QZ_PRODTBL_LOADACC: {
                const std::optional<int32_t> handled = RunHandler(guard, exchange, info);
                table = PTFindTable(exchange, true);
                if (!handled.has_value() || *handled == 0) _LoadNextProdTableChunk(nullptr, replySubject, header);
                break;
            }
            case QZ_PRODTBL_UPDATED:
                RunHandler(guard, exchange, info);
                table = PTFindTable(exchange, true);
                if (table == nullptr) break;
                if (table->m_iTransactionState != PT_INITIAL_STATE) PTEndTransaction(*table, false);
                if (table->m_iLoaded != 0) PTReadProdTableFile(exchange, nullptr);
                break;
            case QZ_PRODTBL_FAILED: {
                // The reason is logged as the peer gave it; the observers see the table's request id.
                const int32_t reason = header.requestId();
                if (reason != PT_ERROR_GET_TABLE) header.requestId() = table->m_iTransactionRequestId;
                PTLogRejection(header, reason);
                PTEndTransaction(*table, false);
                processNext = true;
                break;
            }
            case QZ_PRODTBL_WRITE:
                table->m_iUpdateCounter += 1;
                PTWriteProdTableFile(exchange, nullptr);
                header.trnCode() = QZ_PRODTBL_UPDATED;
                if (reply != nullptr) {
                    const DOVmSubject inbox = state.m_inboxSubject;
                    detail::PTGuarded("PTInbox: QZ_PRODTBL_WRITE", 0, 0, [&] { reply->SendWithReply(*message, inbox); });
                }
                PTEndTransaction(*table, false);
                break;
            default:  // QZ_PRODTBL_UPDREQ, QZ_PRODTBL_LOADREQ, ...: for the observers only
                break;
        }
        if (!handlerAtStart) observer = PTGetMainObserver(&observerValue);
    }
    if (observer != nullptr) observer(code, header.requestId(), exchange, &info, observerValue);
    if (queuedRemain && PTGetSession() != nullptr) {
        PTPublishQueuedProducts(exchange, DOVmSubject(kPTServerToPalvServer, 0), {});
        QZLogger::Log(Core(), qz_log::kSeverityInfo, 10001162, "Publishing queued products [%d]", exchange);
    }
    // After the product-table lock: the queue's handlers take it inside the queue's lock.
    if (processNext) PTProcessNextPendingRequest();
}

// ---- serving ----

namespace {

// The table a request to serve names, with the store's inbox subject as reply address and
// the reply begun as a copy of the request carrying the table's field mask; null without the
// store's inbox or the table. The caller holds the lock.
ProdTable* ServedTable(const Header& request, Reply& out, DOVmSubject& inbox) {
    detail::ProdTableStoreState& state = State();
    if (state.m_pInbox == nullptr) return nullptr;
    ProdTable* table = PTFindTable(request.exchange(), true);
    if (table == nullptr) return nullptr;
    out.header = request;
    out.header.connectionId() = table->m_iFieldMask;
    inbox = state.m_inboxSubject;
    return table;
}

}  // namespace

int32_t PTHandleTickTableRequest(const Header& request, DOVmSession& session, const DOVmSubject& destination) {
    QZCriticalSectionLock guard(PTLock());
    Reply out;
    DOVmSubject inbox;
    ProdTable* table = ServedTable(request, out, inbox);
    if (table == nullptr) return 0;
    out.header.trnCode() = QZ_TICKTBL_BEGIN;
    out.header.nElements() = static_cast<int32_t>(table->m_tickTables.size());
    detail::PTGuarded("PTHandleTickTableRequest", 10001133, 10001134, [&] {
        qz_stream_ns::DOVmSender sender = session.CreateSenderForSubject(destination, 0);
        sender.SendWithReply(out, inbox);
        out.header.trnCode() = QZ_TICKTBL_REPLY;
        for (PTTickTableEntry& entry : table->m_tickTables) {
            out.SetPayload(&entry.m_table, false);
            sender.SendWithReply(out, inbox);
        }
        out.header.trnCode() = QZ_TICKTBL_END;
        sender.SendWithReply(out, inbox);
    });
    out.SetPayload(nullptr, false);
    return 1;
}

namespace {

// One step of serving the table (PTHandleProdTableRequest); the caller holds the lock.
void ServeStep(ProdTable& table, const Header& request, DOVmSession& session, const DOVmSubject& destination,
               const ProdID* last, Reply& out, SAR_ProdTblReply& chunk, const DOVmSubject& inbox) {
    qz_stream_ns::DOVmSender sender = session.CreateSenderForSubject(destination, 0);
    ProdTable::ProductMap& groups = table.m_products;
    ProdTable::ProductMap::iterator group = groups.end();
    ProdTable::ProductGroup::iterator product;
    if (last == nullptr) {
        PTHandleTickTableRequest(request, session, destination);
        out.header.trnCode() = QZ_PRODTBL_BEGIN;
        sender.SendWithReply(out, inbox);
        group = groups.begin();
        if (group != groups.end()) product = group->second.begin();
    } else {
        const auto& id = last->BlockData();
        group = groups.find(id.prod_type);
        if (group != groups.end()) product = group->second.find(PTProductKey(*last));
        if (group == groups.end() || product == group->second.end()) {
            QZLogger::Log(Core(), qz_log::kSeverityWarning, 10001135,
                          "Exit product table transaction. Bad product %d %s %d", id.srs_exch_id,
                          PTProductKey(*last).c_str(), id.prod_type);
            group = groups.end();
        } else if (++product == group->second.end() && ++group != groups.end()) {
            product = group->second.begin();
        }
    }
    const int32_t kind = request.trnNumber();
    uint32_t rows = 0;
    while (group != groups.end()) {
        for (; product != group->second.end() && rows < kPTChunkRows; ++product) {
            ProdTableSlot& slot = product->second;
            bool admitted = true;
            if (kind == kPTChangedAndStale) {
                admitted = slot.m_iChanged != 0 || slot.m_iStale != 0;
            } else if (kind == kPTQueuedOnly) {
                admitted = slot.m_iQueueState == kPTQueued || slot.m_iQueueState == kPTSent;
                if (slot.m_iQueueState == kPTQueued) slot.m_iQueueState = kPTSent;
            }
            if (admitted) PTItemToRow(slot.m_item, chunk[rows++], slot.m_iStale);
        }
        if (rows > 0) {
            out.header.trnCode() = QZ_PRODTBL_REPLY;
            out.header.nElements() = static_cast<int32_t>(rows);
            out.SetPayload(&chunk, false);
            sender.SendWithReply(out, inbox);
            out.SetPayload(nullptr, false);
            return;
        }
        if (++group != groups.end()) product = group->second.begin();
    }
    SAR_char counter(kCounterTextSize);
    std::snprintf(&counter[0], 21, "%d", table.m_iUpdateCounter);
    out.header.trnCode() = QZ_PRODTBL_END;
    out.header.nElements() = static_cast<int32_t>(LocalAddress());
    out.SetPayload(&counter, false);
    sender.SendWithReply(out, inbox);
    out.SetPayload(nullptr, false);
}

}  // namespace

int32_t PTHandleProdTableRequest(const Header& request, DOVmSession& session, const DOVmSubject& destination,
                                 const ProdID* last) {
    QZCriticalSectionLock guard(PTLock());
    Reply out;
    DOVmSubject inbox;
    ProdTable* table = ServedTable(request, out, inbox);
    if (table == nullptr) return 0;
    SAR_ProdTblReply chunk(kPTChunkRows);
    detail::PTGuarded("PTHandleProdTableRequest", 10001136, 10001137,
                      [&] { ServeStep(*table, request, session, destination, last, out, chunk, inbox); });
    out.SetPayload(nullptr, false);
    return 1;
}

int32_t _LoadNextProdTableChunk(const ProdID* last, const DOVmSubject& destination, const Header& header) {
    QZCriticalSectionLock guard(PTLock());
    detail::ProdTableStoreState& state = State();
    if (!state.m_pSession || state.m_pInbox == nullptr) return 0;
    Reply out;
    out.header = header;
    SAR_ProdID named(1);
    if (last != nullptr) {
        out.header.trnCode() = QZ_PRODTBL_REQNEXT;
        named[0] = *last;
        out.SetPayload(&named, false);
    } else {
        out.header.trnCode() = QZ_PRODTBL_REQUEST;
    }
    const DOVmSubject inbox = state.m_inboxSubject;
    detail::PTGuarded("_LoadNextProdTableChunk", 10001165, 10001166,
            [&] { state.m_pSession->CreateSenderForSubject(destination, 0).SendWithReply(out, inbox); });
    out.SetPayload(nullptr, false);
    return 1;
}

int32_t _RejectRequest(const Header& request, int32_t reason, const DOVmSubject& destination, bool log) {
    QZCriticalSectionLock guard(PTLock());
    if (log) PTLogRejection(request, reason);
    detail::ProdTableStoreState& state = State();
    if (!state.m_pSession || state.m_pInbox == nullptr) return 0;
    Reply out;
    out.header = request;
    out.header.trnCode() = QZ_PRODTBL_FAILED;
    out.header.requestId() = reason;
    const DOVmSubject inbox = state.m_inboxSubject;
    return detail::PTGuarded("_RejectRequest", 10001168, 10001169,
                   [&] { state.m_pSession->CreateSenderForSubject(destination, 0).SendWithReply(out, inbox); })
               ? 1
               : 0;
}

void PTLogRejection(const Header& header, int32_t reason) {
    QZCriticalSectionLock guard(PTLock());
    detail::ProdTableStoreState& state = State();
    const std::string requester = DottedAddress(static_cast<uint32_t>(header.nElements()));
    const std::string reasonText = PTRejectReasonText(reason);
    std::string text;
    auto count = [&] { return state.m_iRejections++ < kRejectionsLogged; };
    switch (header.trnCode()) {
        case QZ_PRODTBL_UPDREQ:
            if (count())
                text = Format("Request from %s to update the %s Product Table rejected. %s", requester.c_str(),
                              ExchangeName(header.exchange()), reasonText.c_str());
            break;
        case QZ_PRODTBL_LOADREQ:
        case QZ_PRODTBL_LOADREQ_FTP:
            if (count())
                text = Format("Request from %s to load the %s Product Table rejected. %s", requester.c_str(),
                              ExchangeName(header.exchange()), reasonText.c_str());
            break;
        case QZ_PRODTBL_FAILED:
            if (count()) text = Format("Product Table Transaction aborted by other side. %s", reasonText.c_str());
            break;
        default:  // QZ_PRODTBL_LOADREQ_FTP_BINARY among them
            return;
    }
    if (state.m_iRejections > kRejectionLimit) LogSkippedRejections();
    if (!text.empty())
        QZLogger::Log(Core(), qz_log::kSeverityInfo, 10001170, "%s [%d]", text.substr(0, kRejectionTextLength).c_str(),
                      reason);
}

// ---- transactions ----

int32_t PTBeginTransaction(int32_t transactionState, ProdTable& table, const Header& header,
                           PTTransactionHandler handler, int32_t timeoutMode, const std::string& peerSubject,
                           bool peerRequestIdKnown) {
    QZCriticalSectionLock guard(PTLock());
    table.m_iTransactionState = transactionState;
    table.m_transactionHeader = header;
    const int32_t requestId = qz_coreutils_ns::NextRequestId();
    table.m_iTransactionRequestId = requestId;
    table.m_transactionHeader.requestId() = requestId;
    table.m_transactionPeer = peerSubject;
    table.m_bPeerKnown = !peerSubject.empty();
    table.m_iPeerRequestId = header.requestId();
    table.m_bPeerRequestIdKnown = table.m_bPeerKnown && peerRequestIdKnown;
    if (timeoutMode == kPTStartTimeout) AddTimeout(table);
    if (handler != nullptr) {
        State().m_handlers[table.m_iExchange] = handler;
    } else {
        State().m_handlers.erase(table.m_iExchange);
    }
    return requestId;
}

int32_t PTRestartTransactionTimeout(ProdTable* table) {
    QZCriticalSectionLock guard(PTLock());
    detail::ProdTableStoreState& state = State();
    if (!state.m_pSession || table == nullptr) return 0;
    PTCancelRequestTimeout(*state.m_pSession, table->m_iTransactionRequestId);
    AddTimeout(*table);
    return 1;
}

int32_t PTEndTransaction(ProdTable& table, bool keepTimeout) {
    QZCriticalSectionLock guard(PTLock());
    detail::ProdTableStoreState& state = State();
    table.m_iTransactionState = PT_INITIAL_STATE;
    if (!keepTimeout && state.m_pSession) PTCancelRequestTimeout(*state.m_pSession, table.m_iTransactionRequestId);
    state.m_handlers.erase(table.m_iExchange);
    table.m_transactionPeer.clear();
    table.m_bPeerKnown = false;
    table.m_bPeerRequestIdKnown = false;
    if (table.m_transactionHeader.trnNumber() != kPTQueuedOnly) return 0;
    bool queuedRemain = false;
    for (auto& group : table.m_products) {
        for (auto& product : group.second) {
            ProdTableSlot& slot = product.second;
            if (slot.m_iQueueState == kPTSent) slot.m_iQueueState = kPTSentAndEnded;
            if (slot.m_iQueueState == kPTQueued) queuedRemain = true;
        }
    }
    return queuedRemain ? 1 : 0;
}

void PTDownloadTimeoutCallback(int32_t code, int32_t requestId, int32_t exchange, const char*, int32_t) {
    PTEventCallback observer = nullptr;
    int32_t observerValue = 0;
    {
        QZCriticalSectionLock guard(PTLock());
        detail::ProdTableStoreState& state = State();
        ProdTable* table = PTFindTable(exchange, true);
        // Only the table's current transaction is ended: a time-out of one that ended before
        // leaves the one running now alone.
        if (table != nullptr && table->m_iTransactionState != PT_INITIAL_STATE &&
            table->m_iTransactionRequestId == requestId)
            PTEndTransaction(*table, true);
        observer = PTGetMainObserver(&observerValue);
        auto& pending = state.m_pendingDownload;
        if (pending) {
            const int32_t tableExchange = table != nullptr ? table->m_iExchange : exchange;
            const int32_t tableRequest = table != nullptr ? table->m_iTransactionRequestId : requestId;
            if (pending->requestId == requestId) {
                QZLogger::Log(Core(), qz_log::kSeverityInfo, 10001163,
                              "Client product table download timeout. Exchange expected:%d ReqID expected:%d Exchange "
                              "timed out:%d ReqID timed out:%d",
                              pending->exchange, pending->requestId, tableExchange, tableRequest);
                pending.reset();
            } else {
                QZLogger::Log(Core(), qz_log::kSeverityWarning, 10001164,
                              "Unexpected client product table download timeout. Exchange expected:%d ReqID "
                              "expected:%d Exchange timed out:%d ReqID timed out:%d",
                              pending->exchange, pending->requestId, tableExchange, tableRequest);
            }
        }
    }
    if (observer != nullptr) observer(code, requestId, exchange, nullptr, observerValue);
    PTProcessNextPendingRequest();
}

// ---- taking a table in ----

int32_t PTApplyTickTable(Reply& record) {
    const auto* received = dynamic_cast<const TickTable*>(record.Payload());
    if (received == nullptr) return 0;
    const TickTable copy(*received);
    return PTStoreTickTable(record.header.exchange(), copy, true);
}

int32_t PTApplyProductChunk(Reply& record) {
    auto* rows = dynamic_cast<SAR_ProdTblReply*>(record.Payload());
    if (rows == nullptr) return 1;
    const int32_t announced = record.header.nElements();
    const uint32_t n = announced < 0 ? 0 : std::min(static_cast<uint32_t>(announced), rows->Size());
    QZCriticalSectionLock guard(PTLock());
    for (uint32_t i = 0; i < n; ++i) {
        const ProdTblReply& row = (*rows)[i];
        if (row.iDeleteFlag == 1) {
            PTDeleteProduct(row.stProd);
        } else {
            ProdTableItem item;
            PTRowToItem(row, item);
            PTUpdateProduct(item, true);
        }
    }
    return 1;
}

// ---- updating a Palv server ----

int32_t _UpdateProdTable(int32_t exchange, const DOVmSubject& destination, int32_t requestKind) {
    const int* kind = qz_coreutils_ns::GetApplicationKind();
    if (kind == nullptr || *kind != 4) {
        QZLogger::Log(Core(), qz_log::kSeverityWarning, 10002547,
                      "%s Product Table transaction failed, not in an active state.", ExchangeName(exchange));
        return 0;
    }
    QZCriticalSectionLock guard(PTLock());
    detail::ProdTableStoreState& state = State();
    if (!state.m_pSession || state.m_pInbox == nullptr) {
        QZLogger::Log(Core(), qz_log::kSeverityWarning, 10001172, "The session is NULL when calling _UpdateProdTable()");
        return 0;
    }
    ProdTable* table = PTFindTable(exchange, true);
    if (table == nullptr) {
        QZLogger::Log(Core(), qz_log::kSeverityWarning, 10001173,
                      "Cannot get product table in _UpdateProdTable() for exchange %d", exchange);
        return 0;
    }
    if (table->m_iTransactionState != PT_INITIAL_STATE) {
        state.m_iRejections += 1;
        if (state.m_iRejections < kUpdateRejectionsLogged)
            QZLogger::Log(Core(), qz_log::kSeverityDebug, 10001174,
                          "Unable to update the product table for exchange %d.  It is in an invalid transaction state",
                          exchange);
        if (state.m_iRejections > kRejectionLimit) LogSkippedRejections();
        return 0;
    }
    Reply out;
    out.header.trnCode() = QZ_PRODTBL_UPDREQ;
    out.header.exchange() = exchange;
    out.header.requestId() = 0;
    out.header.nElements() = static_cast<int32_t>(LocalAddress());
    out.header.trnNumber() = requestKind;
    const DOVmSubject inbox = state.m_inboxSubject;
    detail::PTGuarded("_UpdateProdTable", 10001175, 10001176,
            [&] { state.m_pSession->CreateSenderForSubject(destination, 0).SendWithReply(out, inbox); });
    // The Palv server answers from its own inbox: its QZ_PRODTBL_UPDACC names the peer.
    return PTBeginTransaction(PT_TABLE_SERVER, *table, out.header, nullptr, kPTStartTimeout);
}

int32_t PTPublishQueuedProducts(int32_t exchange, const DOVmSubject& destination, const std::list<ProdID>& products) {
    QZCriticalSectionLock guard(PTLock());
    ProdTable* table = PTFindTable(exchange, true);
    if (table == nullptr) return 0;
    for (const ProdID& product : products)
        if (ProdTableSlot* slot = PTFindSlot(*table, product)) slot->m_iQueueState = kPTQueued;
    return _UpdateProdTable(exchange, destination, kPTQueuedOnly);
}

// ---- broadcasts ----

int32_t PTBroadcast(Streamable& record, DOVmSession& session, const char* subject) {
    DOVmSubject inbox;
    {
        QZCriticalSectionLock guard(PTLock());
        if (State().m_pInbox == nullptr) return 0;
        inbox = State().m_inboxSubject;
    }
    if (record.GetVerClsId().GetClassCode() != kReplyClassCode) return 1;
    auto* message = dynamic_cast<Reply*>(&record);
    if (message == nullptr) return 1;
    std::string text = subject != nullptr ? subject : "";
    if (!text.empty() && text.back() == '.') text += qz_coreutils_ns::IdToCachedText(message->header.exchange());
    try {
        qz_stream_ns::DOVmSender sender = session.CreateSender(text.c_str(), 0);
        if (message->header.trnCode() == QZ_PRODTBL_WRITE) {
            sender.SendWithReply(record, inbox);
        } else {
            sender.Send(record);
        }
    } catch (const QZMException& e) {
        QZLogger::Log(Core(), qz_log::kSeverityError, 10001157, "PTBroadcast: %s", e.what().c_str());
    } catch (const std::exception& e) {
        QZLogger::Log(Core(), qz_log::kSeverityError, 10001156, "PTBroadcast: %s", e.what());
    }
    return 1;
}

// ---- the update timer and the advisory handler ----

PTUpdateObserver::~PTUpdateObserver() = default;

PTUpdateProdTableTimer::PTUpdateProdTableTimer(DOVmSession& session) {
    CreateTimer(session, kPTUpdateTimerMs, false, false);
}

PTUpdateProdTableTimer::~PTUpdateProdTableTimer() = default;

void PTUpdateProdTableTimer::HandleTimer(DOVmSession&, qz_stream_ns::DOVmTimerHandle&) { OnTimer(); }

void PTUpdateProdTableTimer::OnTimer() {
    QZCriticalSectionLock guard(m_lock);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        const DOVmSubject destination(it->subject, 0);
        const int32_t id = _UpdateProdTable(it->exchange, destination, kPTChangedAndStale);
        if (id != 0) {
            QZLogger::Log(Core(), qz_log::kSeverityInfo, 10002437, "%s product table transfer started, id=%d.",
                          ExchangeName(it->exchange), id);
            if (it->observer != nullptr) it->observer->Started(it->exchange, it->subject, id);
            it = m_pending.erase(it);
        } else if (it->deadline < now) {
            QZLogger::Log(Core(), qz_log::kSeverityInfo, 10002439, "%s product table transfer timed out.",
                          ExchangeName(it->exchange));
            if (it->observer != nullptr) it->observer->TimedOut(it->exchange, it->subject);
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    m_pendingCount.store(m_pending.size());
    if (!m_pending.empty()) Rearm();
}

void PTUpdateProdTableTimer::AddPendingUpdate(int32_t exchange, const std::string& subject,
                                              PTUpdateObserver* observer, int64_t deadline) {
    QZCriticalSectionLock guard(m_lock);
    m_pending.push_back(PendingUpdate{exchange, subject, observer, deadline});
    m_pendingCount.store(m_pending.size());
    Rearm();
}

void PTUpdateProdTableTimer::Rearm() {
    try {
        if (!m_timer.timer || !m_timer.timer->Reset(kPTUpdateTimerMs, false))
            throw qz_stream_ns::DOVmException("unable to restart the timer");
    } catch (const QZMException& e) {
        QZLogger::Log(Core(), qz_log::kSeverityError, 10002440, "QZM error received while in PTUpdateProdTableTimer: %s",
                      e.what().c_str());
    }
}

void PTUpdateAdvisoryHandler::OnDaemonConnected() {
    // Called under the receiver's listener lock: PTLock() is not taken here (see m_timerLock).
    detail::ProdTableStoreState& state = State();
    PTUpdateProdTableTimer* old = nullptr;
    qz_stream_ns::DOVmSession* session = nullptr;
    {
        std::lock_guard<std::mutex> guard(state.m_timerLock);
        old = state.m_pUpdateTimer;
        session = state.m_pTimerSession;
    }
    // The timer's list lock is not taken here (see PendingCount). The session outlives this
    // call: detaching ends this handler, which waits for the listener lock, before the session.
    if (old == nullptr || session == nullptr || old->PendingCount() != 0) return;
    PTUpdateProdTableTimer* fresh = nullptr;
    try {
        fresh = new PTUpdateProdTableTimer(*session);
    } catch (const QZMException& e) {
        QZLogger::Log(Core(), qz_log::kSeverityError, 10002440, "QZM error received while in PTUpdateProdTableTimer: %s",
                      e.what().c_str());
    }
    bool replaced = false;
    {
        std::lock_guard<std::mutex> guard(state.m_timerLock);
        if (state.m_pUpdateTimer == old) {
            state.m_pUpdateTimer = fresh;
            replaced = true;
        }
    }
    if (!replaced) {
        // Detached or replaced meanwhile: the new timer is not needed.
        if (fresh != nullptr) fresh->Close();
        return;
    }
    old->Close();
}

// ---- reading the protocol's state ----

DOVmSubject PTGetInboxSubject() {
    QZCriticalSectionLock guard(PTLock());
    return State().m_inboxSubject;
}

PTTransactionHandler PTGetTransactionHandler(int32_t exchange) {
    QZCriticalSectionLock guard(PTLock());
    auto found = State().m_handlers.find(exchange);
    return found == State().m_handlers.end() ? nullptr : found->second;
}

int32_t PTGetRejectionCount() {
    QZCriticalSectionLock guard(PTLock());
    return State().m_iRejections;
}

PTUpdateProdTableTimer* PTGetUpdateTimer() {
    std::lock_guard<std::mutex> guard(State().m_timerLock);
    return State().m_pUpdateTimer;
}

}  // namespace qz_core_ns
