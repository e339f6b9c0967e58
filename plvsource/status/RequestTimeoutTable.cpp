#include "plvsource/status/RequestTimeoutTable.h"

#include <cstdio>
#include <vector>

#include "core/TransactionCodes.h"
#include "coreutils/log/QZLogger.h"

namespace palvoren_status {

using qz_coreutils_ns::QZCriticalSectionLock;

RequestTimer::~RequestTimer() = default;
RequestTimerService::~RequestTimerService() = default;

RequestTimeoutTable::RequestTimeoutTable() { m_lock.Init(4000); }

RequestTimeoutTable::~RequestTimeoutTable() {
    std::vector<std::unique_ptr<qz_core_ns::QZTORequestTimer>> timers;
    for (Entry& entry : m_entries) timers.push_back(DropTimer(entry));
    CloseTimers(timers);
}

std::unique_ptr<qz_core_ns::QZTORequestTimer> RequestTimeoutTable::DropTimer(Entry& entry) {
    return std::move(entry.timer);
}

void RequestTimeoutTable::CloseTimers(std::vector<std::unique_ptr<qz_core_ns::QZTORequestTimer>>& timers) {
    for (auto& timer : timers)
        if (timer != nullptr) timer->Close();
    timers.clear();
}

void RequestTimeoutTable::AddRequestTimeout(RequestTimerService& session, const qz_core_ns::Header& header,
                                            int32_t code, uint32_t milliseconds, RequestTimeoutCallback callback,
                                            int32_t userValue) {
    const int32_t requestId = header.requestId();
    if (requestId < 0) return;
    {
        QZCriticalSectionLock guard(m_lock);
        // A second registration of a request id clears the entry's id: the id's running timer
        // is found again by its cancellation.
        for (Entry& entry : m_entries) {
            if (entry.header.requestId() == requestId) {
                entry.header.requestId() = 0;
                return;
            }
        }
        for (size_t i = 0; i < m_entries.size(); ++i) {
            Entry& entry = m_entries[i];
            if (!entry.IsFree()) continue;
            entry.header = header;
            entry.callback = callback;
            entry.userValue = userValue;
            entry.code = code;
            entry.timer = std::make_unique<qz_core_ns::QZTORequestTimer>(*this, i);
            entry.timer->Start(session, milliseconds);
            return;
        }
    }
    // No free entry. The callback is told after the lock is released.
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityWarning, 10001203, "Request list overflow [%d]",
                          requestId);
    if (callback == nullptr) return;
    char text[64];
    std::snprintf(text, sizeof text, "Request queue overflow at id %d.", requestId);
    callback(qz_core_ns::QZ_ERROR, requestId, header.exchange(), text, userValue);
}

void RequestTimeoutTable::CancelRequestTimeout(RequestTimerService& /*session*/, int32_t requestId) {
    if (requestId < 0) return;
    std::vector<std::unique_ptr<qz_core_ns::QZTORequestTimer>> closed;
    {
        QZCriticalSectionLock guard(m_lock);
        Entry* found = nullptr;
        for (Entry& entry : m_entries) {
            if (entry.header.requestId() == requestId && entry.timer != nullptr) {
                found = &entry;
                break;
            }
        }
        if (found == nullptr) {
            // An entry whose id a second registration cleared.
            for (Entry& entry : m_entries) {
                if (entry.header.requestId() == 0 && entry.timer != nullptr) {
                    found = &entry;
                    break;
                }
            }
        }
        if (found == nullptr) return;
        closed.push_back(DropTimer(*found));
        found->header.requestId() = 0;
    }
    // Closed after the lock: closing waits for an expiry running on another thread, and the
    // expiry takes the lock.
    CloseTimers(closed);
}

void RequestTimeoutTable::CancelRequestTimeoutsOfCallback(RequestTimeoutCallback callback) {
    std::vector<std::unique_ptr<qz_core_ns::QZTORequestTimer>> closed;
    {
        QZCriticalSectionLock guard(m_lock);
        for (Entry& entry : m_entries) {
            if (entry.timer == nullptr || entry.callback != callback) continue;
            closed.push_back(DropTimer(entry));
            entry.header.requestId() = 0;
        }
    }
    CloseTimers(closed);
}

size_t RequestTimeoutTable::RunningTimers() {
    QZCriticalSectionLock guard(m_lock);
    size_t n = 0;
    for (const Entry& entry : m_entries) n += entry.timer != nullptr ? 1 : 0;
    return n;
}

void RequestTimeoutTable::Expired(size_t index, const qz_core_ns::QZTORequestTimer* firing) {
    RequestTimeoutCallback callback = nullptr;
    int32_t code = 0, requestId = 0, exchange = 0, userValue = 0;
    {
        QZCriticalSectionLock guard(m_lock);
        const Entry& entry = m_entries[index];
        // A timer cancelled while its expiry was on its way has nothing left to report.
        if (entry.timer.get() != firing) return;
        callback = entry.callback;
        code = entry.code;
        requestId = entry.header.requestId();
        exchange = entry.header.exchange();
        userValue = entry.userValue;
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityWarning, 10001204,
                              "RequestTimeoutTCB: Timer fired! exch %d reqId %d trnCode %d", exchange, requestId,
                              entry.header.trnCode());
    }
    // Outside the lock: a callback may register or cancel requests, and a cancellation may wait
    // for this expiry to end.
    if (callback != nullptr) callback(code, requestId, exchange, nullptr, userValue);
    std::unique_ptr<qz_core_ns::QZTORequestTimer> fired;
    {
        QZCriticalSectionLock guard(m_lock);
        Entry& entry = m_entries[index];
        // The callback may have cancelled this timer and handed the entry to another request.
        if (entry.timer.get() != firing) return;
        entry.header.requestId() = 0;
        fired = std::move(entry.timer);
    }
    // Closed and destroyed as the last step of its own expiry, which the close does not wait for.
    if (fired != nullptr) fired->Close();
}

RequestTimeoutTable& GetRequestTimeoutTable() {
    static RequestTimeoutTable table;
    return table;
}

}  // namespace palvoren_status

namespace qz_core_ns {

QZTORequestTimer::~QZTORequestTimer() = default;

void QZTORequestTimer::Start(palvoren_status::RequestTimerService& service, uint32_t milliseconds) {
    m_timer = service.StartOneShot(milliseconds, [this] { RequestTimeoutTCB(); });
}

void QZTORequestTimer::RequestTimeoutTCB() { m_table.Expired(m_entry, this); }

void QZTORequestTimer::Close() {
    if (m_timer != nullptr) m_timer->Close();
}

}  // namespace qz_core_ns
