// Loading a product table whole, and the single pending client download.
#include "tables/ProdTableLoad.h"

#include <exception>
#include <string>

#include "config/agile/ExchangeIdTable.h"
#include "core/BlindCarrier.h"
#include "core/TransactionCodes.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "coreutils/osabstraction/SysFiles.h"
#include "messaging/QZMException.h"
#include "tables/ProdTableFile.h"
#include "tables/ProdTableProtocol.h"
#include "tables/ProdTableServerHooks.h"
#include "tables/ProdTableStoreState.h"
#include "tables/TableFields.h"
#include "tables/qz_ftp/QZFTP.h"

namespace qz_core_ns {

using qz_coreutils_ns::QZCriticalSectionLock;
using qz_log::QZLogger;
using qz_stream_ns::DOVmSubject;
using tables_detail::DottedAddress;

namespace {

qz_log::QZLogger* Core() { return qz_log::GetCoreLogger(); }
detail::ProdTableStoreState& State() { return detail::PTState(); }

const char* ExchangeName(int32_t exchange) {
    const char* name = ExchangeIdTable::GetName(exchange);
    return name != nullptr ? name : "";
}

// Ends the transaction that a file transfer was to carry when the transfer did not start.
void EndUnstartedTransfer(int32_t exchange, int32_t requestId) {
    QZCriticalSectionLock guard(PTLock());
    ProdTable* table = PTFindTable(exchange, true);
    if (table != nullptr && table->m_iTransactionState != PT_INITIAL_STATE && table->m_iTransactionRequestId == requestId)
        PTEndTransaction(*table, true);
}

}  // namespace

int32_t PTLoadProdTable(int32_t exchange, const DOVmSubject& destination, PTTransactionHandler handler, int32_t mode) {
    Reply request;
    CQZFTP_Ex* engine = nullptr;
    std::string temporary;
    int32_t requestId = 0;
    {
        QZCriticalSectionLock guard(PTLock());
        detail::ProdTableStoreState& state = State();
        if (!state.m_pSession) return 0;
        ProdTable* table = PTFindTable(exchange, false);
        if (table->m_iTransactionState != PT_INITIAL_STATE) return 0;
        request.header.trnCode() = QZ_PRODTBL_LOADREQ;
        request.header.exchange() = exchange;
        request.header.requestId() = 0;
        request.header.trnNumber() = mode;
        request.header.nElements() = static_cast<int32_t>(*qz_coreutils_ns::GetCachedLocalIPAddress(false));
        if (mode != kPTLoadFileBinary) {
            if (state.m_pInbox == nullptr) return 0;
            const DOVmSubject inbox = state.m_inboxSubject;
            detail::PTGuarded("PTLoadProdTable", 10001138, 10001139, [&] {
                state.m_pSession->CreateSenderForSubject(destination, 0).SendWithReply(request, inbox);
            });
            // The Palv server answers from its own inbox: its QZ_PRODTBL_LOADACC names the peer.
            return PTBeginTransaction(PT_LOAD_TABLE_PT, *table, request.header, handler, kPTStartTimeout);
        }
        request.header.trnCode() = QZ_PRODTBL_LOADREQ_FTP_BINARY;
        engine = PTGetFileTransferEngine(exchange);
        if (engine == nullptr || !engine->IsIdle()) return 0;
        temporary = PTGetProdTableTmpFileName(exchange);
        // Begun before the transfer starts, so that none of its events can come first; the file
        // transfer has its own time-out.
        requestId = PTBeginTransaction(PT_LOAD_TABLE_PT, *table, request.header, handler, 0);
    }
    // Without the product-table lock: the engine calls back under its own lock, and the
    // callback takes the product-table lock.
    const int32_t started = engine->Request(kTransferReceive, destination, request, temporary.c_str(),
                                            &PTFileTransferCallback, exchange, kTransferBinary);
    if (started >= 1) return requestId;
    EndUnstartedTransfer(exchange, requestId);
    return 0;
}

int32_t PTLoadProdTableAcc(const Header& header, const DOVmSubject& destination, int32_t clientDownload) {
    const int32_t exchange = header.exchange();
    const int32_t code = header.trnCode();
    const std::string requester = DottedAddress(static_cast<uint32_t>(header.nElements()));
    const char* name = ExchangeName(exchange);
    CQZFTP_Ex* engine = nullptr;
    std::string file;
    int32_t requestId = 0;
    bool endedRunning = false;
    {
        QZCriticalSectionLock guard(PTLock());
        detail::ProdTableStoreState& state = State();
        if (clientDownload != 0 && code != QZ_PRODTBL_LOADREQ) {
            QZLogger::Log(Core(), qz_log::kSeverityInfo, 10001140,
                          "Aborting request from %s to load %s Product Table because of unsupported threading call "
                          "semantics.",
                          requester.c_str(), name);
            _RejectRequest(header, PT_ERROR_INIT, destination, true);
            return 0;
        }
        if (clientDownload != 0) {
            if (state.m_pendingDownload) {
                QZLogger::Log(Core(), qz_log::kSeverityInfo, 10001141,
                              "Aborting request from %s to load %s Product Table because of an in process download",
                              requester.c_str(), name);
                _RejectRequest(header, PT_ERROR_INIT, destination, true);
                return 0;
            }
            state.m_pendingDownload = detail::ProdTableStoreState::PendingDownload{0, 0};
        }
        if (!state.m_pSession) {
            QZLogger::Log(Core(), qz_log::kSeverityInfo, 10001142,
                          "Aborting request from %s to load %s Product Table because of invalid session",
                          requester.c_str(), name);
            _RejectRequest(header, PT_ERROR_INIT, destination, true);
            state.m_pendingDownload.reset();
            return 0;
        }
        ProdTable* table = PTFindTable(exchange, true);
        if (table == nullptr) {
            QZLogger::Log(Core(), qz_log::kSeverityInfo, 10001143,
                          "Aborting request from %s to load %s Product Table because of an invalid Product Table",
                          requester.c_str(), name);
            _RejectRequest(header, PT_ERROR_GET_TABLE, destination, true);
            state.m_pendingDownload.reset();
            return 0;
        }
        if (table->m_iTransactionState == PT_TABLE_SERVER) {
            PTEndTransaction(*table, true);
        } else if (table->m_iTransactionState != PT_INITIAL_STATE) {
            // How a stuck transaction is cleared: the request is dropped and the running
            // transaction ended with it.
            QZLogger::Log(Core(), qz_log::kSeverityInfo, 10001145,
                          "Aborting request from %s to load %s Product Table. Reason: state=%s, expected "
                          "PT_INITIAL_STATE",
                          requester.c_str(), name, PTStateText(table->m_iTransactionState).c_str());
            PTEndTransaction(*table, true);
            state.m_pendingDownload.reset();
            endedRunning = true;
        }
        if (!endedRunning && (code == QZ_PRODTBL_LOADREQ_FTP || code == QZ_PRODTBL_LOADREQ_FTP_BINARY)) {
            engine = PTGetFileTransferEngine(exchange);
            if (engine == nullptr) return 0;
            file = PTGetProdTableFileName(exchange, nullptr);
            requestId = PTBeginTransaction(PT_TABLE_SERVER, *table, header, nullptr, 0);
        } else if (!endedRunning) {
            if (code != QZ_PRODTBL_LOADREQ) return 0;
            if (state.m_pInbox == nullptr) {
                state.m_pendingDownload.reset();
                return 0;
            }
            Reply accepted;
            accepted.header = header;
            accepted.header.trnCode() = QZ_PRODTBL_LOADACC;
            const DOVmSubject inbox = state.m_inboxSubject;
            detail::PTGuarded("PTLoadProdTableAcc", 10001146, 10001147, [&] {
                state.m_pSession->CreateSenderForSubject(destination, 0).SendWithReply(accepted, inbox);
            });
            requestId = PTBeginTransaction(PT_TABLE_SERVER, *table, header, nullptr, kPTStartTimeout,
                                           destination.GetText(), true);
            if (state.m_pendingDownload) state.m_pendingDownload = {requestId, table->m_iExchange};
        }
    }
    if (endedRunning) {
        // After the product-table lock, like every other call into the queue.
        PTProcessNextPendingRequest();
        return 0;
    }
    if (engine != nullptr) {
        const int32_t mode = code == QZ_PRODTBL_LOADREQ_FTP ? kTransferText : kTransferBinary;
        if (engine->Accept(kTransferSend, destination, header, file.c_str(), &PTFileTransferCallback, exchange, mode) !=
            0) {
            // The engine has answered the requester with QZ_FTP_FAILED.
            EndUnstartedTransfer(exchange, requestId);
            return 0;
        }
    }
    QZLogger::Log(Core(), qz_log::kSeverityInfo, 10001148, "Handling request from %s to load the %s Product Table",
                  requester.c_str(), name);
    return 1;
}

int32_t PTFileTransferCallback(int32_t code, int32_t requestId, int32_t eventExchange,
                               qz_stream_ns::Streamable* record, int32_t userValue) {
    // Each engine serves one exchange, which its user value names; the engine reports its own
    // failures with exchange -1.
    const int32_t exchange = userValue;
    (void)eventExchange;
    PTEventInfo info;
    PTEventCallback observer = nullptr;
    int32_t observerValue = 0;
    bool processNext = false;
    {
        QZCriticalSectionLock guard(PTLock());
        ProdTable* table = PTFindTable(exchange, true);
        if (table == nullptr) return 0;
        if (code == QZ_FTP_END) {
            const std::string temporary = PTGetProdTableTmpFileName(exchange);
            const std::string target = PTGetProdTableFileName(exchange, nullptr);
            if (!qz_coreutils_ns::SysMoveFile(temporary.c_str(), target.c_str(), true))
                QZLogger::Log(Core(), qz_log::kSeverityError, 0, "Could not move product table %s over %s [%d]",
                              temporary.c_str(), target.c_str(), exchange);
        }
        if (code == QZ_FTP_END || code == QZ_REQUEST_TIMEOUT || code == QZ_FTP_FAILED || code == QZ_FTP_ACCEPT) {
            PTEndTransaction(*table, true);
            processNext = true;
        }
        info.m_pRecord = record;
        info.m_iState = table->m_iTransactionState;
        observer = PTGetMainObserver(&observerValue);
    }
    if (observer != nullptr) observer(code, requestId, exchange, &info, observerValue);
    if (processNext) PTProcessNextPendingRequest();
    return 0;
}

bool PTGetPendingDownload(int32_t* requestId, int32_t* exchange) {
    QZCriticalSectionLock guard(PTLock());
    const auto& pending = State().m_pendingDownload;
    if (!pending) return false;
    if (requestId != nullptr) *requestId = pending->requestId;
    if (exchange != nullptr) *exchange = pending->exchange;
    return true;
}

}  // namespace qz_core_ns
