#pragma once
// Where the components' files go and which site environment the process runs in. Every folder
// is resolved once per process and then kept.
#include <cstddef>
#include <string>

#include "coreutils/osabstraction/QZCriticalSection.h"

namespace qz_coreutils_ns {

// Size of the folder buffers: at most 259 characters and the terminator.
constexpr std::size_t kDirectoryBufferSize = 260;

// The folder texts, each ending with a separator. A folder that cannot be resolved, and a log
// folder the process cannot write, are fatal: standard error says why, "could not set up <key>"
// is logged at severity -2 (message id 10000310) and the process ends. A key that names no
// folder is said on standard error and logged as a WARNING (10000311) with the folder used
// instead.
const char* GetLogfileDirectory();
const char* GetDatfileDirectory();
const char* GetPalvConfigDirectory();
const char* GetConfigDirectory();
const char* GetAuditfileDirectory();

// Reads the key; "invalid" is kept as it stands, an existing folder is used, anything else is
// replaced by the default folder beside the executable (created, and stored back as a run-time
// value). True with the text (ending in "/" unless it ended in a separator) in out
// (kDirectoryBufferSize characters); false otherwise. A text too long for the buffer is refused.
// A value that named no folder and was replaced goes to replaced (an empty value stays empty).
bool ResolveConfiguredDirectory(const std::string& key, const char* defaultSubFolder, char* out,
                                std::string* replaced = nullptr);

// "<executable directory>/<sub>", created; empty when it cannot be made.
std::string MakeDefaultDirectory(const char* sub);

QZCriticalSection& GetDirectoryLock();

// "QZM_CONFIG_FILE_PATH", else "QZM_HOME", else nullptr.
const char* GetQZMConfigPath();

// The upper-cased "AConfig.Core.Palv.Environment" in out (outSize bytes with the terminator);
// false, out untouched, when the key has no value or the text does not fit.
bool GetPalvEnvironmentName(char* out, std::size_t outSize);

// "AConfig.Core.Palv.Thread.Priority": 0 gives 0, 1 gives 1, anything else or none gives 2.
int GetServerThreadPriority();

// Adds ("\sim" appended unless the path ends with it) or removes the simulation sub-folder of a
// path, after turning every "/" into "\" and removing one trailing "\".
std::string AdjustSimDirectory(std::string path, bool add);

}  // namespace qz_coreutils_ns
