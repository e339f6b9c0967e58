#include "tables/ProdTableServerHooks.h"

#include <mutex>

namespace qz_core_ns {

namespace {

std::mutex& HooksLock() {
    static std::mutex lock;
    return lock;
}

PTServerHooks& Hooks() {
    static auto* hooks = new PTServerHooks();  // used by timers that may run during static destruction
    return *hooks;
}

// A copy of one hook, taken under the lock and called outside it.
template <class Member>
auto HookOf(Member member) {
    std::lock_guard<std::mutex> guard(HooksLock());
    return Hooks().*member;
}

}  // namespace

void PTInstallServerHooks(PTServerHooks hooks) {
    std::lock_guard<std::mutex> guard(HooksLock());
    PTServerHooks& installed = Hooks();
    if (hooks.addRequestTimeout) installed.addRequestTimeout = std::move(hooks.addRequestTimeout);
    if (hooks.cancelRequestTimeout) installed.cancelRequestTimeout = std::move(hooks.cancelRequestTimeout);
    if (hooks.cancelRequestTimeoutsOfCallback)
        installed.cancelRequestTimeoutsOfCallback = std::move(hooks.cancelRequestTimeoutsOfCallback);
    if (hooks.processNextPendingRequest)
        installed.processNextPendingRequest = std::move(hooks.processNextPendingRequest);
    if (hooks.isLivePalvServer) installed.isLivePalvServer = std::move(hooks.isLivePalvServer);
}

void PTAddRequestTimeout(qz_stream_ns::DOVmSession& session, const Header& header, int32_t code,
                         uint32_t milliseconds, PTRequestTimeoutCallback callback, int32_t userValue) {
    if (auto hook = HookOf(&PTServerHooks::addRequestTimeout)) hook(session, header, code, milliseconds, callback, userValue);
}

void PTCancelRequestTimeout(qz_stream_ns::DOVmSession& session, int32_t requestId) {
    if (auto hook = HookOf(&PTServerHooks::cancelRequestTimeout)) hook(session, requestId);
}

void PTCancelRequestTimeoutsOfCallback(PTRequestTimeoutCallback callback) {
    if (auto hook = HookOf(&PTServerHooks::cancelRequestTimeoutsOfCallback)) hook(callback);
}

int PTProcessNextPendingRequest() {
    auto hook = HookOf(&PTServerHooks::processNextPendingRequest);
    return hook ? hook() : 0;
}

bool PTIsLivePalvServer(int32_t exchange, const std::string& subject) {
    auto hook = HookOf(&PTServerHooks::isLivePalvServer);
    return hook ? hook(exchange, subject) : true;
}

}  // namespace qz_core_ns
