#pragma once
// The push of one message to one listener destination, as both roads of local delivery make
// it: a publisher of this host walking its subject's destination blocks, and the daemon's
// subscription manager delivering a forwarded message.
#include <cstdint>

#include "messaging/ipc/DaemonRecords.h"
#include "messaging/smq/MMSharedPool.h"
#include "messaging/smq/PoolSlotHandle.h"

namespace qzm::daemon {

enum class DestinationPushResult {
    kDelivered,        // posted to the destination's queue and its reader woken
    kDestinationGone,  // withdrawn, or its queue no longer exists (its process ended)
    kNotActive,        // the queue is not active (closing, already stalled, ...) or was replaced
    kMarkedStalled,    // the queue is full: marked stalled and its reader woken
    kFullNotMarked,    // the queue is full, and another state than active stood in the way of marking it
    kRefused,          // the queue refused the message for any other reason
};

struct DestinationPush {
    DestinationPushResult result;
    uint32_t queueId;    // the destination's queue identity word
    int32_t pid;         // the destination's process
    int32_t stateFound;  // kFullNotMarked: the queue state found in place of active

    // Delivered, or nobody there to be served any more: the destination does not count as failed.
    bool Served() const {
        return result == DestinationPushResult::kDelivered || result == DestinationPushResult::kDestinationGone ||
               result == DestinationPushResult::kNotActive;
    }
    // A slow consumer: the caller logs it with the subject.
    bool QueueFull() const {
        return result == DestinationPushResult::kMarkedStalled || result == DestinationPushResult::kFullNotMarked;
    }
};

// Posts the message to the destination's queue with the destination's callback identifier in
// the routing words (the receiver's dispatch reads it there); beforePush, when given, runs once
// the queue is open, just before the post. A full queue is changed from active to stalled with
// one compare-exchange, so that its reader throws the backlog away and tells its listeners.
// The handle is used up when delivered; otherwise it stays with the caller.
DestinationPush PushToDestination(const qz_smq_ns::MMSharedPoolPtr& pool, const ListenerDestination& destination,
                                  qz_smq_ns::PoolSlotHandle* message, void (*beforePush)() = nullptr);

}  // namespace qzm::daemon
