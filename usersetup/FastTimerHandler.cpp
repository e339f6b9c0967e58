#include "usersetup/FastTimerHandler.h"

#include <atomic>
#include <memory>
#include <utility>

#include <boost/noncopyable.hpp>

#include "coreutils/osabstraction/QZCriticalSection.h"
#include "messaging/api/DOVmTimerCallbackBase.h"
#include "messaging/api/QZMTimer.h"
#include "messaging/api/SessionReceiver.h"
#include "messaging/client/QZMReceiver.h"
#include "messaging/sys/QZM_Log_Msg.h"
#include "usersetup/FastExecutionRequest.h"

namespace qz_stream_ns::detail {

class FastTimerHandlerImplementation : private boost::noncopyable {
public:
    explicit FastTimerHandlerImplementation(FastTimerHandler& owner) : m_tick(*this), m_owner(owner) {}
    virtual ~FastTimerHandlerImplementation() {
        qz_coreutils_ns::QZCriticalSectionLock guard(m_lock);
        m_timer.reset();
    }

    bool Initialize(FastSessionThreadBase& session, FastTimerHandlerCallback* callback) {
        m_callback = callback;
        m_session = session;
        if (!m_session.IsInitialized()) return false;
        auto timer = std::make_unique<qzm::api::cQZMTimer>();
        // A timer that cannot be set up has logged why ("Failed to setup executable task in
        // cIPCTimer::Create").
        if (!timer->Create(&m_tick, m_session.GetReceiver(), 0, false, false)) return false;
        {
            qz_coreutils_ns::QZCriticalSectionLock guard(m_lock);
            m_timer = std::move(timer);
        }
        if (!MakeExecutionRequest(
                qzm::ipc::cCallableWithNoArg<FastTimerHandlerImplementation, &FastTimerHandlerImplementation::onClose>(
                    this),
                m_session.GetReceiver(), &m_closeRequest)) {
            qzm::sys::QZMLog(2, 10118551, "Failed to setup executable task!");
        }
        return true;
    }

    bool Start(int32_t intervalMs, bool repeat) {
        if (intervalMs == 0 && repeat) return false;
        qz_coreutils_ns::QZCriticalSectionLock guard(m_lock);
        return m_timer && !m_shutDown && m_timer->Reset(intervalMs, repeat);
    }

    bool Stop() {
        qz_coreutils_ns::QZCriticalSectionLock guard(m_lock);
        return m_timer && !m_shutDown && m_timer->Cancel();
    }

    void Shutdown() {
        bool hasTimer;
        {
            // Start and Stop under way finish first; later ones find the handler shut down.
            qz_coreutils_ns::QZCriticalSectionLock guard(m_lock);
            m_shutDown = true;
            hasTimer = static_cast<bool>(m_timer);
        }
        if (!hasTimer) {
            onClose();
            return;
        }
        if (m_closed.exchange(true)) return;
        m_timer->Cancel();
        // The close runs on the reader thread after any expiry already queued; without a loop to
        // run it there, or when it cannot be queued, it runs here, so that the owner always hears
        // of the end.
        std::shared_ptr<qzm::api::cQZMReceiver> receiver = m_session.GetReceiver();
        if (receiver && receiver->RunState() == qzm::client::cReceiver::kRunning && m_closeRequest.IsValid()) {
            // Posted from a handle of this thread's own: once in the queue, the close may run on
            // the reader thread (and touch the member) before the push returns here.
            qz_smq_ns::PoolSlotHandle request = std::move(m_closeRequest);
            if (PostToReceiverQueue(*receiver, &request)) return;
            qzm::sys::QZMLog(2, 10118549, "cTimer::Shutdown Failed to schedule on close callback.");
        }
        onClose();
    }

    // An expiry, on the reader thread.
    void onTimer() {
        if (FastTimerHandlerCallback* callback = m_callback) callback->OnTimer(m_owner, m_session);
    }

    void onClose() {
        {
            qz_coreutils_ns::QZCriticalSectionLock guard(m_lock);
            if (m_timer) m_timer->Cancel();
            m_timer.reset();
        }
        m_closeRequest.Release();
        m_session = FastSessionThreadBase();
        if (FastTimerHandlerCallback* callback = m_callback.exchange(nullptr)) callback->OnShutdownComplete(m_owner);
    }

private:
    // What the messaging timer runs at each expiry.
    class Tick : public DOVmTimerCallbackBase {
    public:
        explicit Tick(FastTimerHandlerImplementation& owner) : m_owner(owner) {}
        void HandleTimer(DOVmSession&, DOVmTimerHandle&) override { m_owner.onTimer(); }

    private:
        FastTimerHandlerImplementation& m_owner;
    };

    std::atomic<FastTimerHandlerCallback*> m_callback{nullptr};
    Tick m_tick;
    std::unique_ptr<qzm::api::cQZMTimer> m_timer;
    FastSessionThreadBase m_session;
    FastTimerHandler& m_owner;
    qz_coreutils_ns::QZCriticalSection m_lock{3000};
    qz_smq_ns::PoolSlotHandle m_closeRequest;
    std::atomic<bool> m_closed{false};
    bool m_shutDown = false;  // under m_lock
};

}  // namespace qz_stream_ns::detail

namespace qz_stream_ns {

using detail::FastTimerHandlerImplementation;

FastTimerHandler::FastTimerHandler() = default;
FastTimerHandler::~FastTimerHandler() = default;

bool FastTimerHandler::Initialize(FastSessionThreadBase& session, FastTimerHandlerCallback* callback) {
    BeginInitialize(callback);
    StoreImplementation(new FastTimerHandlerImplementation(*this));
    return FinishInitialize(GetImplementation()->Initialize(session, callback));
}

bool FastTimerHandler::Initialize(FastSessionThreadBase& session, FastTimerHandlerCallback* callback,
                                  int32_t intervalMs, bool repeat) {
    return Initialize(session, callback) && Start(intervalMs, repeat);
}

bool FastTimerHandler::Start(int32_t intervalMs, bool repeat) {
    return IsUsable() && GetImplementation()->Start(intervalMs, repeat);
}

bool FastTimerHandler::Stop() { return IsUsable() && GetImplementation()->Stop(); }

void FastTimerHandler::Shutdown(FastTimerHandlerCallback* callback) {
    BeginShutdown(callback);
    if (FastTimerHandlerImplementation* implementation = GetImplementation()) {
        implementation->Shutdown();
        return;
    }
    callback->OnShutdownComplete(*this);
}

}  // namespace qz_stream_ns
