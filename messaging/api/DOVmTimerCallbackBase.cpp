#include "messaging/api/DOVmTimerCallbackBase.h"

#include "messaging/QZMException.h"
#include "messaging/api/CallbackErrors.h"
#include "messaging/api/QZMTimer.h"

namespace qz_stream_ns {

DOVmTimerCallbackBase::DOVmTimerCallbackBase() = default;

DOVmTimerCallbackBase::~DOVmTimerCallbackBase() {
    if (m_timer.timer) m_timer.timer->Cancel();
}

DOVmTimerHandle DOVmTimerCallbackBase::CreateTimer(DOVmSession& session, int32_t intervalMs, bool repeat, bool start) {
    if (intervalMs == 0 && repeat) throw DOVmException("Invalid timer interval for a repeating timer");
    if (m_timer.timer) {
        m_timer.timer->Cancel();
        m_timer = DOVmTimerHandle();
        if (m_timerSession.GetReceiver()) m_timerSession.ReleaseReceiver();
    }
    m_timer.timer = std::make_shared<qzm::api::cQZMTimer>();
    m_timer.repeat = repeat ? 1 : 0;
    m_timerOptions = m_timer.repeat;
    m_timerSession = session;
    std::shared_ptr<qzm::api::cQZMReceiver> receiver = m_timerSession.GetReceiver();
    if (!m_timer.timer->Create(this, receiver, intervalMs, repeat, start)) {
        throw DOVmException("DOVmTimerCallbackBase::CreateTimer unable to Create timer");
    }
    return m_timer;
}

void DOVmTimerCallbackBase::CancelTimer() {
    if (!m_timer.timer) return;
    m_timer.timer->Cancel();
    m_timer = DOVmTimerHandle();
    if (m_timerSession.GetReceiver()) m_timerSession.ReleaseReceiver();
}

void DOVmTimerCallbackBase::onTimer() {
    if (!detail::DOVmFiniHelper::IsApiActive()) return;
    detail::RunReported(detail::kOnTimerErrors, [this] { HandleTimer(m_timerSession, m_timer); });
}

DOVmTimerCallback::DOVmTimerCallback(DOVmSession& session, int32_t intervalMs, bool repeat, bool start) {
    CreateTimer(session, intervalMs < 0 ? 0 : intervalMs, repeat, start);
}

bool DOVmTimerCallback::ResetTimer(int32_t periodMs, bool repeat) {
    if (periodMs < 0) periodMs = 0;
    if (!m_timer.timer || (periodMs == 0 && repeat)) return false;
    m_timer.repeat = repeat ? 1 : 0;
    m_timerOptions = m_timer.repeat;
    return m_timer.timer->Reset(periodMs, repeat);
}

void DOVmTimerCallback::Close() {
    CancelTimer();
    detail::RunReported(detail::kTimerCloseErrors, [this] { CloseReaction(); });
}

}  // namespace qz_stream_ns
