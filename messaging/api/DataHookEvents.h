#pragma once
// The core library's data hook events, raised by the event loop around each received data
// message: kind 1 before the message reaches its handler, kind 2 after it, each once in mode 1
// (the hooks in order) and then in mode 2 (in reverse order), with the listener's session. The
// hooks belong to the core library, which installs the runner at start-up; until then (and in
// a program without it) an event does nothing.
#include <cstdint>

namespace qz_stream_ns {

class DOVmSession;

namespace detail {

inline constexpr int32_t kDataHookBeforeMessage = 1;
inline constexpr int32_t kDataHookAfterMessage = 2;

using DataHookRunner = void (*)(int32_t kind, int32_t mode, DOVmSession& session);
void InstallDataHookRunner(DataHookRunner runner);
// Runs the event in mode 1, then in mode 2.
void RaiseDataHookEvent(int32_t kind, DOVmSession& session);

}  // namespace detail

}  // namespace qz_stream_ns
