#pragma once
#include <string>

namespace qz_coreutils_ns {

// Crash reporting: the report file "<executable>_rpt.log" and minidumps beside it.
void SetCrashReportBanner(const char* text);
void SetMiniDumpType(int type);
int GetMiniDumpType();
// Returns the previous directory.
std::string SetCrashReportDirectory(const std::string& directory);
// A report with a minidump that is no crash; returns 0.
int WriteCallStackReport(const char* reason);

}  // namespace qz_coreutils_ns
