#pragma once

// The version banner for crash reports, "Process ID: %d" and "Starting up %s" (application log).
void LogVersionBanner();
// The remote and local daemon settings, ten INFO lines of the application log.
void LogDaemonConfiguration();
