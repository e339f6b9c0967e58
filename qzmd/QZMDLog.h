#pragma once
// The daemon's log lines: on the application logger, in the system's format. Lines about bad
// input from clients are rate-limited per message id, so a misbehaving client cannot flood
// the log.
#include <cstdint>

namespace qzmd {

// Message ids of the daemon's own lines.
enum : uint32_t {
    kMsgStarted = 10120000,
    kMsgStopped = 10120001,
    kMsgPoolCreated = 10120002,
    kMsgPoolFailed = 10120003,
    kMsgListenFailed = 10120004,
    kMsgClientLinked = 10120005,
    kMsgClientIdentified = 10120006,
    kMsgClientClosed = 10120007,
    kMsgClientRefused = 10120008,
    kMsgClientCleanedUp = 10120009,
    kMsgVersionMismatch = 10120010,
    kMsgSettingsLine = 10120011,
    kMsgStartListen = 10120020,
    kMsgStopListen = 10120021,
    kMsgResolve = 10120022,
    kMsgRequestRefused = 10120023,
    kMsgUnknownRecord = 10120024,
    kMsgOutOfRecords = 10120025,
    kMsgForwardDropped = 10120026,
    kMsgSubjectReleased = 10120027,
    kMsgPGMResolve = 10120030,
    kMsgStatsRegistered = 10120031,
    kMsgProxyDropped = 10120032,
    kMsgQueueCreateFailed = 10120033,
    kMsgProxyLink = 10120034,
    kMsgProxyRefused = 10120035,
    kMsgProxyMessage = 10120036,
    // Lines of the same event as the client library logs it.
    kMsgSlowConsumer = 10118822,
    kMsgCouldNotStall = 10118827,
};

void Log(int32_t severity, uint32_t messageId, const char* format, ...) __attribute__((format(printf, 3, 4)));
// As Log, for lines caused by a client's input: the first 20 of an id, then every 1000th.
void LogRefused(int32_t severity, uint32_t messageId, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace qzmd
