#pragma once
// Finding a running process by its executable's name, and ending it.
//
// Both see only the processes of the calling user that run in the caller's object namespace
// (the same QZ_OBJECT_NAMESPACE, unset counting as empty): a program never finds, or stops, a
// process of another user or of a parallel installation that shares the host.
#include <cstdint>

namespace qz_coreutils_ns {

// The time a process is given to end after SIGTERM before it is killed.
constexpr uint32_t kTerminateGraceMs = 3000;

// The id of the first such process whose executable's base name without its extension equals
// the name, compared without regard to case; -1 when there is none (or the process table
// cannot be read). The name carries no extension: "qzmrd" finds qzmrd, "qzmrd.exe" nothing.
int FindProcessIdByName(const char* name);

// Ends the process: SIGTERM, then SIGKILL when it has not ended within the grace time.
// 1 when it ended; 0 for an id that names no running process of the caller's scope (one that
// has already ended included) or when it could not be ended.
int TerminateProcessById(int processId, uint32_t graceMs = kTerminateGraceMs);

}  // namespace qz_coreutils_ns
