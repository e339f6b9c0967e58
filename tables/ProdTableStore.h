#pragma once
// The product-table store: for every exchange the server has heard of, its products, its tick
// tables, its update counter and field mask and the state of the one transfer transaction that
// may run on it. One process-wide set of tables under one re-entrant lock; every operation
// takes it for its whole run. Lookups copy their results out; the table and slot pointers
// handed out are for callers that hold the lock.
#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "core/CatalogueReplies.h"
#include "core/Header.h"
#include "core/ProdID.h"
#include "coreutils/osabstraction/QZCriticalSection.h"
#include "messaging/api/DOVmSession.h"
#include "messaging/message/Subject.h"
#include "stream/Streamable.h"
#include "tables/ProdTableRecords.h"

namespace qz_core_ns {

class CQZFTP_Ex;

// The state of a table's transfer transaction.
enum PTTransactionState : int32_t {
    PT_INITIAL_STATE = 0,    // no transaction
    PT_LOAD_TABLE_PT = 1,    // the server loads the table from a Palv server
    PT_UPDATE_TABLE_PT = 2,  // named only
    PT_UPDATE_TABLE_BC = 3,  // the server takes in a table a Palv server broadcast
    PT_TABLE_SERVER = 4,     // the server sends the table to a requester
};
// Why a request was refused.
enum PTRejectReason : int32_t {
    PT_ERROR_INIT = -1,
    PT_ERROR_GET_TABLE = -2,
    PT_ERROR_BAD_VERSION = -3,
    PT_ERROR_BAD_STATE = -4,
};
// The names of both enumerations; empty for a value they do not hold.
std::string PTStateText(int32_t state);
std::string PTRejectReasonText(int32_t reason);

// The queue states of a product on its way to a Palv server.
inline constexpr int32_t kPTNotQueued = 0;
inline constexpr int32_t kPTQueued = 1;
inline constexpr int32_t kPTSent = 2;
inline constexpr int32_t kPTSentAndEnded = 3;

// The store's entry for one product.
struct ProdTableSlot {
    int32_t m_iStale = 0;       // 1 from the start of a full incoming transfer to the product's confirmation
    int32_t m_iChanged = 0;     // 1 when added or changed since the table was last read from its file
    int32_t m_iQueueState = kPTNotQueued;
    ProdTableItem m_item;
};

// A tick table of a table, with the mark of a mark and sweep.
struct PTTickTableEntry {
    int32_t m_iMark = 0;
    TickTable m_table;
};

// One exchange's table.
class ProdTable {
public:
    // Products by product type, then by product characters (byte order).
    using ProductGroup = std::map<std::string, ProdTableSlot>;
    using ProductMap = std::map<int32_t, ProductGroup>;

    explicit ProdTable(int32_t exchange) : m_iExchange(exchange) {}

