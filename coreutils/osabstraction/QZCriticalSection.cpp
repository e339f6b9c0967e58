#include "coreutils/osabstraction/QZCriticalSection.h"

#include <pthread.h>

#include <chrono>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/ConfigLookup.h"
#include "coreutils/osabstraction/CrashReport.h"
#include "coreutils/osabstraction/SysThread.h"
#include "coreutils/osabstraction/SysThreadId.h"

namespace qz_coreutils_ns {
namespace {

// Failed tries that only yield before the limit is looked at.
constexpr uint32_t kYieldingTries = 74;

uint32_t SystemTickCount() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool LogOnCoreLogger(const char* text, int32_t severity, uint32_t messageId) {
    return qz_log::GetCoreLogger()->LogText(text, severity, messageId);
}

std::mutex g_hooksLock;
CriticalSectionHooks g_hooks{&SystemTickCount, &WriteCallStackReport, &LogOnCoreLogger};

CriticalSectionHooks Hooks() {
    std::lock_guard<std::mutex> g(g_hooksLock);
    return g_hooks;
}

}  // namespace

struct SysCriticalSection {
    pthread_mutex_t mutex;
    std::atomic<uint32_t> owner{0};
    uint32_t recursion = 0;
};

QZCriticalSection::QZCriticalSection(const QZCriticalSection& other)
    : m_pSection(other.m_pSection), m_pRefCount(other.m_pRefCount) {
    if (m_pRefCount != nullptr) m_pRefCount->fetch_add(1, std::memory_order_relaxed);
}

QZCriticalSection::~QZCriticalSection() {
    if (m_pRefCount == nullptr) return;
    if (m_pRefCount->fetch_sub(1, std::memory_order_acq_rel) == 1) {
        pthread_mutex_destroy(&m_pSection->mutex);
        delete m_pSection;
        delete m_pRefCount;
    }
}

void QZCriticalSection::Init(uint32_t /*spinCount*/) {
    auto* count = new std::atomic<int32_t>(1);
    auto* section = new (std::nothrow) SysCriticalSection;
    if (section == nullptr) {
        delete count;
        throw std::bad_alloc();
    }
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(&section->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        delete section;
        delete count;
        throw std::runtime_error("Unable To Initialize CriticalSection");
    }
    m_pRefCount = count;
    m_pSection = section;
}

void QZCriticalSection::Enter() {
    pthread_mutex_lock(&m_pSection->mutex);
    if (m_pSection->recursion++ == 0) m_pSection->owner.store(SysGetCurrentThreadId(), std::memory_order_relaxed);
}

bool QZCriticalSection::TryEnter() {
    if (pthread_mutex_trylock(&m_pSection->mutex) != 0) return false;
    if (m_pSection->recursion++ == 0) m_pSection->owner.store(SysGetCurrentThreadId(), std::memory_order_relaxed);
    return true;
}

void QZCriticalSection::Leave() {
    if (--m_pSection->recursion == 0) m_pSection->owner.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&m_pSection->mutex);
}

uint32_t QZCriticalSection::OwnerThreadId() const {
    return m_pSection == nullptr ? 0 : m_pSection->owner.load(std::memory_order_relaxed);
}

QZCriticalSectionLock::QZCriticalSectionLock(QZCriticalSection& section, bool lockNow) : m_pSection(&section) {
    if (lockNow) Lock();
}

void QZCriticalSectionLock::Lock() {
    if (IsDeadlockDetectionEnabled()) {
        LockWithDeadlockReport(kDeadlockReportLimitMs);
        return;
    }
    LockDirect();
}

void QZCriticalSectionLock::LockDirect() {
    m_pSection->Enter();
    ++m_uEntries;
}

bool QZCriticalSectionLock::TryLockFor(uint32_t limitMs) {
    if (limitMs == 0xFFFFFFFFu) {
        LockDirect();
        return true;
    }
    uint32_t failures = 0;
    uint32_t start = 0;
    for (;;) {
        if (m_pSection->TryEnter()) {
            ++m_uEntries;
            return true;
        }
        ++failures;
        if (failures == 1) start = Hooks().tickCount();
        if (failures <= kYieldingTries) {
            SysSleep(0);
            continue;
        }
        if (static_cast<uint32_t>(Hooks().tickCount() - start) > limitMs) return false;
        SysSleep(1);
    }
}

void QZCriticalSectionLock::LockWithDeadlockReport(uint32_t limitMs) {
    if (TryLockFor(limitMs)) return;
    const int previousDumpType = GetMiniDumpType();
    std::string text = "Potential Deadlock detected! Logging Stack after waiting for " + std::to_string(limitMs / 1000) +
                       " seconds. Current Thread ID: " + std::to_string(SysGetCurrentThreadId()) +
                       ". Thread that owns the CriticalSection: " + std::to_string(m_pSection->OwnerThreadId()) + ".";
    SetMiniDumpType(GetConfiguredMiniDumpType());
    Hooks().writeCallStackReport(text.c_str());
    SetMiniDumpType(previousDumpType);
    text += " Generated Mini dump.";
    Hooks().logText(text.c_str(), qz_log::kSeverityWarning, 1);
    LockDirect();
}

