#pragma once
#include <memory>

#include "messaging/smq/PoolSlotHandle.h"

namespace qzm::api {
class cQZMReceiver;
}

namespace qz_stream_ns::detail {

// What the facade asks of a session's receiver, in one place.

// A receiver made as a session makes it: not registered with the daemon monitor until its
// event loop runs.
std::shared_ptr<qzm::api::cQZMReceiver> CreateSessionReceiver();
// Stops the receiver; true when its event loop was running (and ends by itself).
bool StopReceiver(qzm::api::cQZMReceiver& receiver);
// Registers the receiver with the daemon monitor and runs its event loop on this thread; the
// receiver leaves the monitor when the loop ends.
void RunEventLoop(const std::shared_ptr<qzm::api::cQZMReceiver>& receiver);
// Pushes a request onto the receiver's queue and wakes its reader (before its event loop runs,
// onto the queue the loop drains first); false leaves the request with the caller.
bool PostToReceiverQueue(qzm::api::cQZMReceiver& receiver, qz_smq_ns::PoolSlotHandle* request);
// Whether the calling thread runs the receiver's event loop.
bool IsReceiverThread(const qzm::api::cQZMReceiver& receiver);

}  // namespace qz_stream_ns::detail
