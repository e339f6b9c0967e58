#pragma once
// The process-wide state of the product-table store, for the store's own sources. Every member
// is guarded by PTLock().
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "messaging/api/DOVmSession.h"
#include "tables/ProdTableStore.h"
#include "tables/qz_ftp/QZFTP.h"

namespace qz_core_ns::detail {

struct ProdTableStoreState {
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
};

// Made on first use, kept until the process ends.
ProdTableStoreState& PTState();

}  // namespace qz_core_ns::detail
