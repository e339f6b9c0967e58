#include "messaging/api/SessionReceiver.h"

#include "messaging/client/QZMReceiver.h"

namespace qz_stream_ns::detail {

// The receive side of the client lands with the receiver itself; until then a session has no
// receiver of its own and timers have no queue to post to.
std::shared_ptr<qzm::api::cQZMReceiver> CreateSessionReceiver() { return nullptr; }

bool StopReceiver(qzm::api::cQZMReceiver&) { return false; }

void RunEventLoop(const std::shared_ptr<qzm::api::cQZMReceiver>&) {}

bool PostToReceiverQueue(qzm::api::cQZMReceiver&, qz_smq_ns::PoolSlotHandle*) { return false; }

bool IsReceiverThread(const qzm::api::cQZMReceiver&) { return false; }

}  // namespace qz_stream_ns::detail
