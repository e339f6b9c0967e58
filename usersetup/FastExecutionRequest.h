#pragma once
// One-off execution requests for a receiver's queue: the task runs on the receiver's reader thread.
#include <memory>

#include "messaging/ipc/Callable.h"
#include "messaging/smq/PoolSlotHandle.h"

namespace qzm::api {
class cQZMReceiver;
}

namespace qz_stream_ns::detail {

// An armed request for the callable on the receiver's pool, ready to be posted to its queue;
// false when the pool has no room for it or the receiver is on another pool.
bool MakeExecutionRequest(const qzm::ipc::detail::cCallable& callable,
                          const std::shared_ptr<qzm::api::cQZMReceiver>& receiver, qz_smq_ns::PoolSlotHandle* request);

}  // namespace qz_stream_ns::detail
