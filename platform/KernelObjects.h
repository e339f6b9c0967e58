#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qz_platform {

// Named kernel objects in shared memory, under the names PosixObjectName gives. Each handle
// counts itself in its object; the last handle to close removes the object, as the system
// removes an object nobody holds. Creating opens an existing object of that name (and says so
// through *alreadyExists); an object of another kind under the name is kErrorInvalidHandle.
// An empty name makes an unnamed object, shared only with child processes forked afterwards.
// Factories return null on failure with the reason in GetLastError(). Every object is 0660
// whatever the umask. A process that ends normally (exit) gives up the handles it still holds,
// so that its objects go with it unless another process holds them too. Each object lists the
// processes that hold it: one that finds every holder of an object ended (killed) removes it
// and, when creating, makes it afresh, as the system would have removed it at their end.

enum class WaitResult { Signaled, Abandoned, Timeout, Failed };

// Time-outs are in milliseconds; a negative one waits without limit.
constexpr int64_t kWaitInfinite = -1;

class SharedObject;

// A word whose change may release a waiter: the value it held when the waiter last found
// nothing to take, and the count of sleepers that every change of the word wakes while it is
// not zero. The word is in memory other processes map unless processPrivate.
// A mutex's word is its lock word, whose release wakes one sleeper only: a waiter that slept on
// it hands the wake on after its next look (LockWordWakes).
struct WaitWord {
    uint32_t* word = nullptr;
    uint32_t seen = 0;
    uint32_t* sleepers = nullptr;
    bool processPrivate = false;
    bool lockWord = false;
};

enum class WordSleep { Changed, Timeout, Unavailable };

// Sleeps until one of the words no longer holds what was seen in it or is woken (Changed, which
// may also come without a change), or until the deadline passes (Timeout; null: no limit),
// counted among the sleepers of each word meanwhile. Unavailable, without sleeping, when the
// system cannot wait for several words at once (an older kernel) or for this many (above 128).
WordSleep SleepOnWords(const WaitWord* words, size_t count, const std::chrono::steady_clock::time_point* deadline);

// After a sleep on a mutex's lock word, whose release wakes one sleeper: the wake may have been
// this waiter's (even when another word is reported woken). If the waiter took the mutex, its
// lock word is marked as waited for, as a lock woken from its sleep marks it, so that the release
// wakes the next sleeper; if not, the next sleeper is woken while the mutex is free.
void HandOnLockWake(const WaitWord& word, bool taken);

// The lock words of a wait's last sleep, whose wakes are handed on after its next look.
template <typename Owner>
class LockWordWakes {
public:
    // After a sleep on the words (the owners: the index of each word's object).
    void Remember(const WaitWord* words, const Owner* owners, size_t count) {
        m_count = 0;
        for (size_t i = 0; i < count; ++i) {
            if (!words[i].lockWord) continue;
            m_words[m_count] = words[i];
            m_owners[m_count++] = owners[i];
        }
    }
    // After the look that followed; took(owner): whether the look took that object.
    template <typename Took>
    void HandOn(Took took) {
        for (size_t i = 0; i < m_count; ++i) HandOnLockWake(m_words[i], took(m_owners[i]));
        m_count = 0;
    }

private:
    WaitWord m_words[128];
    Owner m_owners[128];
    size_t m_count = 0;
};

// Wakes every thread sleeping on the word.
void WakeWordSleepers(uint32_t* word, bool processPrivate);

// Whether SleepOnWords may use the system's wait for several words; when not, it is
// Unavailable as on an older kernel. For tests of that road; allowed by default.
void AllowWaitsForSeveralWords(bool allowed);

// An object a thread can wait for.
class Waitable {
public:
    virtual ~Waitable() = default;
    virtual WaitResult Wait(int64_t timeoutMs) = 0;
    // Wait(0). When the object cannot be had (Timeout), *word is the word to sleep on until it
    // may be; a null word means the object has none and must be looked at again.
    virtual WaitResult TryWait(WaitWord* word);

protected:
    friend uint32_t WaitForMultipleObjects(const std::vector<Waitable*>& objects, bool waitAll, int64_t timeoutMs);
    // Gives back what a successful Wait took (a waiter that must not keep it).
    virtual void UndoWait() = 0;
};