    int32_t m_iExchange;
    int32_t m_iFieldMask = 0;
    int32_t m_iUpdateCounter = 0;
    int32_t m_iTransactionState = PT_INITIAL_STATE;
    int32_t m_iLoaded = 0;  // 1 once the table file was read or checked
    int32_t m_iTransactionRequestId = 0;
    Header m_transactionHeader;
    int64_t m_lastFileComplaint = 0;  // seconds
    // Who the current transaction runs with: the reply subject its messages come from (known
    // from the start, or from the peer's first answer to a request of this store) and the
    // requestId they carry once that is known.
    std::string m_transactionPeer;
    bool m_bPeerKnown = false;
    int32_t m_iPeerRequestId = 0;
    bool m_bPeerRequestIdKnown = false;
    ProductMap m_products;
    std::list<PTTickTableEntry> m_tickTables;  // in insertion order, names unique
};

// The key of a product within its group: its characters up to the first NUL, at most 16.
std::string PTProductKey(const ProdID& product);

// What observers and transaction handlers are given: the received record (the envelope), the
// table's transaction state when the message was accepted and the message's reply subject
// (empty when it had none).
struct PTEventInfo {
    qz_stream_ns::Streamable* m_pRecord = nullptr;
    int32_t m_iState = PT_INITIAL_STATE;
    qz_stream_ns::DOVmSubject m_replySubject;
};
using PTEventCallback = void (*)(int32_t code, int32_t requestId, int32_t exchange, PTEventInfo* info,
                                 int32_t userValue);
using PTTransactionHandler = int32_t (*)(PTEventInfo* info);

// The product-table lock: re-entrant, spin count 3000, made at static initialisation.
qz_coreutils_ns::QZCriticalSection& PTLock();

// ---- tables ----

// The exchange's table; when there is none, null with doNotCreate, else a new empty table.
ProdTable* PTFindTable(int32_t exchange, bool doNotCreate);
// The products of the exchange's table; 0 for an unknown exchange (no table is made).
int32_t PTGetProductCount(int32_t exchange);
// 1, or 0 for an unknown exchange.
int32_t PTSetUpdateCounter(int32_t exchange, int32_t value);
// The update counter; 0 for an unknown exchange.
int32_t PTGetUpdateCounter(int32_t exchange);
// Removes every product (the tick tables stay); 1, or 0 for an unknown exchange.
int32_t PTClearProducts(int32_t exchange);
// Removes every product, tick table and table; 1.
int32_t PTFreeTables();

// ---- products ----

// Call sites of the validation, named in its message.
inline constexpr int32_t kPTValidateAdd = 4500;
inline constexpr int32_t kPTValidateUpdate = 1719;
inline constexpr int32_t kPTValidateFileWrite = 1342;

// 1 when both exchange ids are valid, the product type is not 0 and every text is shorter than
// its field; otherwise logs "Bad product ignored ..." and returns 0.
int32_t PTValidateProduct(const ProdTableItem& item, int32_t callSite, int32_t exchange);
// Validates (with the table's exchange) and stores the item, replacing a product of that key:
// stale 0, changed 1, not queued. 1, or 0 when invalid.
int32_t PTAddProduct(ProdTable& table, const ProdTableItem& item);
// Merges a received product into the table of its exchange (made when missing); 0 only when
// the item is invalid. An identical product keeps its changed flag; one whose tick table the
// table lacks (other than "None") is not taken. Either way its stale flag is cleared.
int32_t PTUpdateProduct(const ProdTableItem& item, bool addIfMissing);
// 1 when the product was found and removed (with its group when that became empty), else 0.
int32_t PTDeleteProduct(const ProdID& product);
// The product's slot, or null.
ProdTableSlot* PTFindSlot(ProdTable& table, const ProdID& product);
// Each 1, or 0 for an unknown exchange.
int32_t PTMarkProductsStale(int32_t exchange, int32_t value);
int32_t PTSweepStaleProducts(int32_t exchange);
int32_t PTSetChangedFlags(int32_t exchange, int32_t value);

// ---- tick tables ----

// Stores or replaces a tick table in the exchange's table (made when missing): 1 stored or
// replaced, 0 not. Refused: an empty name, a name of 16 characters or more, 20 entries or more.
// An existing table of that name loses its mark and is replaced when it differs and either mode
// is 2 or bit 0 of the field mask is set; a new one is appended only with add.
int32_t PTSetTickTable(int32_t exchange, const TickTable& tickTable, int32_t mode, bool add);
int32_t PTStoreTickTable(int32_t exchange, const TickTable& tickTable, bool add);
// The same on a table the caller holds under the lock.
int32_t PTSetTickTableIn(ProdTable& table, const TickTable& tickTable, int32_t mode, bool add);
// Sets every tick table's mark to 1; removes the marked ones, keeping the order of the others.
// Each 1, or 0 for an unknown exchange.
int32_t PTMarkTickTables(int32_t exchange);
int32_t PTSweepTickTables(int32_t exchange);
// The tick table of that name (exact), or null.
TickTable* PTFindTickTable(ProdTable& table, const char* name);
// Copies the named tick table; 1, or 0 when the exchange or the name is unknown.
int32_t PTGetTickTable(int32_t exchange, const char* name, TickTable& out);
// Copies the tick settings of the product (found in the table of its exchange); 1, or 0.
int32_t PTGetProductTickSettings(const ProdID& product, ProductTickSettings& out);

// ---- start and end ----

// 1. The first call after start-up or PTShutdown takes the folder of the table files from
// GetPalvConfigDirectory.
int32_t PTInit();
// The folder PTInit took; empty before.
std::string PTGetTableFolder();
// Registers the main observer and its user value and takes the store's own copy of the
// session (served by the same event loop). 1 attached or already attached with the same
// observer and value; 0 for another observer or value (the registered ones stay) and for a
// session without a receiver ("PTAttachToProdTblEventLoop: Session is not initialized").
int32_t PTAttachToProdTblEventLoop(qz_stream_ns::DOVmSession& session, PTEventCallback observer, int32_t userValue);
// The pre-dispatch observer and its user value; 1.
int32_t PTSetEventCallback(PTEventCallback observer, int32_t userValue);
// 1. With the store's session, a listener on the subject (taking only replies with the flag);
// nothing before PTAttachToProdTblEventLoop.
int32_t PTAddProdTableInbox(const char* subject, int32_t acceptRepliesOnly);
// Closes the inboxes, shuts every per-exchange file-transfer engine down, drops the update
// timer, the advisory handler and the session copy and forgets the main observer (the
// pre-dispatch observer stays); 1.
int32_t PTDetachFromProdTblEventLoop();
// PTFreeTables, the transactions' time-outs cancelled, a pending client download dropped and a
// fresh PTInit allowed; 1.
int32_t PTShutdown();

// The store's session copy, or null when not attached (for callers under the lock).
qz_stream_ns::DOVmSession* PTGetSession();
// The registered observers and their user values (null when none).
PTEventCallback PTGetMainObserver(int32_t* userValue);
PTEventCallback PTGetPreDispatchObserver(int32_t* userValue);
// The exchange's file-transfer engine on the store's session, made on first use; null without
// the session or when the engine cannot start on it.
CQZFTP_Ex* PTGetFileTransferEngine(int32_t exchange);
// The number of per-exchange engines.
size_t PTFileTransferEngineCount();

}  // namespace qz_core_ns
