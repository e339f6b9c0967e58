#include "plvsource/status/SessionRequestTimers.h"

#include <utility>

#include "messaging/api/DOVmTimerCallbackBase.h"

namespace palvoren_status {

namespace {

// A one-shot timer of the session. Close cancels it; off the event loop's thread the cancel
// waits while the expiry runs, on it (from within the expiry itself) it does not, so that an
// expiry may close and destroy its own timer.
class SessionRequestTimer : public RequestTimer {
public:
    SessionRequestTimer(qz_stream_ns::DOVmSession& session, uint32_t milliseconds, std::function<void()> expiry)
        : m_expiry(std::move(expiry)), m_tick(*this) {
        m_tick.CreateTimer(session, static_cast<int32_t>(milliseconds), false, true);
    }
    ~SessionRequestTimer() override { Close(); }

    void Close() override { m_tick.CancelTimer(); }

private:
    class Tick : public qz_stream_ns::DOVmTimerCallback {
    public:
        explicit Tick(SessionRequestTimer& owner) : m_owner(owner) {}
        void HandleTimer(qz_stream_ns::DOVmSession&, qz_stream_ns::DOVmTimerHandle&) override {
            // A copy on this stack: the expiry may destroy the timer and its function with it.
            std::function<void()> expiry = m_owner.m_expiry;
            if (expiry) expiry();
        }

    protected:
        void CloseReaction() override {}  // owned by the timer

    private:
        SessionRequestTimer& m_owner;
    };

    std::function<void()> m_expiry;
    Tick m_tick;
};

}  // namespace

std::unique_ptr<RequestTimer> SessionTimerService::StartOneShot(uint32_t milliseconds, std::function<void()> expiry) {
    return std::make_unique<SessionRequestTimer>(m_session, milliseconds, std::move(expiry));
}

}  // namespace palvoren_status
