#include "coreutils/osabstraction/SysThreadCondition.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>

namespace qz_coreutils_ns {
namespace {

// An unnamed event of this process.
class LocalEvent final : public SysKernelObject {
public:
    explicit LocalEvent(bool manualReset) : m_manualReset(manualReset) {}

    uint32_t TryAcquire() override {
        std::lock_guard<std::mutex> g(m_lock);
        return TakeLocked() ? kSysWaitObject0 : kSysWaitTimeout;
    }

    uint32_t Wait(uint32_t timeoutMs) override {
        std::unique_lock<std::mutex> lock(m_lock);
        if (timeoutMs == kSysInfinite) {
            m_changed.wait(lock, [this] { return m_signalled; });
        } else if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_signalled; })) {
            return kSysWaitTimeout;
        }
        TakeLocked();
        return kSysWaitObject0;
    }

    void Unacquire() override {
        if (m_manualReset) return;
        SetLocked();
        NotifyMultipleWaitersLocked();
    }

    bool Signal() override {
        SetLocked();
        NotifyMultipleWaiters();
        return true;
    }

    bool Reset() override {
        std::lock_guard<std::mutex> g(m_lock);
        m_signalled = false;
        return true;
    }

    bool NotifiesMultipleWaiters() const override { return true; }

private:
    void SetLocked() {
        std::lock_guard<std::mutex> g(m_lock);
        m_signalled = true;
        if (m_manualReset) {
            m_changed.notify_all();
        } else {
            m_changed.notify_one();
        }
    }

    bool TakeLocked() {
        if (!m_signalled) return false;
        if (!m_manualReset) m_signalled = false;
        return true;
    }

    const bool m_manualReset;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_signalled = false;
};

}  // namespace

void SysConditionInit(SYSThreadCondition& condition, bool manualReset) {
    condition.handle.reset();
    try {
        condition.handle = std::make_shared<LocalEvent>(manualReset);
    } catch (const std::exception&) {
        throw std::runtime_error("unable to create event for SYSThreadCondition");
    }
}

bool SysConditionSignal(SYSThreadCondition& condition) {
    return condition.handle != nullptr && condition.handle->Signal();
}

bool SysConditionReset(SYSThreadCondition& condition) {
    return condition.handle != nullptr && condition.handle->Reset();
}

bool SysConditionWait(SYSThreadCondition& condition, uint32_t timeoutMs) {
    uint32_t r = condition.handle != nullptr ? condition.handle->Wait(timeoutMs) : kSysWaitFailed;
    if (r == kSysWaitObject0 || r == kSysWaitAbandoned0) return true;
    if (r == kSysWaitTimeout) return false;
    throw std::runtime_error("SysConditionWait Error");
}

bool SysConditionTimedWait(SYSThreadCondition& condition, uint32_t timeoutMs) {
    if (condition.handle == nullptr) return false;
    uint32_t r = condition.handle->Wait(timeoutMs);
    return r == kSysWaitObject0 || r == kSysWaitAbandoned0;
}

bool SysConditionIsValid(const SYSThreadCondition& condition) { return condition.handle != nullptr; }

int SysConditionDestroy(SYSThreadCondition& condition) {
    if (condition.handle == nullptr) return 0;
    condition.handle.reset();
    return 1;
}

void SysEventHandleInit(SYSThreadCondition& condition) { condition.handle.reset(); }

}  // namespace qz_coreutils_ns
