#pragma once
#include <atomic>
#include <cstdint>

#include "coreutils/osabstraction/SysThreadCondition.h"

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

    // Enters, with a deadlock report after kDeadlockReportLimitMs when detection is on.
    void Lock();
    // Plain entry without deadlock detection (the core library's own internal locks).
    void LockDirect();
    // True and a counted entry when the section was entered within the limit (0xFFFFFFFF: no
    // limit): 74 tries with a yield between, then tries 1 ms apart until the limit has passed.
    bool TryLockFor(uint32_t limitMs);
    // Enters; when the limit passes first, writes one call-stack report and one warning naming
    // the owner, then waits on without limit.
    void LockWithDeadlockReport(uint32_t limitMs);
    void LeaveAll();
    uint32_t EntryCount() const { return m_uEntries; }

private:
    QZCriticalSection* m_pSection;
    uint32_t m_uEntries = 0;
};

// How long an entry waits before it writes a deadlock report, when detection is on.
constexpr uint32_t kDeadlockReportLimitMs = 15000;

// "AConfig.Core.EnableDeadlockDetection" (default false) and "AConfig.Core.MiniDumpType"
// (default 2), each read once: when the configuration is not loaded at the first call, the
// default stays for the life of the object. The process keeps one; tests build their own.
class DeadlockDetectionSettings {
public:
    bool IsDeadlockDetectionEnabled();
    int GetConfiguredMiniDumpType();

private:
    template <typename T>
    struct OnceValue {
        std::atomic<int> state{0};  // 0 not read, 1 being read, 2 read
        std::atomic<uint32_t> readerThreadId{0};
        T value;
    };
    template <typename T, typename Read>
    static T ReadOnce(OnceValue<T>& setting, Read read);

    OnceValue<bool> m_detection{{0}, {0}, false};
    OnceValue<int> m_miniDumpType{{0}, {0}, 2};
};

// The process's settings.
bool IsDeadlockDetectionEnabled();
int GetConfiguredMiniDumpType();

// What the timed entries and deadlock reports use; the defaults are the system's millisecond
// tick count, WriteCallStackReport and the core logger's LogText. Tests install their own
// (any member left null keeps its default).
struct CriticalSectionHooks {
    uint32_t (*tickCount)() = nullptr;
    int (*writeCallStackReport)(const char* reason) = nullptr;
    bool (*logText)(const char* text, int32_t severity, uint32_t messageId) = nullptr;
};
// Installs hooks and returns the ones installed before.
CriticalSectionHooks SetCriticalSectionHooks(const CriticalSectionHooks& hooks);

// A reader/writer lock with writer preference: a writer stays in the critical section until
// every reader has left; a reader passes through it only while a writer holds or waits for
// the lock, and otherwise only counts itself.
class ReadWriteLock {
public:
    ReadWriteLock();
    ~ReadWriteLock() = default;
    ReadWriteLock(const ReadWriteLock&) = delete;
    ReadWriteLock& operator=(const ReadWriteLock&) = delete;

    // Counts one reader; waits while a writer holds the lock.
    void LockShared();

    class ReaderScope {
    public:
        explicit ReaderScope(ReadWriteLock& lock, bool lockNow = true);
        ~ReaderScope() { Release(); }
        ReaderScope(const ReaderScope&) = delete;
        ReaderScope& operator=(const ReaderScope&) = delete;
        void Acquire();
        void Release();

    private:
        ReadWriteLock* m_lock;
        std::atomic<int32_t> m_entries{0};
    };

    class WriterScope {
    public:
        explicit WriterScope(ReadWriteLock& lock, bool lockNow = true);
        ~WriterScope() { Release(); }
        WriterScope(const WriterScope&) = delete;
        WriterScope& operator=(const WriterScope&) = delete;
        void Acquire();
        void Release();

    private:
        ReadWriteLock* m_lock;
        std::atomic<int32_t> m_entries{0};
    };

private:
    // Uncounts one reader and wakes a waiting writer when it was the last.
    void UnlockShared();

    std::atomic<int32_t> m_readers{0};
    std::atomic<int32_t> m_waitingWriters{0};
    QZExtendedCriticalSection m_section;
    int32_t m_writerRecursion = 0;
    SYSThreadCondition m_writerWake;
};

}  // namespace qz_coreutils_ns
