#include "messaging/api/DOVErrorHooks.h"

#include <atomic>

namespace qz_stream_ns {

namespace {
std::atomic<DOVErrorHookRegistry*> g_chain{nullptr};
}  // namespace

DOVErrorHookRegistry* GetDOVErrorHookRegistry() {
    static DOVErrorHookRegistry* const chain = [] {
        auto* made = new DOVErrorHookRegistry();
        g_chain.store(made, std::memory_order_release);
        return made;
    }();
    return chain;
}

namespace detail {

void RunRecordCreationErrorHooks(const std::string& exceptionText) {
    DOVErrorHookRegistry* chain = g_chain.load(std::memory_order_acquire);
    if (chain == nullptr || chain->IsEmpty()) return;
    DOVErrorHookArg arg;
    arg.text = "DOV (error): exception creating object: " + exceptionText;
    chain->RunInMode(1, arg);
}

}  // namespace detail

}  // namespace qz_stream_ns
