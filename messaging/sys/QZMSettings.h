#pragma once
#include <cstdint>
#include <string>

namespace qzm::sys {

// The log type: 0 silences the library, bit 0 asks for the console stream, bit 1 for the file.
enum : int32_t { kLogTypeNone = 0, kLogTypeStderr = 1, kLogTypeFile = 2, kLogTypeBoth = 3 };

// "QZMAPI_LOG_TYPE", read afresh on every call: "STDERR", "FILE", "BOTH", "NONE" in any case;
// anything else, and no value, gives FILE.
int32_t GetLogType();
// "QZMAPI_TRACING_LEVEL", read afresh: "NORMAL" 1, "TRACE1" 2 ... "TRACE5" 32; else 1.
int32_t GetTracingLevel();
bool IsLoggingOn();

// The library's home and log folders, worked out on first use and kept for the process's life;
// both end with a "/".
const std::string& GetHomeFolder();
const std::string& GetLogFolder();

// The same, worked out afresh from the environment and the values "INSTALLROOT" and
// "LOGFILEDIR" under HKEY_LOCAL_MACHINE "Software\Quenmark\Installation".
std::string ComputeHomeFolder();
std::string ComputeLogFolder(const std::string& homeFolder);

// The value of an environment variable, nullptr when it is not set or empty.
const char* GetEnvNonEmpty(const char* name);

}  // namespace qzm::sys
