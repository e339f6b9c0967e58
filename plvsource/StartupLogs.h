#pragma once
#include <string>

// The version banner for crash reports, "Process ID: %d" and "Starting up %s" (application log).
void LogVersionBanner();
// The remote and local daemon settings, ten INFO lines of the application log.
void LogDaemonConfiguration();
// "palvoren <version> (compiled <date>)", the answer to --version.
std::string ProgramVersionLine();
// Once per process, when the listener thread first runs: the daemon port, the object
// namespace, the configuration source and the log folder.
void LogServerUp();
