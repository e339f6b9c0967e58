#pragma once
#include <cstdint>
#include <sys/syscall.h>
#include <unistd.h>

namespace qz_coreutils_ns {

// The 32-bit id of the calling thread, as every log line and lock report shows it.
inline uint32_t SysGetCurrentThreadId() {
    thread_local const uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
    return id;
}

}  // namespace qz_coreutils_ns
