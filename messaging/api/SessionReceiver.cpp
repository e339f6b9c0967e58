#include "messaging/api/SessionReceiver.h"

#include "messaging/client/QZMReceiver.h"

namespace qz_stream_ns::detail {

namespace {
// The receiver whose event loop runs on this thread.
thread_local const qzm::api::cQZMReceiver* t_loopReceiver = nullptr;
}  // namespace

std::shared_ptr<qzm::api::cQZMReceiver> CreateSessionReceiver() {
    return qzm::api::cQZMReceiver::Create(false, 1, qzm::client::cReceiver::kDefaultCacheSwitch,
                                          qzm::client::cReceiver::kDefaultCacheCutoff);
}

bool StopReceiver(qzm::api::cQZMReceiver& receiver) { return receiver.Stop(); }

void RunEventLoop(const std::shared_ptr<qzm::api::cQZMReceiver>& receiver) {
    qzm::api::RegisterReceiverWithDaemonMonitor(receiver.get());
    const qzm::api::cQZMReceiver* outer = t_loopReceiver;
    t_loopReceiver = receiver.get();
    // A receiver whose loop has ended reads nothing more, yet a copy of its session may keep it
    // for long: it leaves the daemon monitor with its loop, so that a relink to a new daemon
    // does not count it as a receiver that could not be told, fail, and start over for ever.
    struct Restore {
        const qzm::api::cQZMReceiver* outer;
        qzm::api::cQZMReceiver* receiver;
        ~Restore() {
            t_loopReceiver = outer;
            receiver->UnregisterFromDaemonMonitor();
        }
    } restore{outer, receiver.get()};
    qzm::client::cReceiver::ReceiveData(receiver);
}

bool PostToReceiverQueue(qzm::api::cQZMReceiver& receiver, qz_smq_ns::PoolSlotHandle* request) {
    // Before the event loop opens the receive queue, requests wait in the receiver's request
    // queue, which the loop drains when it starts.
    return receiver.PostToQueue(request) == 0 || receiver.PushRequest(request);
}

bool IsReceiverThread(const qzm::api::cQZMReceiver& receiver) { return t_loopReceiver == &receiver; }

}  // namespace qz_stream_ns::detail
