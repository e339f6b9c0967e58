#pragma once
// The listener thread: the messaging session, one listener per subject, the periodic timers
// and the event loop on which every handler of the server runs.
#include <atomic>
#include <cstdint>

#include "messaging/api/DOVmSender.h"
#include "messaging/api/DOVmSession.h"

// The messaging service numbers "Default", "Price" and "Status", read at each start of the thread.
extern std::atomic<uint16_t> DefaultService;
extern std::atomic<uint16_t> PriceService;
extern std::atomic<uint16_t> StatusService;

// The process-wide messaging session, made anew by each run of the listener thread.
qz_stream_ns::DOVmSession& GlobalSession();
// The text of the server's own inbox subject; empty while no listener thread runs.
const char* OwnInboxSubject();

// The thread body (no argument, result 0).
int ListenThread(void* unused);

// Stops the components and the session, so that the event loop returns; under the process lock,
// from any thread.
void ShutdownComponents();
// Stops the session and deletes every timer and listener; on the listener thread.
void DeleteListeners();
// Deletes every server-status listener, rebuilds the server-status environment from the
// configuration and listens on each of its status subjects anew; on the listener thread.
void RebuildServerStatusListeners();
