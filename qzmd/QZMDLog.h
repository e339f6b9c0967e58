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
    kMsgPortCrowded = 10120012,   // a connection closed to make room for new ones
    kMsgPortLate = 10120013,      // a connection that did not identify itself in time
    kMsgPortShare = 10120014,     // a connection past its share of the buffered bytes
    kMsgPortPerPid = 10120015,    // a process past its bound of linked connections
    kMsgEndedObjects = 10120016,  // named objects of ended processes removed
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
    kMsgPGMReceive = 10120034,
    kMsgPGMLoss = 10120035,
    kMsgPGMDrop = 10120036,
    kMsgProxyLink = 10120037,
    kMsgProxyRefused = 10120038,
    kMsgProxyMessage = 10120039,
    kMsgPoolDamaged = 10120040,   // the pool's structures found broken
    kMsgPoolReplaced = 10120041,  // a fresh pool serves in place of a damaged one
    kMsgPoolLow = 10120042,       // the pool's free buffers or stack entries ran low (once)
    kMsgPoolLowWater = 10120043,  // the lowest free counts, at the pool's release
    kMsgLogReopened = 10120044,   // SIGUSR2: the --log file opened anew
    kMsgLogKept = 10120045,       // SIGUSR2: the --log file could not be opened anew
    // Lines of the same event as the client library logs it.
    kMsgSlowConsumer = 10118822,
    kMsgCouldNotStall = 10118827,
};

void Log(int32_t severity, uint32_t messageId, const char* format, ...) __attribute__((format(printf, 3, 4)));
// As Log, for lines caused by a client's input: the first 20 of an id, then every 1000th.
void LogRefused(int32_t severity, uint32_t messageId, const char* format, ...) __attribute__((format(printf, 3, 4)));

// One call site's limit: 10 lines per 10-second window; the first line of a window says how
// many the windows before it left out.
struct RateLimit {
    int64_t windowStartMs = 0;
    uint32_t inWindow = 0;
    uint64_t suppressed = 0;
};
void LogLimitedLine(RateLimit& limit, int32_t severity, uint32_t messageId, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace qzmd
