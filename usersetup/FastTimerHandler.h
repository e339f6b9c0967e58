#pragma once
// A timer of a fast session: its expiries run the owner's OnTimer on the session's reader thread.
#include <cstdint>

#include "usersetup/FastHandlerBase.h"
#include "usersetup/FastSession.h"

namespace qz_stream_ns {

class FastTimerHandler;

namespace detail {
class FastTimerHandlerImplementation;
}

class FastTimerHandlerCallback : public qz_handler_ns::BlockingShutdownCallback<FastTimerHandler> {
public:
    // An expiry, on the session's reader thread.
    virtual void OnTimer(FastTimerHandler& handler, FastSessionThreadBase& session) = 0;
};

class FastTimerHandler
    : public FastHandlerBaseCreateImplAtInit<detail::FastTimerHandlerImplementation, FastTimerHandlerCallback> {
public:
    FastTimerHandler();
    ~FastTimerHandler() override;

    // Creates the timer (not armed) on the session's receiver; false when the session is not
    // initialised or the timer could not be set up. Misuse throws std::logic_error.
    bool Initialize(FastSessionThreadBase& session, FastTimerHandlerCallback* callback);
    // Initialize, then Start when it succeeded.
    bool Initialize(FastSessionThreadBase& session, FastTimerHandlerCallback* callback, int32_t intervalMs,
                    bool repeat);
    // Arms or re-arms the timer; false when not initialised, shut down, or asked to repeat with
    // interval 0.
    bool Start(int32_t intervalMs, bool repeat);
    // Cancels the timer; false when not initialised or shut down.
    bool Stop();
    // Closes the timer; the callback hears OnShutdownComplete once, on the reader thread when the
    // close could be queued there, else on this thread.
    void Shutdown(FastTimerHandlerCallback* callback);
};

}  // namespace qz_stream_ns
