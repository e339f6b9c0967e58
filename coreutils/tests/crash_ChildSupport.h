#pragma once
// Runs this test binary again as a child process that plays one crash scenario (see
// crash_ChildTest.cpp) and collects what it left behind.
#include <string>

namespace crash_test {

struct ChildResult {
    bool exited = false;
    int exitCode = -1;
    int signal = 0;    // terminating signal, 0 when it exited
    std::string output;  // its stdout and stderr
};

// Starts the scenario in its own process group with the report directory and the injected
// report time ("YYYY-MM-DD HH:MM:SS.mmm"), waits at most 30 s, then kills the group. The
// caller's test environment (registry root, object namespace) is passed on.
ChildResult RunCrashChild(const std::string& scenario, const std::string& directory, const std::string& time);

std::string ReadFile(const std::string& path);
int CountOf(const std::string& text, const std::string& part);

}  // namespace crash_test
