#pragma once
#include <cstdint>
#include <memory>

#include "messaging/api/DOVmSession.h"

namespace qzm::api {
class cQZMTimer;
}

namespace qz_stream_ns {

// The facade's handle of a timer.
struct DOVmTimerHandle {
    std::shared_ptr<qzm::api::cQZMTimer> timer;
    uint8_t repeat = 0;
};

// The base of the timer callbacks: each tick of its timer runs HandleTimer on the thread of
// the receiver the timer was made on.
class DOVmTimerCallbackBase {
public:
    DOVmTimerCallbackBase();
    // Cancels the timer first, so that no tick reaches a destroyed callback.
    virtual ~DOVmTimerCallbackBase();
    DOVmTimerCallbackBase(const DOVmTimerCallbackBase&) = delete;
    DOVmTimerCallbackBase& operator=(const DOVmTimerCallbackBase&) = delete;

    virtual void HandleTimer(DOVmSession& session, DOVmTimerHandle& handle) = 0;

    // Makes the callback's timer on the session's receiver (a timer made before is cancelled);
    // with start set it is armed at once. Throws DOVmException "Invalid timer interval for a
    // repeating timer" or "DOVmTimerCallbackBase::CreateTimer unable to Create timer".
    DOVmTimerHandle CreateTimer(DOVmSession& session, int32_t intervalMs, bool repeat, bool start);
    // Stops the timer without closing the callback.
    void CancelTimer();

    // Run by the timer's execution request: HandleTimer inside the error reporters, while the
    // facade is in use.
    void onTimer();

    const DOVmTimerHandle& GetTimerHandle() const { return m_timer; }

protected:
    DOVmTimerHandle m_timer;
    uint32_t m_timerOptions = 0;
    DOVmSession m_timerSession;
};

// A stand-alone timer callback that closes itself.
class DOVmTimerCallback : public DOVmTimerCallbackBase {
public:
    // Cancels the timer, then runs CloseReaction inside the error reporters.
    void Close();

protected:
    // Deletes the object.
    virtual void CloseReaction() { delete this; }
};

}  // namespace qz_stream_ns
