#pragma once
// What the product-table store asks of the server core above it: the request time-outs of its
// transactions, the pending client requests that wait for a transaction to end, and who counts
// as a Palv server that may broadcast a table. The server installs them at start-up; until then
// time-outs are not watched, nothing is pending and every broadcaster is taken.
#include <cstdint>
#include <functional>
#include <string>

#include "core/Header.h"
#include "messaging/api/DOVmSession.h"

namespace qz_core_ns {

// Told of a time-out (or of a full time-out table): code, request id, exchange, text or null,
// user value.
using PTRequestTimeoutCallback = void (*)(int32_t code, int32_t requestId, int32_t exchange, const char* text,
                                          int32_t userValue);

struct PTServerHooks {
    std::function<void(qz_stream_ns::DOVmSession& session, const Header& header, int32_t code, uint32_t milliseconds,
                       PTRequestTimeoutCallback callback, int32_t userValue)>
        addRequestTimeout;
    std::function<void(qz_stream_ns::DOVmSession& session, int32_t requestId)> cancelRequestTimeout;
    std::function<void(PTRequestTimeoutCallback callback)> cancelRequestTimeoutsOfCallback;
    // Processes the next queued client request; 0 when none is queued.
    std::function<int()> processNextPendingRequest;
    // Whether the subject is the reply subject of a live Palv server of the exchange.
    std::function<bool(int32_t exchange, const std::string& subject)> isLivePalvServer;
};

// Replaces the hooks; an empty member keeps its default.
void PTInstallServerHooks(PTServerHooks hooks);

// The calls through the hooks.
void PTAddRequestTimeout(qz_stream_ns::DOVmSession& session, const Header& header, int32_t code,
                         uint32_t milliseconds, PTRequestTimeoutCallback callback, int32_t userValue);
void PTCancelRequestTimeout(qz_stream_ns::DOVmSession& session, int32_t requestId);
void PTCancelRequestTimeoutsOfCallback(PTRequestTimeoutCallback callback);
int PTProcessNextPendingRequest();
bool PTIsLivePalvServer(int32_t exchange, const std::string& subject);

}  // namespace qz_core_ns