void QZCriticalSectionLock::LeaveAll() {
    while (m_uEntries > 0) {
        m_pSection->Leave();
        --m_uEntries;
    }
}

template <typename T, typename Read>
T DeadlockDetectionSettings::ReadOnce(OnceValue<T>& setting, Read read) {
    const uint32_t self = SysGetCurrentThreadId();
    for (;;) {
        int state = setting.state.load(std::memory_order_acquire);
        if (state == 2) return setting.value;
        if (state == 1) {
            // A nested call while this thread reads the configuration gets the current value.
            if (setting.readerThreadId.load() == self) return setting.value;
            SysSleep(0);
            continue;
        }
        int expected = 0;
        if (!setting.state.compare_exchange_strong(expected, 1)) continue;
        setting.readerThreadId.store(self);
        try {
            T value = setting.value;
            if (ConfigIsLoaded() && read(&value)) setting.value = value;
        } catch (...) {
            setting.readerThreadId.store(0);
            setting.state.store(0, std::memory_order_release);
            throw;
        }
        setting.readerThreadId.store(0);
        setting.state.store(2, std::memory_order_release);
        return setting.value;
    }
}

bool DeadlockDetectionSettings::IsDeadlockDetectionEnabled() {
    return ReadOnce(m_detection, [](bool* v) { return ConfigGetBool("AConfig.Core.EnableDeadlockDetection", v); });
}

int DeadlockDetectionSettings::GetConfiguredMiniDumpType() {
    return ReadOnce(m_miniDumpType, [](int* v) { return ConfigGetInt("AConfig.Core.MiniDumpType", v); });
}

namespace {
DeadlockDetectionSettings& ProcessSettings() {
    static DeadlockDetectionSettings settings;
    return settings;
}
}  // namespace

bool IsDeadlockDetectionEnabled() { return ProcessSettings().IsDeadlockDetectionEnabled(); }
int GetConfiguredMiniDumpType() { return ProcessSettings().GetConfiguredMiniDumpType(); }

CriticalSectionHooks SetCriticalSectionHooks(const CriticalSectionHooks& hooks) {
    std::lock_guard<std::mutex> g(g_hooksLock);
    CriticalSectionHooks previous = g_hooks;
    g_hooks = hooks;
    if (g_hooks.tickCount == nullptr) g_hooks.tickCount = &SystemTickCount;
    if (g_hooks.writeCallStackReport == nullptr) g_hooks.writeCallStackReport = &WriteCallStackReport;
    if (g_hooks.logText == nullptr) g_hooks.logText = &LogOnCoreLogger;
    return previous;
}

ReadWriteLock::ReadWriteLock() : m_section(3000) { SysConditionInit(m_writerWake, false); }

void ReadWriteLock::LockShared() {
    // Without a writer a reader only counts itself. A writer counts itself before it looks at
    // the readers, and a reader counts itself before it looks at the writers, so at least one
    // of the two sees the other: either the writer waits for this reader, or the reader backs
    // out and queues behind the writer in the critical section, as every reader did before.
    m_readers.fetch_add(1);
    if (m_waitingWriters.load() == 0) return;
    UnlockShared();
    m_section.Enter();
    m_readers.fetch_add(1);
    m_section.Leave();
}

void ReadWriteLock::UnlockShared() {
    if (m_readers.fetch_sub(1) == 1 && m_waitingWriters.load() != 0) SysConditionSignal(m_writerWake);
}

ReadWriteLock::ReaderScope::ReaderScope(ReadWriteLock& lock, bool lockNow) : m_lock(&lock) {
    if (lockNow) Acquire();
}

void ReadWriteLock::ReaderScope::Acquire() {
    m_lock->LockShared();
    m_entries.fetch_add(1);
}

void ReadWriteLock::ReaderScope::Release() {
    while (m_entries.load() > 0) {
        m_lock->UnlockShared();
        m_entries.fetch_sub(1);
    }
}

ReadWriteLock::WriterScope::WriterScope(ReadWriteLock& lock, bool lockNow) : m_lock(&lock) {
    if (lockNow) Acquire();
}

void ReadWriteLock::WriterScope::Acquire() {
    m_lock->m_section.Enter();
    ++m_lock->m_writerRecursion;
    m_lock->m_waitingWriters.fetch_add(1);
    while (m_lock->m_readers.load() != 0) SysConditionWait(m_lock->m_writerWake, kSysInfinite);
    m_entries.fetch_add(1);
}

void ReadWriteLock::WriterScope::Release() {
    while (m_entries.load() > 0) {
        m_lock->m_waitingWriters.fetch_sub(1);
        --m_lock->m_writerRecursion;
        m_lock->m_section.Leave();
        m_entries.fetch_sub(1);
    }
}

}  // namespace qz_coreutils_ns
