#include "messaging/api/DataHookEvents.h"

#include <atomic>

namespace qz_stream_ns::detail {

namespace {
std::atomic<DataHookRunner> g_runner{nullptr};
}  // namespace

void InstallDataHookRunner(DataHookRunner runner) { g_runner.store(runner, std::memory_order_release); }

void RaiseDataHookEvent(int32_t kind, DOVmSession& session) {
    const DataHookRunner runner = g_runner.load(std::memory_order_acquire);
    if (runner == nullptr) return;
    runner(kind, 1, session);
    runner(kind, 2, session);
}

}  // namespace qz_stream_ns::detail
