#pragma once
#include <atomic>
#include <cstdint>

namespace qz_coreutils_ns {

// The recursive lock behind a QZCriticalSection: re-entrant for its owner, with the owner's
// thread id kept for deadlock reports.
struct SysCriticalSection;

// The mutual-exclusion type of the whole program. Built in two steps (the constructor, then
// Init with a spin count); copies share the same lock through a reference count.
class QZCriticalSection {
public:
    QZCriticalSection() = default;
    explicit QZCriticalSection(uint32_t spinCount) { Init(spinCount); }
    QZCriticalSection(const QZCriticalSection& other);
    QZCriticalSection& operator=(const QZCriticalSection&) = delete;
    virtual ~QZCriticalSection();

    // Throws std::bad_alloc when storage cannot be had, std::runtime_error
    // "Unable To Initialize CriticalSection" when the lock cannot be set up.
    void Init(uint32_t spinCount);
    bool IsInitialized() const { return m_pSection != nullptr; }

    void Enter();
    bool TryEnter();
    void Leave();
    // Thread id of the current owner, 0 when free.
    uint32_t OwnerThreadId() const;

private:
    SysCriticalSection* m_pSection = nullptr;
    std::atomic<int32_t>* m_pRefCount = nullptr;
};

// Derived variant used by the reader/writer lock; no state of its own.
class QZExtendedCriticalSection : public QZCriticalSection {
public:
    using QZCriticalSection::QZCriticalSection;
    ~QZExtendedCriticalSection() override = default;
};

// Scoped lock on a stack: counts its entries and leaves once per entry on LeaveAll or
// destruction, also during unwinding.
class QZCriticalSectionLock {
public:
    // Locks at once (with deadlock detection when it is switched on) unless lockNow is false.
    explicit QZCriticalSectionLock(QZCriticalSection& section, bool lockNow = true);
    ~QZCriticalSectionLock() { LeaveAll(); }
    QZCriticalSectionLock(const QZCriticalSectionLock&) = delete;
    QZCriticalSectionLock& operator=(const QZCriticalSectionLock&) = delete;

    void Lock();
    // Plain entry without deadlock detection (the core library's own internal locks).
    void LockDirect();
    bool TryLockFor(uint32_t limitMs);
    void LockWithDeadlockReport(uint32_t limitMs);
    void LeaveAll();
    uint32_t EntryCount() const { return m_uEntries; }

private:
    QZCriticalSection* m_pSection;
    uint32_t m_uEntries = 0;
};

bool IsDeadlockDetectionEnabled();
int GetConfiguredMiniDumpType();

}  // namespace qz_coreutils_ns
