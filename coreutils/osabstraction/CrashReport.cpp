// Interim crash reporter: keeps its settings and writes the reason to standard error. The
// crash-diagnostics work replaces this file and keeps the interface.
#include "coreutils/osabstraction/CrashReport.h"

#include <cstdio>
#include <mutex>

namespace qz_coreutils_ns {
namespace {
std::mutex g_lock;
std::string g_banner;
std::string g_directory;
int g_miniDumpType = 0;
}  // namespace

void SetCrashReportBanner(const char* text) {
    std::lock_guard<std::mutex> g(g_lock);
    g_banner = text != nullptr ? text : "";
}
void SetMiniDumpType(int type) {
    std::lock_guard<std::mutex> g(g_lock);
    g_miniDumpType = type;
}
int GetMiniDumpType() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_miniDumpType;
}
std::string SetCrashReportDirectory(const std::string& directory) {
    std::lock_guard<std::mutex> g(g_lock);
    std::string previous = g_directory;
    g_directory = directory;
    return previous;
}
int WriteCallStackReport(const char* reason) {
    std::fprintf(stderr, "User Requested Callstack ( Not A Crash ): %s\n", reason != nullptr ? reason : "");
    return 0;
}

}  // namespace qz_coreutils_ns
