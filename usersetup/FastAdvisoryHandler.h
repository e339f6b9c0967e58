#pragma once
// Daemon connect and disconnect advisories of a fast session's receiver, for an owner.
#include "usersetup/FastHandlerBase.h"
#include "usersetup/FastSession.h"

namespace qz_stream_ns {

class FastAdvisoryHandler;

namespace detail {
class FastAdvisoryHandlerImplementation;
}

class FastAdvisoryHandlerCallback : public qz_handler_ns::BlockingShutdownCallback<FastAdvisoryHandler> {
public:
    // On the thread on which the receiver reports its advisories.
    virtual void OnDaemonDisconnected(FastAdvisoryHandler& handler) = 0;
    virtual void OnDaemonConnected(FastAdvisoryHandler& handler) = 0;
};

class FastAdvisoryHandler
    : public FastHandlerBaseCreateImplAtInit<detail::FastAdvisoryHandlerImplementation, FastAdvisoryHandlerCallback> {
public:
    FastAdvisoryHandler();
    ~FastAdvisoryHandler() override;

    // Registers with the session's receiver for its advisories; false when the session is not
    // initialised or the messaging facade is not in use. Misuse throws std::logic_error.
    bool Initialize(FastSessionThreadBase& session, FastAdvisoryHandlerCallback* callback);
    // Unregisters; the callback hears OnShutdownComplete once, on this thread.
    void Shutdown(FastAdvisoryHandlerCallback* callback);
};

}  // namespace qz_stream_ns
