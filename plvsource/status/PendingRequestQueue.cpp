#include "plvsource/status/PendingRequestQueue.h"

#include <ctime>

#include "core/TransactionCodes.h"
#include "tables/qz_ftp/QZFTP.h"

namespace palvoren_status {

using qz_coreutils_ns::QZCriticalSectionLock;

PendingRequestQueue::PendingRequestQueue(Environment environment) : m_environment(std::move(environment)) {
    m_lock.Init(4000);
}

PendingRequestQueue::Environment PendingRequestQueue::DefaultEnvironment() {
    Environment e;
    e.now = [] { return static_cast<int32_t>(std::time(nullptr)); };
    e.isFileTransferIdle = [] { return qz_core_ns::CQZFTP().IsFileTransferIdle(); };
    return e;
}

void PendingRequestQueue::SetEnvironment(Environment environment) {
    QZCriticalSectionLock guard(m_lock);
    m_environment = std::move(environment);
}

void PendingRequestQueue::SetLoadProductTableHandler(Handler handler) {
    QZCriticalSectionLock guard(m_lock);
    m_environment.loadProductTable = std::move(handler);
}

void PendingRequestQueue::SetExchangeConfigHandlers(Handler handleRequest, Handler receiveUpdate) {
    QZCriticalSectionLock guard(m_lock);
    m_environment.handleExchangeConfigRequest = std::move(handleRequest);
    m_environment.receiveExchangeConfigUpdate = std::move(receiveUpdate);
}

void PendingRequestQueue::Push(const qz_core_ns::Header& header, const std::string& replyAddress,
                               uint32_t sendingHost) {
    QZCriticalSectionLock guard(m_lock);
    Entry entry;
    entry.arrival = m_environment.now();
    entry.header = header;
    entry.replyAddress = replyAddress;
    entry.sendingHost = sendingHost;
    m_entries.push_back(std::move(entry));
}

size_t PendingRequestQueue::Size() {
    QZCriticalSectionLock guard(m_lock);
    return m_entries.size();
}

int PendingRequestQueue::ProcessNext() {
    Entry entry;
    Handler handler;
    {
        QZCriticalSectionLock guard(m_lock);
        if (m_entries.empty()) return 0;
        if (!m_environment.isFileTransferIdle || !m_environment.isFileTransferIdle()) return 1;
        // Stale entries are dropped one after the other until a fresh one is processed.
        bool found = false;
        while (!m_entries.empty() && !found) {
            entry = std::move(m_entries.front());
            m_entries.pop_front();
            found = m_environment.now() - entry.arrival <= kPendingRequestMaxAgeSeconds;
        }
        if (!found) return 1;
        handler = HandlerFor(entry.header.trnCode());
    }
    // The handler runs without the queue's lock: it takes the file transfer's, whose callbacks
    // come back here for the next entry.
    if (handler) handler(entry.header, entry.replyAddress, entry.sendingHost);
    return 1;
}

// Under the queue's lock.
PendingRequestQueue::Handler PendingRequestQueue::HandlerFor(int32_t trnCode) const {
    switch (trnCode) {
        case qz_core_ns::QZ_PRODTBL_LOADREQ:
        case qz_core_ns::QZ_PRODTBL_LOADREQ_FTP:
        case qz_core_ns::QZ_PRODTBL_LOADREQ_FTP_BINARY: return m_environment.loadProductTable;
        case qz_core_ns::QZ_LOAD_EXCHCFG: return m_environment.handleExchangeConfigRequest;
        case qz_core_ns::QZ_UPDATE_EXCHCFG: return m_environment.receiveExchangeConfigUpdate;
        default: return Handler();  // any other code is dropped
    }
}

PendingRequestQueue& GetPendingRequestQueue() {
    static PendingRequestQueue queue;
    return queue;
}

}  // namespace palvoren_status
