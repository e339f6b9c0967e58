#pragma once
#include <cstdint>
#include <memory>

#include "platform/KernelObjects.h"

namespace qz_coreutils_ns {

// Results of the wait routines, as the program has always compared them.
constexpr uint32_t kSysWaitObject0 = 0x00000000u;
constexpr uint32_t kSysWaitAbandoned0 = 0x00000080u;
constexpr uint32_t kSysWaitTimeout = 0x00000102u;
constexpr uint32_t kSysWaitFailed = 0xFFFFFFFFu;
// A time-out without limit.
constexpr uint32_t kSysInfinite = 0xFFFFFFFFu;
// The most handles one SysWaitForMultiple call takes.
constexpr uint32_t kSysMaximumWaitObjects = 64;

// A kernel object that threads wait on: an event, a thread, a mutex. Shared by every handle
// that refers to it; the object lives until its last handle is closed.
class SysKernelObject {
public:
    virtual ~SysKernelObject();
    SysKernelObject(const SysKernelObject&) = delete;
    SysKernelObject& operator=(const SysKernelObject&) = delete;

    // Takes the object when it is signalled, without waiting: kSysWaitObject0 (an auto-reset
    // event is reset, a mutex is owned), kSysWaitAbandoned0 (a mutex whose owner died, now
    // owned) or kSysWaitTimeout when it is not signalled.
    virtual uint32_t TryAcquire() = 0;
    // TryAcquire. When nothing was taken and the object is shared with other processes,
    // *word is the word whose change may release it (null: none, and the object is looked at
    // again every millisecond).
    virtual uint32_t TryAcquireWatched(qz_platform::WaitWord* word) {
        *word = qz_platform::WaitWord{};
        return TryAcquire();
    }
    // Waits for this object alone: one of the results above or kSysWaitFailed.
    virtual uint32_t Wait(uint32_t timeoutMs) = 0;
    // Gives back what TryAcquire took, when a wait for all objects cannot complete. Called by
    // SysWaitForMultiple with its own lock held: wake its waiters through
    // NotifyMultipleWaitersLocked only.
    virtual void Unacquire() {}
    // Events only: set and reset the state; false for other objects.
    virtual bool Signal() { return false; }
    virtual bool Reset() { return false; }
    // True when every change of the object's state wakes the waiters of SysWaitForMultiple
    // through NotifyMultipleWaiters; objects shared with other processes do not, and such waits
    // sleep on the objects' words instead.
    virtual bool NotifiesMultipleWaiters() const { return false; }

protected:
    SysKernelObject() = default;
    // In-process objects call this after every change that may release a waiter.
    static void NotifyMultipleWaiters();
    static void NotifyMultipleWaitersLocked();
};

using SysHandle = std::shared_ptr<SysKernelObject>;

// Holds one handle, empty when none. A copy is a duplicate of the handle; the object is closed
// when the last holder lets go of it.
struct SysHandleHolder {
    SysHandle handle;
    bool IsEmpty() const { return handle == nullptr; }
};

// Sets a holder empty (closing its handle).
void SysHandleHolderReset(SysHandleHolder& holder);

// The holder gets a duplicate of the source's handle, or none when the source is empty.
void SysHandleDuplicate(SysHandleHolder& holder, const SysHandleHolder& source);
// The same as an assignment: the holder's own handle is closed first; assigning a holder to
// itself does nothing.
void SysHandleAssignDuplicate(SysHandleHolder& holder, const SysHandleHolder& source);

// Waits for one (waitAll not exactly 1) or all (waitAll == 1) of count handles. Returns
// kSysWaitObject0 + index, kSysWaitAbandoned0 + index, kSysWaitTimeout or kSysWaitFailed (no
// holders, more than kSysMaximumWaitObjects, or an empty holder).
uint32_t SysWaitForMultiple(uint32_t count, const SysHandleHolder* holders, int waitAll, uint32_t timeoutMs);

}  // namespace qz_coreutils_ns