// A mutex that its owner thread may take again; a thread or process that dies owning it
// leaves it abandoned, and the next waiter takes it with WaitResult::Abandoned.
class KernelMutex : public Waitable {
public:
    static std::unique_ptr<KernelMutex> Create(const std::string& name, bool initialOwner, bool* alreadyExists = nullptr);
    static std::unique_ptr<KernelMutex> Open(const std::string& name);
    ~KernelMutex() override;

    WaitResult Wait(int64_t timeoutMs) override;
    // A mutex held by another thread is marked as waited for, so that its release wakes.
    WaitResult TryWait(WaitWord* word) override;
    // False (kErrorNotOwner) when the calling thread does not own it.
    bool Release();

private:
    explicit KernelMutex(std::unique_ptr<SharedObject> object);
    void UndoWait() override { Release(); }
    std::unique_ptr<SharedObject> m_object;
    std::atomic<int> m_owner{0};  // thread id of the owner when it took the mutex through this handle
    int m_depth = 0;
};

// A manual-reset event stays signalled until reset and releases every waiter; an auto-reset
// event releases exactly one waiter per signal and resets itself.
class KernelEvent : public Waitable {
public:
    static std::unique_ptr<KernelEvent> Create(const std::string& name, bool manualReset, bool initialState,
                                               bool* alreadyExists = nullptr);
    static std::unique_ptr<KernelEvent> Open(const std::string& name);
    ~KernelEvent() override;

    bool Set();
    bool Reset();
    WaitResult Wait(int64_t timeoutMs) override;
    WaitResult TryWait(WaitWord* word) override;
    // How many times the event has been set since it was made (modulo 2^31), by any process;
    // waits and resets leave it. Two sets of an auto-reset event that no wait took in between
    // release one wait, but count two here.
    uint32_t SetCount() const;

private:
    explicit KernelEvent(std::unique_ptr<SharedObject> object);
    void UndoWait() override;
    std::unique_ptr<SharedObject> m_object;
};

class KernelSemaphore : public Waitable {
public:
    static std::unique_ptr<KernelSemaphore> Create(const std::string& name, int32_t initialCount, int32_t maximumCount,
                                                   bool* alreadyExists = nullptr);
    static std::unique_ptr<KernelSemaphore> Open(const std::string& name);
    ~KernelSemaphore() override;

    WaitResult Wait(int64_t timeoutMs) override;
    WaitResult TryWait(WaitWord* word) override;
    // Adds count; false (kErrorTooManyPosts) when that would pass the maximum.
    bool Release(int32_t count, int32_t* previousCount = nullptr);

private:
    explicit KernelSemaphore(std::unique_ptr<SharedObject> object);
    void UndoWait() override { Release(1); }
    std::unique_ptr<SharedObject> m_object;
};

// A block of shared memory, zero-filled when created. Opening an existing mapping gives its
// size as it was created.
class FileMapping {
public:
    static std::unique_ptr<FileMapping> Create(const std::string& name, size_t size, bool* alreadyExists = nullptr);
    static std::unique_ptr<FileMapping> Open(const std::string& name);
    ~FileMapping();

    void* Data() const;
    size_t Size() const;

private:
    explicit FileMapping(std::unique_ptr<SharedObject> object);
    std::unique_ptr<SharedObject> m_object;
};

// Results of WaitForMultipleObjects.
enum : uint32_t {
    kWaitObject0 = 0,
    kWaitAbandoned0 = 0x80,
    kWaitTimeout = 0x102,
    kWaitFailed = 0xFFFFFFFFu,
};

// Waits for any one object (kWaitObject0 + index of the first, in array order) or, with
// waitAll, until all of them can be had at once (kWaitObject0). An abandoned mutex gives
// kWaitAbandoned0 + its index. At most 64 objects. Sleeps until an object changes.
uint32_t WaitForMultipleObjects(const std::vector<Waitable*>& objects, bool waitAll, int64_t timeoutMs);

// Gives up every handle this process still holds, as the end of the process does: for a
// program that ends without exit handlers (_Exit). The handles stay usable until then.
void ReleaseProcessObjects();

// Removes the named object of the name and every one whose name continues it after a '.' or
// '_' (the objects of one family, such as a pool's), whoever holds them: their holders keep
// using them, and the names are free for new objects. Returns how many were removed.
size_t RemoveNamedObjects(const std::string& windowsName);

// Removes every object of this process's namespace (QZ_OBJECT_NAMESPACE) whose holders have
// all ended without giving it up, as a killed process does. Returns how many were removed.
size_t RemoveEndedObjects();

}  // namespace qz_platform
