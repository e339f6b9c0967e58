#include "coreutils/osabstraction/QZCriticalSection.h"

#include <pthread.h>
#include <sched.h>

#include <new>
#include <stdexcept>

#include "coreutils/osabstraction/SysThreadId.h"

namespace qz_coreutils_ns {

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
        LockWithDeadlockReport(15000);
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
    // Interim: yield then poll; the full timing rules come with the OS layer.
    for (int i = 0; i < 74; ++i) {
        if (m_pSection->TryEnter()) {
            ++m_uEntries;
            return true;
        }
        sched_yield();
    }
    (void)limitMs;
    if (m_pSection->TryEnter()) {
        ++m_uEntries;
        return true;
    }
    return false;
}

void QZCriticalSectionLock::LockWithDeadlockReport(uint32_t limitMs) {
    if (TryLockFor(limitMs)) return;
    LockDirect();
}

void QZCriticalSectionLock::LeaveAll() {
    while (m_uEntries > 0) {
        m_pSection->Leave();
        --m_uEntries;
    }
}

bool IsDeadlockDetectionEnabled() { return false; }
int GetConfiguredMiniDumpType() { return 2; }

}  // namespace qz_coreutils_ns
