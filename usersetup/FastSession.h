#pragma once
// A messaging session of the fast layer: one receiver with a reader thread of its own, on which
// the handlers of the session receive their data, timer expiries and close requests.
#include <cstdint>
#include <memory>
#include <string>

#include "messaging/client/DOVmFiniHelper.h"

namespace qzm::api {
class cQZMReceiver;
}

namespace qz_stream_ns {

namespace detail {
class SessionReaderThread;
}

class FastSessionThreadBase {
public:
    // An uninitialised session: empty daemon text, service 0, no receiver.
    FastSessionThreadBase();
    // Initialises the session; throws std::runtime_error "Unable to Initialize Session for
    // FastSessionThreadBase" when it cannot (the messaging facade is not in use in the process,
    // or no receiver could be made).
    FastSessionThreadBase(const std::string& daemon, const std::string& service);
    // Copies share the receiver and its reader thread; each holds its own facade reference.
    FastSessionThreadBase(const FastSessionThreadBase& other);
    FastSessionThreadBase& operator=(const FastSessionThreadBase& other);
    // The moved-from session is left uninitialised.
    FastSessionThreadBase(FastSessionThreadBase&& other) noexcept;
    FastSessionThreadBase& operator=(FastSessionThreadBase&& other) noexcept;
    // The last copy of an initialised session stops its receiver; every copy releases what it holds.
    ~FastSessionThreadBase();

    // Starts the reader thread under the name and returns once its loop runs; false when the
    // thread could not be started. Throws std::logic_error "StartSessionThread must not be
    // called after Shutdown" on an uninitialised session, "StartSessionThread must not be called
    // more than once" while the reader thread runs.
    bool StartSessionThread(const std::string& name);
    // Stops the receiver and releases the session; std::logic_error "Shutdown must not be called
    // more than once" on an uninitialised session.
    void Shutdown();

    uint16_t GetService() const { return m_service; }
    bool IsInitialized() const { return static_cast<bool>(m_receiver); }
    std::shared_ptr<qzm::api::cQZMReceiver> GetReceiver() const { return m_receiver; }

    // A service text as a number: an optional '-', then decimal digits up to the first other
    // character, times the sign, in 16 bits (no digits: 0).
    static uint16_t ParseService(const std::string& text);

private:
    void Release();

    std::string m_daemon;
    uint16_t m_service = 0;
    std::shared_ptr<qzm::api::cQZMReceiver> m_receiver;
    std::shared_ptr<detail::SessionReaderThread> m_reader;
    detail::DOVmFiniHelper m_facade;
};

}  // namespace qz_stream_ns
