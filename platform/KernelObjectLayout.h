#pragma once
// Layout of a named kernel object in shared memory, the same in every process that opens it.
#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace qz_platform {

enum : uint32_t {
    kObjectMagic = 0x4A424F51u,  // "QOBJ": written last, when the object is ready
    kObjectKindMutex = 1,
    kObjectKindEvent = 2,
    kObjectKindSemaphore = 3,
    kObjectKindMapping = 4,
};

// At offset 0 of every object.
struct ObjectHeader {
    uint32_t magic;
    uint32_t kind;
    uint32_t refCount;  // open handles in every process; changed only under the object's file lock
    uint32_t unlisted;  // of them, the handles of processes that found the holder table full
    uint64_t dataSize;  // a mapping's size as created; 0 for the others
};
static_assert(sizeof(ObjectHeader) == 24);
static_assert(offsetof(ObjectHeader, refCount) == 8);
static_assert(offsetof(ObjectHeader, unlisted) == 12);
static_assert(offsetof(ObjectHeader, dataSize) == 16);

// The processes that hold an object, so that the handles of a process that ended without
// giving them up (killed) can be taken back by the next one that opens the object. A process
// is its id with its start time, as a recycled id is another process.
struct ObjectHolder {
    int32_t pid;         // 0: a free entry
    uint32_t handles;
    uint64_t startTime;  // clock ticks after boot, from /proc/<pid>/stat
};
static_assert(sizeof(ObjectHolder) == 16 && offsetof(ObjectHolder, startTime) == 8);

// The holder table fills the rest of the object's first 4096 bytes, below any mapping's data.
constexpr size_t kHolderTableOffset = 256;
constexpr size_t kHolderTableEnd = 4096;
constexpr size_t kMaxObjectHolders = (kHolderTableEnd - kHolderTableOffset) / sizeof(ObjectHolder);
static_assert(kMaxObjectHolders == 240);

// Where the kind's own state begins; a mapping's data begins at the page size instead.
constexpr size_t kObjectStateOffset = 64;

// The owner's thread id and depth are written only by the owner while it holds the mutex, so
// that a release by any other thread is refused without unlocking a mutex it does not hold.
struct MutexState {
    pthread_mutex_t mutex;  // robust, process-shared, recursive
    uint32_t ownerThread;   // 0 while nobody holds it
    uint32_t depth;
};

// Events and semaphores: a futex word in shared memory (waited on and woken without the
// private flag, as every process maps it) and a count of the threads sleeping on it, those
// waiting for several objects at once among them. Every
// change wakes all sleepers, who re-check the word, so a waiter that died never swallows a
// wake-up; one that died asleep only leaves the count high, which costs a wake call per change.
struct EventState {
    uint32_t word;         // bit 0: signalled; bits 1..31 count the Sets (a released waiter sees them)
    uint32_t sleepers;
    uint32_t manualReset;
    uint32_t reserved;
};

struct SemaphoreState {
    int32_t count;  // the futex word
    uint32_t sleepers;
    int32_t maximum;
    uint32_t reserved;
};

static_assert(sizeof(pthread_mutex_t) == 40, "64-bit glibc layout");
static_assert(offsetof(pthread_mutex_t, __data.__lock) == 0, "the robust lock word the kernel knows");
static_assert(offsetof(MutexState, ownerThread) == 40 && offsetof(MutexState, depth) == 44);
static_assert(sizeof(MutexState) == 48);
static_assert(offsetof(EventState, word) == 0 && offsetof(EventState, sleepers) == 4);
static_assert(offsetof(EventState, manualReset) == 8 && sizeof(EventState) == 16);
static_assert(offsetof(SemaphoreState, count) == 0 && offsetof(SemaphoreState, sleepers) == 4);
static_assert(offsetof(SemaphoreState, maximum) == 8 && sizeof(SemaphoreState) == 16);
static_assert(kObjectStateOffset % 4 == 0, "futex words are 4-byte aligned");
static_assert(kObjectStateOffset >= sizeof(ObjectHeader));
static_assert(kObjectStateOffset + sizeof(MutexState) <= kHolderTableOffset);
static_assert(kObjectStateOffset + sizeof(EventState) <= kHolderTableOffset);

}  // namespace qz_platform
