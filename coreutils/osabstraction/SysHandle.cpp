#include "coreutils/osabstraction/SysHandle.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace qz_coreutils_ns {
namespace {

// Waits for several objects sleep here; every in-process object pokes it after a change.
std::mutex g_multiLock;
std::condition_variable g_multiCv;
std::atomic<int> g_multiWaiters{0};

class MultipleWaiterCount {
public:
    MultipleWaiterCount() { g_multiWaiters.fetch_add(1); }
    ~MultipleWaiterCount() { g_multiWaiters.fetch_sub(1); }
    MultipleWaiterCount(const MultipleWaiterCount&) = delete;
    MultipleWaiterCount& operator=(const MultipleWaiterCount&) = delete;
};

// One pass over the objects; kSysWaitTimeout when the wait is not satisfied yet.
uint32_t TryAll(uint32_t count, const SysHandleHolder* holders, bool waitAll) {
    if (!waitAll) {
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t r = holders[i].handle->TryAcquire();
            if (r == kSysWaitObject0 || r == kSysWaitAbandoned0) return r + i;
        }
        return kSysWaitTimeout;
    }
    uint32_t result = kSysWaitObject0;
    bool abandoned = false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t r = holders[i].handle->TryAcquire();
        if (r == kSysWaitObject0) continue;
        if (r == kSysWaitAbandoned0) {
            if (!abandoned) result = kSysWaitAbandoned0 + i;
            abandoned = true;
            continue;
        }
        for (uint32_t j = i; j-- > 0;) holders[j].handle->Unacquire();
        return kSysWaitTimeout;
    }
    return result;
}

}  // namespace

SysKernelObject::~SysKernelObject() = default;

void SysKernelObject::NotifyMultipleWaiters() {
    if (g_multiWaiters.load() > 0) {
        std::lock_guard<std::mutex> g(g_multiLock);
        g_multiCv.notify_all();
    }
}

void SysKernelObject::NotifyMultipleWaitersLocked() { g_multiCv.notify_all(); }

void SysHandleHolderReset(SysHandleHolder& holder) { holder.handle.reset(); }

void SysHandleDuplicate(SysHandleHolder& holder, const SysHandleHolder& source) { holder.handle = source.handle; }

void SysHandleAssignDuplicate(SysHandleHolder& holder, const SysHandleHolder& source) {
    if (&holder == &source) return;
    holder.handle.reset();
    holder.handle = source.handle;
}

uint32_t SysWaitForMultiple(uint32_t count, const SysHandleHolder* holders, int waitAll, uint32_t timeoutMs) {
    if (count == 0 || count > kSysMaximumWaitObjects || holders == nullptr) return kSysWaitFailed;
    bool allNotify = true;
    for (uint32_t i = 0; i < count; ++i) {
        if (holders[i].IsEmpty()) return kSysWaitFailed;
        allNotify = allNotify && holders[i].handle->NotifiesMultipleWaiters();
    }
    if (count == 1) return holders[0].handle->Wait(timeoutMs);

    const bool all = waitAll == 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    MultipleWaiterCount registered;
    std::unique_lock<std::mutex> lock(g_multiLock);
    for (;;) {
        uint32_t r = TryAll(count, holders, all);
        if (r != kSysWaitTimeout) return r;
        if (timeoutMs == 0) return kSysWaitTimeout;
        auto now = std::chrono::steady_clock::now();
        if (timeoutMs != kSysInfinite && now >= deadline) return kSysWaitTimeout;
        if (!allNotify) {
            auto slice = now + std::chrono::milliseconds(1);
            g_multiCv.wait_until(lock, timeoutMs != kSysInfinite && deadline < slice ? deadline : slice);
        } else if (timeoutMs == kSysInfinite) {
            g_multiCv.wait(lock);
        } else {
            g_multiCv.wait_until(lock, deadline);
        }
    }
}

}  // namespace qz_coreutils_ns
