#pragma once
// The six named events through which the server signals the administration GUI.
#include <cstdint>

#include "coreutils/osabstraction/SysThreadCondition.h"

// Message ids of the events, index = id - 1064.
enum : uint32_t {
    kMFCKillLocalDaemon = 1064,  // "Global\QZPALVOREN_KILL_VOZ_EVENT"
    kMFCRouterLaunched = 1065,   // "Global\QZPALVOREN_START_VOZA_EVENT"
    kMFCRouterFailed = 1066,     // "Global\QZPALVOREN_VOZA_FAILED_EVENT"
    kMFCStartComm = 1067,        // "Global\QZPALVOREN_START_COMM_EVENT"
    kMFCPalvorenUp = 1068,       // "Global\QZPALVOREN_PALV_UP_EVENT"
    kMFCPalvorenTerm = 1069,     // "Global\QZPALVOREN_PALV_TERM_EVENT"
};

// The events, auto-reset and not signalled, created (or opened when they exist) at static
// initialisation and closed at process exit.
class MFCEvents {
public:
    static constexpr int kCount = 6;
    static const char* const kNames[kCount];

    MFCEvents();
    MFCEvents(const MFCEvents&) = delete;
    MFCEvents& operator=(const MFCEvents&) = delete;

    // The event of a message id 1064..1069, null for any other id or a handle that was not made.
    qz_coreutils_ns::SysHandleHolder* Find(uint32_t messageId);

private:
    qz_coreutils_ns::SysHandleHolder m_events[kCount];
};

// The process's table of events.
MFCEvents& GetMFCEvents();

// Binds the signaller to its table (the entry routine does this first thing); null unbinds it.
void BindMFCEvents(MFCEvents* events);

// Signals the event of the message id; other ids are ignored. Without a bound table logs
// "SendMessage2MFC, no sender" and does nothing.
void SendMessage2MFC(uint32_t messageId);
