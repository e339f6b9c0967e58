#include "coreutils/osabstraction/SysHandle.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace qz_coreutils_ns {
namespace {

// Waits for several objects sleep here; every in-process object pokes it after a change. The
// lock and condition are never destroyed: a thread may still poke them while the process runs
// its exit handlers, after the static objects of this file would have gone.
struct MultipleWait {
    std::mutex lock;
    std::condition_variable cv;
};
MultipleWait& Multiple() {
    static MultipleWait* const wait = new MultipleWait;
    return *wait;
}
std::atomic<int> g_multiWaiters{0};
// Waits that also hold objects of other processes sleep on those objects' words and on this
// one, which every poke changes (under the lock of Multiple()).
alignas(4) uint32_t g_pokes = 0;
alignas(4) uint32_t g_pokeSleepers = 0;

class MultipleWaiterCount {
public:
    MultipleWaiterCount() { g_multiWaiters.fetch_add(1); }
    ~MultipleWaiterCount() { g_multiWaiters.fetch_sub(1); }
    MultipleWaiterCount(const MultipleWaiterCount&) = delete;
    MultipleWaiterCount& operator=(const MultipleWaiterCount&) = delete;
};

void Poke() {
    std::atomic_ref<uint32_t>(g_pokes).fetch_add(1);
    Multiple().cv.notify_all();
    if (std::atomic_ref<uint32_t>(g_pokeSleepers).load() != 0) qz_platform::WakeWordSleepers(&g_pokes, true);
}

// The words to sleep on after a pass that took nothing: those of the shared objects that
// could not be had (with the index of each one's object), and whether an object without a
// word was among them.
struct PassWords {
    qz_platform::WaitWord words[kSysMaximumWaitObjects + 1];
    uint32_t owners[kSysMaximumWaitObjects + 1];
    uint32_t watched = 0;
    bool unwatched = false;
    void Watch(const qz_platform::WaitWord& word, uint32_t owner) {
        if (word.word == nullptr) {
            unwatched = true;
            return;
        }
        owners[watched] = owner;
        words[watched++] = word;
    }
};

// Whether a wait's result took the object of the index.
bool TookObject(uint32_t result, uint32_t index, bool waitAll) {
    if (result == kSysWaitTimeout || result == kSysWaitFailed) return false;
    return waitAll || result == kSysWaitObject0 + index || result == kSysWaitAbandoned0 + index;
}

// One pass over the objects; kSysWaitTimeout when the wait is not satisfied yet. An in-process
// object gives no word: g_pokes stands for it.
uint32_t TryAll(uint32_t count, const SysHandleHolder* holders, bool waitAll, PassWords* pass) {
    pass->watched = 0;
    pass->unwatched = false;
    auto tryOne = [&](uint32_t i) {
        qz_platform::WaitWord word;
        const uint32_t r = holders[i].handle->TryAcquireWatched(&word);
        if (r == kSysWaitTimeout && !holders[i].handle->NotifiesMultipleWaiters()) pass->Watch(word, i);
        return r;
    };
    if (!waitAll) {
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t r = tryOne(i);
            if (r == kSysWaitObject0 || r == kSysWaitAbandoned0) return r + i;
        }
        return kSysWaitTimeout;
    }
    uint32_t result = kSysWaitObject0;
    bool abandoned = false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t r = tryOne(i);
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
        std::lock_guard<std::mutex> g(Multiple().lock);
        Poke();
    }
}

void SysKernelObject::NotifyMultipleWaitersLocked() { Poke(); }

void SysHandleHolderReset(SysHandleHolder& holder) { holder.handle.reset(); }

void SysHandleDuplicate(SysHandleHolder& holder, const SysHandleHolder& source) { holder.handle = source.handle; }

void SysHandleAssignDuplicate(SysHandleHolder& holder, const SysHandleHolder& source) {
    if (&holder == &source) return;
    holder.handle.reset();
    holder.handle = source.handle;
}

uint32_t SysWaitForMultiple(uint32_t count, const SysHandleHolder* holders, int waitAll, uint32_t timeoutMs) {
    if (count == 0 || count > kSysMaximumWaitObjects || holders == nullptr) return kSysWaitFailed;
    bool anyNotifies = false;
    for (uint32_t i = 0; i < count; ++i) {
        if (holders[i].IsEmpty()) return kSysWaitFailed;
        anyNotifies = anyNotifies || holders[i].handle->NotifiesMultipleWaiters();
    }
    if (count == 1) return holders[0].handle->Wait(timeoutMs);

    const bool all = waitAll == 1;
    const bool limited = timeoutMs != kSysInfinite;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    PassWords pass;
    qz_platform::LockWordWakes<uint32_t> lockWakes;
    MultipleWaiterCount registered;
    MultipleWait& multiple = Multiple();
    std::unique_lock<std::mutex> lock(multiple.lock);
    for (;;) {
        const uint32_t pokes = std::atomic_ref<uint32_t>(g_pokes).load();
        uint32_t r = TryAll(count, holders, all, &pass);
        lockWakes.HandOn([&](uint32_t owner) { return TookObject(r, owner, all); });
        if (r != kSysWaitTimeout) return r;
        if (timeoutMs == 0) return kSysWaitTimeout;
        auto now = std::chrono::steady_clock::now();
        if (limited && now >= deadline) return kSysWaitTimeout;
        // Only objects of this process can release the wait: they poke the condition.
        if (pass.watched == 0 && !pass.unwatched) {
            if (!limited)
                multiple.cv.wait(lock);
            else
                multiple.cv.wait_until(lock, deadline);
            continue;
        }
        // Without a word for every object, the others are looked at again every millisecond.
        auto until = deadline;
        if (pass.unwatched && (!limited || now + std::chrono::milliseconds(1) < deadline))
            until = now + std::chrono::milliseconds(1);
        if (pass.watched > 0) {
            if (anyNotifies) pass.words[pass.watched++] = qz_platform::WaitWord{&g_pokes, pokes, &g_pokeSleepers, true};
            lock.unlock();
            const qz_platform::WordSleep slept =
                qz_platform::SleepOnWords(pass.words, pass.watched, limited || pass.unwatched ? &until : nullptr);
            lock.lock();
            if (slept == qz_platform::WordSleep::Changed) lockWakes.Remember(pass.words, pass.owners, pass.watched);
            if (slept != qz_platform::WordSleep::Unavailable) continue;
        }
        // Without a wait for several words: look again every millisecond.
        auto slice = now + std::chrono::milliseconds(1);
        multiple.cv.wait_until(lock, limited && deadline < slice ? deadline : slice);
    }
}

}  // namespace qz_coreutils_ns
