#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "core/Header.h"
#include "coreutils/osabstraction/QZCriticalSection.h"

// Client requests that wait until the running file transfer has ended.
namespace palvoren_status {

inline constexpr int32_t kPendingRequestMaxAgeSeconds = 30;

class PendingRequestQueue {
public:
    // A handler of a queued request: its header, its reply address and the host it came from
    // (network order; 0 for this host, as the messaging layer tells it).
    using Handler =
        std::function<void(const qz_core_ns::Header& header, const std::string& replyAddress, uint32_t sendingHost)>;
    // What the queue asks of its surroundings; an empty handler drops its requests.
    struct Environment {
        std::function<int32_t()> now;               // seconds since 1970
        std::function<bool()> isFileTransferIdle;   // the process-wide file transfer
        Handler loadProductTable;                   // QZ_PRODTBL_LOADREQ and its FTP forms
        Handler handleExchangeConfigRequest;        // QZ_LOAD_EXCHCFG
        Handler receiveExchangeConfigUpdate;        // QZ_UPDATE_EXCHCFG
    };

    // The system clock, the process-wide file transfer and no handlers until SetEnvironment.
    static Environment DefaultEnvironment();
    explicit PendingRequestQueue(Environment environment = DefaultEnvironment());
    PendingRequestQueue(const PendingRequestQueue&) = delete;
    PendingRequestQueue& operator=(const PendingRequestQueue&) = delete;

    // The file-transfer and configuration components install their parts at start-up.
    void SetEnvironment(Environment environment);
    // The product-table store's part alone.
    void SetLoadProductTableHandler(Handler handler);
    // The configuration exchange's parts alone.
    void SetExchangeConfigHandlers(Handler handleRequest, Handler receiveUpdate);
    // Queues a request that arrived now from the host.
    void Push(const qz_core_ns::Header& header, const std::string& replyAddress, uint32_t sendingHost = 0);
    // 0 when the queue is empty; else 1, having processed the oldest fresh entry when the file
    // transfer is idle (entries older than 30 seconds are dropped unanswered on the way).
    int ProcessNext();
    size_t Size();

private:
    struct Entry {
        int32_t arrival = 0;
        qz_core_ns::Header header;
        std::string replyAddress;
        uint32_t sendingHost = 0;
    };
    Handler HandlerFor(int32_t trnCode) const;

    Environment m_environment;
    qz_coreutils_ns::QZCriticalSection m_lock;
    std::deque<Entry> m_entries;
};

// The process-wide queue.
PendingRequestQueue& GetPendingRequestQueue();

}  // namespace palvoren_status
