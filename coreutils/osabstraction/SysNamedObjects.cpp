#include "coreutils/osabstraction/SysNamedObjects.h"

#include <memory>
#include <stdexcept>

#include "coreutils/osabstraction/SysThreadCondition.h"
#include "platform/KernelObjects.h"
#include "platform/LastError.h"

namespace qz_coreutils_ns {
namespace {

uint32_t ToWaitResult(qz_platform::WaitResult result) {
    switch (result) {
        case qz_platform::WaitResult::Signaled: return kSysWaitObject0;
        case qz_platform::WaitResult::Abandoned: return kSysWaitAbandoned0;
        case qz_platform::WaitResult::Timeout: return kSysWaitTimeout;
        case qz_platform::WaitResult::Failed: break;
    }
    return kSysWaitFailed;
}

int64_t ToPlatformTimeout(uint32_t timeoutMs) {
    return timeoutMs == kSysInfinite ? qz_platform::kWaitInfinite : static_cast<int64_t>(timeoutMs);
}

class SharedEvent final : public SysKernelObject {
public:
    SharedEvent(std::unique_ptr<qz_platform::KernelEvent> event, bool manualReset)
        : m_event(std::move(event)), m_manualReset(manualReset) {}
    uint32_t TryAcquire() override { return Wait(0); }
    uint32_t TryAcquireWatched(qz_platform::WaitWord* word) override { return ToWaitResult(m_event->TryWait(word)); }
    uint32_t Wait(uint32_t timeoutMs) override { return ToWaitResult(m_event->Wait(ToPlatformTimeout(timeoutMs))); }
    void Unacquire() override {
        if (!m_manualReset) m_event->Set();
    }
    bool Signal() override { return m_event->Set(); }
    bool Reset() override { return m_event->Reset(); }

private:
    std::unique_ptr<qz_platform::KernelEvent> m_event;
    const bool m_manualReset;
};

class SharedMutex final : public SysKernelObject {
public:
    explicit SharedMutex(std::unique_ptr<qz_platform::KernelMutex> mutex) : m_mutex(std::move(mutex)) {}
    uint32_t TryAcquire() override { return Wait(0); }
    uint32_t TryAcquireWatched(qz_platform::WaitWord* word) override { return ToWaitResult(m_mutex->TryWait(word)); }
    uint32_t Wait(uint32_t timeoutMs) override { return ToWaitResult(m_mutex->Wait(ToPlatformTimeout(timeoutMs))); }
    void Unacquire() override { m_mutex->Release(); }
    bool ReleaseMutex() { return m_mutex->Release(); }

private:
    std::unique_ptr<qz_platform::KernelMutex> m_mutex;
};

}  // namespace

SysHandle SysCreateEventHandle(const std::string& name, bool manualReset) {
    try {
        std::unique_ptr<qz_platform::KernelEvent> event = qz_platform::KernelEvent::Create(name, manualReset, false);
        if (event == nullptr) return nullptr;
        return std::make_shared<SharedEvent>(std::move(event), manualReset);
    } catch (const std::exception&) {  // a name the system cannot hold
        qz_platform::SetLastError(qz_platform::kErrorInvalidName);
        return nullptr;
    }
}

SysHandle SysCreateMutexHandle(const std::string& name) {
    try {
        std::unique_ptr<qz_platform::KernelMutex> mutex = qz_platform::KernelMutex::Create(name, false);
        if (mutex == nullptr) return nullptr;
        return std::make_shared<SharedMutex>(std::move(mutex));
    } catch (const std::exception&) {
        qz_platform::SetLastError(qz_platform::kErrorInvalidName);
        return nullptr;
    }
}

bool SysReleaseMutexHandle(const SysHandle& handle) {
    auto* mutex = dynamic_cast<SharedMutex*>(handle.get());
    return mutex != nullptr && mutex->ReleaseMutex();
}

bool SysNamedEventCreate(SysHandleHolder& holder, bool manualReset, const char* name, const void* /*securityAttributes*/) {
    holder.handle.reset();
    if (name == nullptr) return false;
    holder.handle = SysCreateEventHandle(name, manualReset);
    return holder.handle != nullptr;
}

}  // namespace qz_coreutils_ns
