#include "usersetup/FastSession.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "coreutils/osabstraction/ThreadObject.h"
#include "messaging/api/DOVmSession.h"
#include "messaging/api/SessionReceiver.h"
#include "messaging/client/QZMReceiver.h"

namespace qz_stream_ns {

namespace detail {

// The session's reader thread: runs the receiver's loop until the receiver is stopped.
class SessionReaderThread : public qz_coreutils_ns::ThreadObject {
public:
    explicit SessionReaderThread(std::shared_ptr<qzm::api::cQZMReceiver> receiver) : m_receiver(std::move(receiver)) {}
    // The receiver was stopped before the last holder lets go; the loop ends by itself.
    ~SessionReaderThread() override { Join(); }

protected:
    int Run(void*) override {
        // Nothing of the object is touched once the loop has ended: the thread may have been
        // released from within its own loop.
        std::shared_ptr<qzm::api::cQZMReceiver> receiver = m_receiver;
        RunEventLoop(receiver);
        return 0;
    }

private:
    std::shared_ptr<qzm::api::cQZMReceiver> m_receiver;
};

}  // namespace detail

namespace {
// The receiver of a fast session: wake count 1, no cache switch, a 5 MiB cache cutoff; it
// registers with the daemon monitor when its thread starts.
constexpr uint32_t kWakeCount = 1;
constexpr uint32_t kCacheSwitch = 0xFFFFFFFFu;
constexpr uint32_t kCacheCutoff = 5242880;
}  // namespace

uint16_t FastSessionThreadBase::ParseService(const std::string& text) {
    return DOVmSession::ParseServiceNumber(text.c_str());
}

FastSessionThreadBase::FastSessionThreadBase() = default;

FastSessionThreadBase::FastSessionThreadBase(const std::string& daemon, const std::string& service)
    : m_daemon(daemon), m_service(ParseService(service)) {
    if (m_facade.Acquire()) {
        m_receiver = qzm::api::cQZMReceiver::Create(false, kWakeCount, kCacheSwitch, kCacheCutoff);
    }
    if (!m_receiver) {
        m_facade.Release();
        throw std::runtime_error("Unable to Initialize Session for FastSessionThreadBase");
    }
    m_reader = std::make_shared<detail::SessionReaderThread>(m_receiver);
}

FastSessionThreadBase::FastSessionThreadBase(const FastSessionThreadBase& other)
    : m_daemon(other.m_daemon), m_service(other.m_service), m_receiver(other.m_receiver), m_reader(other.m_reader) {
    if (other.m_facade.Holds()) m_facade.Acquire();
}

FastSessionThreadBase& FastSessionThreadBase::operator=(const FastSessionThreadBase& other) {
    if (this == &other) return *this;
    // The other's reference keeps the facade in use while this one lets go of its own.
    Release();
    m_daemon = other.m_daemon;
    m_service = other.m_service;
    m_receiver = other.m_receiver;
    m_reader = other.m_reader;
    if (other.m_facade.Holds()) m_facade.Acquire();
    return *this;
}

FastSessionThreadBase::FastSessionThreadBase(FastSessionThreadBase&& other) noexcept { *this = std::move(other); }

FastSessionThreadBase& FastSessionThreadBase::operator=(FastSessionThreadBase&& other) noexcept {
    if (this == &other) return *this;
    Release();
    m_daemon.swap(other.m_daemon);
    m_service = other.m_service;
    m_receiver = std::move(other.m_receiver);
    m_reader = std::move(other.m_reader);
    // The reference moves too: taken here while the other still holds it, so it never lapses.
    if (other.m_facade.Holds()) {
        m_facade.Acquire();
        other.m_facade.Release();
    }
    return *this;
}

FastSessionThreadBase::~FastSessionThreadBase() { Release(); }

void FastSessionThreadBase::Release() {
    // Handlers, queued actions and owners keep copies of a session; only the last one ends the loop.
    if (m_receiver && m_reader.use_count() == 1) m_receiver->Stop();
    m_receiver.reset();
    m_reader.reset();
    m_facade.Release();
}

bool FastSessionThreadBase::StartSessionThread(const std::string& name) {
    if (!m_receiver) throw std::logic_error("StartSessionThread must not be called after Shutdown");
    if (!m_reader->IsFinished()) throw std::logic_error("StartSessionThread must not be called more than once");
    qzm::api::RegisterReceiverWithDaemonMonitor(m_receiver.get());
    if (!m_reader->Start(name.c_str(), nullptr, 0, true)) return false;
    // The loop has started once it takes posts from other threads (or it ended at once).
    while (!m_receiver->IsReaderAlive() && !m_reader->IsFinished())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void FastSessionThreadBase::Shutdown() {
    if (!m_receiver) throw std::logic_error("Shutdown must not be called more than once");
    m_receiver->UnregisterFromDaemonMonitor();
    m_receiver->Stop();
    m_receiver.reset();
    m_reader.reset();
    m_facade.Release();
}

}  // namespace qz_stream_ns
