#pragma once
// Attaching the program's log files to its loggers, and keeping the log folder from filling up.
#include <cstdint>
#include <string>

namespace qz_log {

class QZLogger;

// A dated or undated file of mutex type 0 in format mode 3 (this process alone); the stream id
// of the attached file, 0 on failure.
int32_t SetUpLogFile(QZLogger* logger, const char* baseName, bool dated, int32_t severity,
                     const std::string& prefix);
// The same with a file of mutex type 1 in format mode 0, shared by the processes of the host.
int32_t SetUpProcessSharedLogFile(QZLogger* logger, const char* baseName, bool dated, int32_t severity,
                                  const std::string& prefix);

// "AConfig.Core.LoggingSeverityLevel.AppSpecificLogFile", 2 when absent.
int32_t GetAppLogSeverityLevel();

// Removes dated files "<base>_YYYY-MM-DD.log" of the directory beyond the ten newest.
void CleanUpOldLogs(const std::string& directory, const std::string& baseName);
// Once per directory in the life of the process: removes minidumps older than 30 days.
void CleanUpOldMinidumps(const std::string& directory);

// The number of dated files of a base name that the clean-up keeps.
constexpr std::size_t kDatedLogFilesKept = 10;
constexpr int kMinidumpAgeDays = 30;

}  // namespace qz_log
