#pragma once
// The support component's log-file collection as the server starts it: one collection at a
// time, on a thread of its own, which sends the collected files to the requester whose reply
// subject a pending-request slot holds and frees that slot when it has answered.
#include <cstdint>
#include <functional>
#include <string>

#include "messaging/message/Subject.h"
#include "plvsource/Listeners.h"

class LogfileCollector {
public:
    virtual ~LogfileCollector() = default;
    virtual bool IsCollectLogRunning() = 0;
    // Starts the collection; the slot (0 for none) holds the requester's reply subject.
    virtual void StartLogfileCollection(int32_t collectionId, LogCollectionSettings settings, int32_t slot) = 0;
};

// The collector in use: the installed one, else the support component's collection.
LogfileCollector& GetLogfileCollector();
// Installs a collector (null: the built-in one again); the caller keeps it alive.
void InstallLogfileCollector(LogfileCollector* collector);

// The user-setup servers' refusal of log collections: once on, only requests marked with
// connectionId 9 are served, for the life of the process.
bool IsLogCollectionRefused();
void RefuseLogCollection();

// Whether a log-file requester's reply address is an address inbox of this host or of a server
// that the status table has heard from within its freshness time.
bool IsTrustedLogRequester(const qz_stream_ns::DOVmSubject& replySubject);

// The version snapshot that a collection writes into the log-file folder; none (the
// collection logs that it failed) until one is set.
using VersionSnapshotHook = std::function<bool(const std::string& folder, const std::string& customerId, bool multibroker)>;
void SetVersionSnapshotHook(VersionSnapshotHook hook);
VersionSnapshotHook GetVersionSnapshotHook();
// Sets the hook to the user-setup library's snapshot, which asks a user-setup server of the
// site for the versions it has seen (waitMs at most) and writes "VersionSnapshot.csv".
void InstallVersionSnapshot(uint32_t waitMs = 30000);
