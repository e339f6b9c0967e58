#pragma once
// The process-wide control state through which the run routine, the stop routine and the
// listener thread steer each other. The plain words are single aligned stores and reads; readers
// tolerate a value one pass old.
#include <atomic>
#include <cstdint>

#include "coreutils/osabstraction/QZCriticalSection.h"

// 1 once a stop was asked for; never cleared.
extern std::atomic<int32_t> StopRequested;
// Microseconds the run routine waits before it restarts the listener thread.
extern std::atomic<int32_t> RestartDelay;
// 1: start the WAN router before the next restart of the listener thread.
extern std::atomic<int32_t> WanRouterRequest;
// Seconds since 1970 of the last handled message or client-status tick.
extern std::atomic<uint32_t> LastActivityTime;
// IPv4 addresses in network byte order; 0 for none.
extern std::atomic<uint32_t> OwnAddress;
extern std::atomic<uint32_t> RemoteSessionAddress;
// "AConfig.Core.Palvoren.DisableAConfigReceive", read at start-up.
extern std::atomic<bool> DisableAConfigReceive;

// States of the listener thread.
enum : int32_t {
    kListenThreadCreated = 0,
    kListenThreadStarting = 1,
    kListenThreadRunning = 2,
    kListenThreadTerminated = 3,
};

// The lock of the listener-thread state, of the components' shutdown and of the login thread's
// reply.
qz_coreutils_ns::QZCriticalSection& GetProcessLock();

// Stores the state under the process lock; 2 signals the "running" event, 3 the "terminated" one.
void SetListenThreadState(int32_t state);
int32_t GetListenThreadState();
// Consumes pending signals of both events, sets the state to 0 and starts "ListenThread".
void StartListenThread();
// Waits for the thread of the last run to return (after its state became 3) and lets go of it.
void JoinListenThread();
// Each waits without limit for its event, signals it again for further waiters and returns the
// state word.
int32_t WaitListenThreadRunning();
int32_t WaitListenThreadEnd();

// The current time in seconds since 1970, as the activity time keeps it.
uint32_t CurrentTime32();
