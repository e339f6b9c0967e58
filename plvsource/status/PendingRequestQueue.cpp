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

void PendingRequestQueue::Push(const qz_core_ns::Header& header, const std::string& replyAddress) {
    QZCriticalSectionLock guard(m_lock);
    Entry entry;
    entry.arrival = m_environment.now();
    entry.header = header;
    entry.replyAddress = replyAddress;
    m_entries.push_back(std::move(entry));
}

size_t PendingRequestQueue::Size() {
    QZCriticalSectionLock guard(m_lock);
    return m_entries.size();
}

int PendingRequestQueue::ProcessNext() {
    QZCriticalSectionLock guard(m_lock);
    if (m_entries.empty()) return 0;
    if (!m_environment.isFileTransferIdle || !m_environment.isFileTransferIdle()) return 1;
    // Stale entries are dropped one after the other until a fresh one is processed.
    while (!m_entries.empty()) {
        Entry entry = std::move(m_entries.front());
        m_entries.pop_front();
        if (m_environment.now() - entry.arrival > kPendingRequestMaxAgeSeconds) continue;
        Dispatch(entry);
        break;
    }
    return 1;
}

// Runs under the queue's lock.
void PendingRequestQueue::Dispatch(const Entry& entry) {
    const Handler* handler = nullptr;
    switch (entry.header.trnCode()) {
        case qz_core_ns::QZ_PRODTBL_LOADREQ:
        case qz_core_ns::QZ_PRODTBL_LOADREQ_FTP:
        case qz_core_ns::QZ_PRODTBL_LOADREQ_FTP_BINARY: handler = &m_environment.loadProductTable; break;
        case qz_core_ns::QZ_LOAD_EXCHCFG: handler = &m_environment.handleExchangeConfigRequest; break;
        case qz_core_ns::QZ_UPDATE_EXCHCFG: handler = &m_environment.receiveExchangeConfigUpdate; break;
        default: return;  // any other code is dropped
    }
    if (*handler) (*handler)(entry.header, entry.replyAddress);
}

PendingRequestQueue& GetPendingRequestQueue() {
    static PendingRequestQueue queue;
    return queue;
}

}  // namespace palvoren_status
