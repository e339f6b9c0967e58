#pragma once
#include <cstdint>
#include <string>

#include "coreutils/osabstraction/SysHandle.h"
#include "coreutils/osabstraction/SysThreadId.h"

namespace qz_coreutils_ns {

// A started thread as its creator knows it: id (0 when none) and handle (empty when none).
struct SysThreadContext {
    uint32_t threadId = 0;
    SysHandle threadHandle;
};

using SysThreadRoutine = int (*)(void*);

// The exit code of a thread that still runs.
constexpr uint32_t kSysStillActive = 259;

// SysThreadJoin results besides 0 (ended), 1 (time-out) and -1 (the wait failed).
constexpr int kSysJoinOtherResult = static_cast<int>(0x80000002u);
constexpr int kSysJoinSelf = static_cast<int>(0x80000001u);

// Starts routine(argument) on a new thread named name (or "<sourceFile> @ <sourceLine>" when
// name is empty). The context holds the new id and handle before the routine runs. A detached
// thread (flag 1) lets go of its own handle when the routine returns. Returns 0 when the thread
// runs, 1 when it could not be started. Throws std::runtime_error
// "SysThreadCreate: invalid thread context" / "SysThreadCreate: invalid start routine".
int SysThreadCreate(SysThreadContext* context, SysThreadRoutine routine, void* argument, const char* name,
                    int detached, const char* sourceFile, int sourceLine);

// Waits for the thread to end (timeoutMs < 0 waits without limit): 0 ended, 1 time-out, -1 the
// wait failed, kSysJoinOtherResult, or kSysJoinSelf when called by the thread itself (nothing
// waited). The exit code, when asked for, is fetched whatever the result. Throws
// std::runtime_error "SysThreadJoin: invalid thread context" for a null context or one without
// a handle.
int SysThreadJoin(SysThreadContext* context, uint32_t* exitCode, int timeoutMs);
// Joins, then closes the handle and clears the id whatever the join returned.
int SysThreadJoinAndClose(SysThreadContext* context, uint32_t* exitCode, int timeoutMs);
// Joins; on a non-zero result returns it keeping the handle, else closes it, clears the id, 0.
int SysThreadJoinAndCloseIfJoined(SysThreadContext* context, uint32_t* exitCode, int timeoutMs);

// True when the context holds a handle of a thread that still runs.
bool SysThreadIsAlive(const SysThreadContext* context);

// The calling thread's id and a handle of its own.
void SysThreadGetCurrent(SysThreadContext* context);

// Names a thread of this process: the full name is kept in the thread-name registry, the
// system's name gets its first 15 characters (the Linux limit). An empty name does nothing.
void SysThreadSetName(const char* name, uint32_t threadId);
// The full name given to a thread of this process, empty when it has none.
std::string SysThreadGetName(uint32_t threadId);

// Sleeps ms milliseconds; 0 gives up the rest of the time slice.
void SysSleep(uint32_t ms);
// Sleeps microseconds / 1000 ms when microseconds >= 1000, else 1 ms.
void SysSleepMicroseconds(uint32_t microseconds);

}  // namespace qz_coreutils_ns
