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
    DOVmTimerCallback() = default;
    // Makes its timer on the session's receiver at once (a negative interval counts as 0);
    // throws as CreateTimer does.
    DOVmTimerCallback(DOVmSession& session, int32_t intervalMs, bool repeat, bool start);

    // Cancels the timer, then runs CloseReaction inside the error reporters.
    void Close();
    // Reschedules the timer with a new period (a negative one counts as 0) and repeat flag;
    // a period of 0 without repeat fires once at once. False without a timer, for period 0
    // with repeat, or when the timer cannot be rescheduled. Off the receiver's thread it
    // waits for a callback in progress.
    bool ResetTimer(int32_t periodMs, bool repeat);

protected:
    // Deletes the object.
    virtual void CloseReaction() { delete this; }
};

}  // namespace qz_stream_ns
