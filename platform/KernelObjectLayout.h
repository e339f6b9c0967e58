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
    uint32_t reserved;
    uint64_t dataSize;  // a mapping's size as created; 0 for the others
};
static_assert(sizeof(ObjectHeader) == 24);
static_assert(offsetof(ObjectHeader, refCount) == 8);
static_assert(offsetof(ObjectHeader, dataSize) == 16);

// Where the kind's own state begins; a mapping's data begins at the page size instead.
constexpr size_t kObjectStateOffset = 64;

struct MutexState {
    pthread_mutex_t mutex;  // robust, process-shared, recursive
};

// Events and semaphores: a robust process-shared lock, a condition every change broadcasts
// on (waiters re-check the state, so a waiter that died never swallows a wake-up) and state.
struct EventState {
    pthread_mutex_t lock;
    pthread_cond_t changed;
    uint32_t manualReset;
    uint32_t signaled;
};

struct SemaphoreState {
    pthread_mutex_t lock;
    pthread_cond_t changed;
    int32_t count;
    int32_t maximum;
};

static_assert(sizeof(pthread_mutex_t) == 40 && sizeof(pthread_cond_t) == 48, "64-bit glibc layouts");
static_assert(offsetof(EventState, manualReset) == 88 && sizeof(EventState) == 96);
static_assert(offsetof(SemaphoreState, count) == 88 && sizeof(SemaphoreState) == 96);
static_assert(kObjectStateOffset >= sizeof(ObjectHeader));

}  // namespace qz_platform
