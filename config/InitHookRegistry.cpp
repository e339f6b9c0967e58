#include "config/InitHookRegistry.h"

#include <atomic>
#include <cstdlib>
#include <thread>

#include "messaging/api/DataHookEvents.h"

namespace {

template <class Chain>
Chain* GetChain(std::atomic<int32_t>& state, std::atomic<Chain*>& chain, Chain* existing, void (*exitHandler)()) {
    for (;;) {
        if (state.load(std::memory_order_acquire) == 2) return chain.load(std::memory_order_acquire);
        int32_t expected = 0;
        if (state.compare_exchange_strong(expected, 1)) break;
        std::this_thread::yield();
    }
    try {
        chain.store(existing != nullptr ? existing : new Chain(), std::memory_order_release);
        std::atexit(exitHandler);
    } catch (...) {
        state.store(0, std::memory_order_release);
        throw;
    }
    state.store(2, std::memory_order_release);
    return chain.load(std::memory_order_acquire);
}

std::atomic<int32_t> g_initState{0};
std::atomic<InitHookRegistry*> g_initChain{nullptr};
std::atomic<int32_t> g_messageState{0};
std::atomic<MessageHookRegistry*> g_messageChain{nullptr};

void DeleteInitChain() { delete g_initChain.exchange(nullptr); }
void DeleteMessageChain() { delete g_messageChain.exchange(nullptr); }

// The messaging event loop's data events go to the message-diagnostics chain, when it exists
// and holds hooks.
void RunDataHooks(int32_t kind, int32_t mode, qz_stream_ns::DOVmSession& session) {
    MessageHookRegistry* chain = g_messageChain.load(std::memory_order_acquire);
    if (chain == nullptr || chain->IsEmpty()) return;
    qz_stream_ns::MessageHookArg event;
    event.kind = kind;
    event.session = &session;
    chain->RunInMode(mode, event);
}

[[maybe_unused]] const bool g_dataHooksInstalled = [] {
    qz_stream_ns::detail::InstallDataHookRunner(&RunDataHooks);
    return true;
}();

}  // namespace

InitHookRegistry* GetInitHookRegistry(InitHookRegistry* existing) {
    return GetChain(g_initState, g_initChain, existing, &DeleteInitChain);
}

MessageHookRegistry* GetMessageHookRegistry(MessageHookRegistry* existing) {
    return GetChain(g_messageState, g_messageChain, existing, &DeleteMessageChain);
}

namespace qz_stream_ns {

namespace {
std::atomic<MessageHookFunction> g_diagListenWork{nullptr};
}  // namespace

void InstallDiagListenWork(MessageHookFunction work) { g_diagListenWork.store(work); }

void DiagListenHook::operator()(qz_hook_ns::HookContext& context, const MessageHookArg& event) const {
    if (MessageHookFunction work = g_diagListenWork.load()) work(context, event);
}

}  // namespace qz_stream_ns
