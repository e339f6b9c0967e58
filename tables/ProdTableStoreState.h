#pragma once
// The process-wide state of the product-table store, for the store's own sources. Every member
// is guarded by PTLock().
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "coreutils/log/QZLogger.h"
#include "messaging/QZMException.h"
#include "messaging/api/DOVmSession.h"
#include "tables/ProdTableProtocol.h"
#include "tables/ProdTableStore.h"
#include "tables/qz_ftp/QZFTP.h"

namespace qz_core_ns::detail {

struct ProdTableStoreState {
    // Serialises PTAttachToProdTblEventLoop, which builds the store's listeners outside
    // PTLock(): a listener's construction takes the receiver's listener lock, and the receiver
    // calls the advisory handler, which takes PTLock(), while holding that lock. Not guarded by
    // PTLock(); taken before it, never inside it.
    std::mutex m_attachLock;
    // In order of creation; found by a linear search.
    std::vector<std::unique_ptr<ProdTable>> m_tables;
    // The folder of the table files and whether PTInit took it.
    std::string m_folder;
    bool m_bFolderTaken = false;
    PTEventCallback m_mainObserver = nullptr;
    int32_t m_iMainUserValue = 0;
    PTEventCallback m_preDispatchObserver = nullptr;
    int32_t m_iPreDispatchUserValue = 0;
    // The store's own copy of the session given to PTAttachToProdTblEventLoop.
    std::unique_ptr<qz_stream_ns::DOVmSession> m_pSession;
    // One file-transfer engine per exchange, on the store's session.
    std::map<int32_t, std::unique_ptr<CQZFTP_Ex>> m_engines;
    // The store's inbox (kind 2) and the inboxes PTAddProdTableInbox made; each deletes
    // itself when closed.
    PTInbox* m_pInbox = nullptr;
    qz_stream_ns::DOVmSubject m_inboxSubject;
    std::vector<PTInbox*> m_extraInboxes;
    // The handler of each exchange's running transaction.
    std::map<int32_t, PTTransactionHandler> m_handlers;
    // Rate-limits the rejection messages.
    int32_t m_iRejections = 0;
    // Deletes itself when closed. The timer and the session it runs on are guarded by
    // m_timerLock, not PTLock(): the advisory handler replaces the timer while the receiver
    // tells its listeners that the daemon is back, under the receiver's listener lock, and
    // listeners are built under PTLock(). m_timerLock may be taken inside PTLock(), never the
    // other way round, and no listener or timer is built while it is held.
    std::mutex m_timerLock;
    PTUpdateProdTableTimer* m_pUpdateTimer = nullptr;
    qz_stream_ns::DOVmSession* m_pTimerSession = nullptr;
    std::unique_ptr<PTUpdateAdvisoryHandler> m_pAdvisory;
    // The one client download PTLoadProdTableAcc can track.
    struct PendingDownload {
        int32_t requestId = 0;
        int32_t exchange = 0;
    };
    std::optional<PendingDownload> m_pendingDownload;
};

// Made on first use, kept until the process ends.
ProdTableStoreState& PTState();

// Runs a send; a standard exception is logged "<what>: <text>" with the first id, a messaging
// exception with the second, both at ERROR. False when one was thrown.
template <class F>
bool PTGuarded(const char* what, uint32_t standardId, uint32_t messagingId, F&& send) {
    try {
        send();
        return true;
    } catch (const QZMException& e) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, messagingId, "%s: %s", what,
                              e.what().c_str());
    } catch (const std::exception& e) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, standardId, "%s: %s", what, e.what());
    }
    return false;
}

}  // namespace qz_core_ns::detail
