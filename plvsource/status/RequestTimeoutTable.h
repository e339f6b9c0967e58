#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/Header.h"
#include "coreutils/osabstraction/QZCriticalSection.h"

// Requests sent to another server for which a reply is expected: each gets a one-shot timer,
// and its callback hears of the time-out when the reply does not come first.
namespace palvoren_status {

class RequestTimeoutTable;

// Told of a time-out or an overflow: (code, request id, exchange, text or null, user value).
using RequestTimeoutCallback = void (*)(int32_t code, int32_t requestId, int32_t exchange, const char* text,
                                        int32_t userValue);

// A running one-shot timer of the event loop.
class RequestTimer {
public:
    virtual ~RequestTimer();
    // Cancels the timer, waiting while its expiry runs on another thread. The owner may close
    // and destroy a timer from within the timer's own expiry.
    virtual void Close() = 0;
};

// Where the timers come from: a messaging session's timers, which run their expiries on the
// session's event loop.
class RequestTimerService {
public:
    virtual ~RequestTimerService();
    virtual std::unique_ptr<RequestTimer> StartOneShot(uint32_t milliseconds, std::function<void()> expiry) = 0;
};

}  // namespace palvoren_status

namespace qz_core_ns {

// The time-out timer of one entry of the request time-out table.
class QZTORequestTimer {
public:
    QZTORequestTimer(palvoren_status::RequestTimeoutTable& table, size_t entry) : m_table(table), m_entry(entry) {}
    virtual ~QZTORequestTimer();
    QZTORequestTimer(const QZTORequestTimer&) = delete;
    QZTORequestTimer& operator=(const QZTORequestTimer&) = delete;

    void Start(palvoren_status::RequestTimerService& service, uint32_t milliseconds);
    // The timer fired.
    void RequestTimeoutTCB();
    void Close();

private:
    palvoren_status::RequestTimeoutTable& m_table;
    size_t m_entry;
    std::unique_ptr<palvoren_status::RequestTimer> m_timer;
};

}  // namespace qz_core_ns

namespace palvoren_status {

inline constexpr size_t kRequestTimeoutEntries = 64;

class RequestTimeoutTable {
public:
    RequestTimeoutTable();
    RequestTimeoutTable(const RequestTimeoutTable&) = delete;
    RequestTimeoutTable& operator=(const RequestTimeoutTable&) = delete;
    ~RequestTimeoutTable();

    void AddRequestTimeout(RequestTimerService& session, const qz_core_ns::Header& header, int32_t code,
                           uint32_t milliseconds, RequestTimeoutCallback callback, int32_t userValue);
    void CancelRequestTimeout(RequestTimerService& session, int32_t requestId);
    void CancelRequestTimeoutsOfCallback(RequestTimeoutCallback callback);

    // The number of entries with a running timer.
    size_t RunningTimers();

private:
    friend class qz_core_ns::QZTORequestTimer;
    struct Entry {
        RequestTimeoutCallback callback = nullptr;
        int32_t userValue = 0;
        qz_core_ns::Header header;
        int32_t code = 0;
        std::unique_ptr<qz_core_ns::QZTORequestTimer> timer;
        // An entry whose id a second registration cleared keeps its timer until the timer is
        // cancelled or fires, so that no running timer is left without its entry.
        bool IsFree() const { return timer == nullptr; }
    };
    void Expired(size_t entry, const qz_core_ns::QZTORequestTimer* firing);
    // Takes the entry's timer out; the caller holds the lock and closes it after releasing it.
    std::unique_ptr<qz_core_ns::QZTORequestTimer> DropTimer(Entry& entry);
    static void CloseTimers(std::vector<std::unique_ptr<qz_core_ns::QZTORequestTimer>>& timers);

    qz_coreutils_ns::QZCriticalSection m_lock;
    std::array<Entry, kRequestTimeoutEntries> m_entries;
};

// The process-wide table.
RequestTimeoutTable& GetRequestTimeoutTable();

}  // namespace palvoren_status
