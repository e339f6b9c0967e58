#pragma once
#include <string>

#include "coreutils/osabstraction/SysHandle.h"

namespace qz_coreutils_ns {

// Handles of kernel objects shared with other processes (named) or with forked children
// (empty name). Null on failure, with the reason in the platform's last error.
SysHandle SysCreateEventHandle(const std::string& name, bool manualReset);
SysHandle SysCreateMutexHandle(const std::string& name);

// Gives up a mutex the calling thread owns; false when the handle is no mutex or the thread
// does not own it.
bool SysReleaseMutexHandle(const SysHandle& handle);

}  // namespace qz_coreutils_ns
