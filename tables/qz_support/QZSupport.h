#pragma once
// Support log collection: on request the server runs the collection script, which packs its
// log files, data files, configuration and audit files into a zip archive in the log-file
// folder, and either tells the administration GUI (local mode) or sends the archive to the
// requester chunk by chunk, one per acknowledgement (remote mode). One collection at a time.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qz_support {

// The script in the program's bin folder.
inline constexpr const char* kCollectScriptName = "QZSupport.sh";
inline constexpr const char* kGuiSubject = "_LOCAL.DODOD.Palvoren2GUI";
inline constexpr int32_t kKeepAliveElements = -9999;
inline constexpr uint32_t kChunkSize = 4096;

// What the server owns and the collection asks for; installed at start-up.
struct CollectionHooks {
    // The reply subject of the pending request in the slot, which is freed; empty when none.
    std::function<std::string(int32_t slot)> takeRequester;
    // Whether the reply subject is an inbox of this host or of a live server of the site.
    std::function<bool(const std::string& replySubject)> isTrustedRequester;
    // Writes "VersionSnapshot.csv" into the folder; false when the snapshot failed.
    std::function<bool(const std::string& folder, const std::string& customerId, bool multibroker)> versionSnapshot;
};
void InstallCollectionHooks(CollectionHooks hooks);

// The periods of a collection; tests shorten them.
struct CollectionTimings {
    uint32_t keepAliveMs = 2000;        // script polls and keep-alives
    int32_t transferTimeoutMs = 30000;  // without an acknowledgement the transfer ends
    int32_t startDelayMs = 10;          // from the script's end to the first QZ_LOGS_BEGIN
    uint32_t scriptLimitMs = 30u * 60u * 1000u;  // past it the script's process group is killed
};
void SetCollectionTimings(const CollectionTimings& timings);
CollectionTimings GetCollectionTimings();

// The run flag, under the collection lock; logged when log is set.
bool IsCollectLogRunning(bool log);
// Starts the thread "CollectLogfiles": false when a collection runs or the thread cannot be
// made. Slot 0 is local mode.
bool StartLogfileCollection(int32_t count, std::pair<std::string, bool> customer, int32_t slot);
// Waits up to timeoutMs for the run flag to be clear.
bool WaitForCollectionIdle(int32_t timeoutMs);

// The archive size as QZ_LOGS_BEGIN announces it: rounded to KB, a remainder of 524 bytes or
// more rounding up.
int32_t ArchiveSizeKB(int32_t size);

// The folder that holds the script: the deployment key's "BaseDirectory" + "bin" when the
// updater service is installed, else the PATH element ending in "/qz/bin" (found without
// regard to case). Empty when none.
std::string FindBinDirectory();
// What stands before "/opt/gate" in the first PATH element holding it; empty when none.
std::string FindOptGatePrefix();
// A text value of an HKLM key, environment references expanded for REG_EXPAND_SZ; empty when
// the key or value cannot be read.
std::string ReadConfigDirFromRegistry(const char* key, const char* valueName);

// A folder the script may be given: absolute, an existing directory, no control characters,
// no leading "-".
bool IsSafeFolder(const std::string& folder);
// A bin folder that is safe and, when it holds the script, holds it as a regular file that
// nobody but its owner may write. A missing script is left to the launch, which then fails.
bool IsUsableBinDirectory(const std::string& folder);

// The folders of one collection, in the order the script takes them.
struct CollectFolders {
    std::string bin, log, dat, config, audit, palvConfig, qvConfig, zqConfig;
};
// The script's argument vector: the script, the archive, the eight folders (the bin folder
// last), "-m" and the prefix when there is one, "-d" and the count when it is not 0.
std::vector<std::string> BuildScriptArguments(const CollectFolders& folders, const std::string& archive,
                                              const std::string& gatePrefix, int32_t count);

// Removes the files of the folder named "zia<digits>"; one that cannot go is logged once.
void RemoveZipTempFiles(const std::string& folder);

// Writes "SysEnv.txt" into the log-file folder from the registry's environment key.
void WriteSysEnvFile();

}  // namespace qz_support
