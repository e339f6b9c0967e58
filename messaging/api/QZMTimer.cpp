#include "messaging/api/QZMTimer.h"

#include "messaging/api/DOVmTimerCallbackBase.h"
#include "messaging/api/SessionReceiver.h"

namespace qzm::client {

cTimer::~cTimer() {
    // Out of the heap before the receiver goes.
    Cancel();
    ReleaseReceiver();
}

bool cTimer::Create(qz_stream_ns::DOVmTimerCallbackBase* callback,
                    const std::shared_ptr<qzm::api::cQZMReceiver>& receiver, int32_t intervalMs, bool repeat,
                    bool start) {
    m_receiver = receiver;
    using Tick = qzm::ipc::cCallableWithNoArg<qz_stream_ns::DOVmTimerCallbackBase,
                                              &qz_stream_ns::DOVmTimerCallbackBase::onTimer>;
    if (!m_receiver || !cIPCTimer::Create(Tick(callback)) || (start && !Reset(intervalMs, repeat))) {
        m_receiver.reset();
        return false;
    }
    return true;
}

void cTimer::ReleaseReceiver() { m_receiver.reset(); }

void cTimer::OnUnregistered() {
    cIPCTimer::OnUnregistered();
    ReleaseReceiver();
}

bool cTimer::PostRequest(qz_smq_ns::PoolSlotHandle* request) {
    std::shared_ptr<qzm::api::cQZMReceiver> receiver = m_receiver;
    return receiver && qz_stream_ns::detail::PostToReceiverQueue(*receiver, request);
}

bool cTimer::OnTargetThread() const {
    std::shared_ptr<qzm::api::cQZMReceiver> receiver = m_receiver;
    return receiver && qz_stream_ns::detail::IsReceiverThread(*receiver);
}

}  // namespace qzm::client
