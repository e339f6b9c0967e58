#include "messaging/ipc/DestinationPush.h"

#include <atomic>

#include "messaging/smq/Queue.h"

namespace qzm::daemon {

using namespace qz_smq_ns;

namespace {

// The destination's dropped-data mark counts the messages that did not reach its queue; the
// receiver takes the count when it sets its stalled queue going again.
void CountLoss(const ListenerDestination& destination) {
    std::atomic_ref<uint32_t>(const_cast<uint32_t&>(destination.droppedMark)).fetch_add(1);
}

}  // namespace

DestinationPush PushToDestination(const MMSharedPoolPtr& pool, const ListenerDestination& destination,
                                  PoolSlotHandle* message, void (*beforePush)()) {
    const uint32_t queueId = std::atomic_ref<uint32_t>(const_cast<uint32_t&>(destination.queueWord)).load();
    const uint64_t callback =
        static_cast<uint64_t>(std::atomic_ref<int64_t>(const_cast<int64_t&>(destination.callbackId)).load());
    DestinationPush out{DestinationPushResult::kDelivered, queueId, destination.pid, kQueueOpen};
    // The queue is looked up by its id for every message, as opening a writer on it would, but
    // no writer is built: its event is the one the pool keeps for the queue.
    QueueEntry* queue = nullptr;
    if (queueId == kNoQueue || callback == 0 || !pool || (queue = pool->FindQueue(queueId, nullptr, 0)) == nullptr) {
        out.result = DestinationPushResult::kDestinationGone;
        return out;
    }
    if (beforePush != nullptr) beforePush();
    message->SetRoutingWords(static_cast<uint32_t>(callback), static_cast<uint32_t>(callback >> 32));
    uint32_t count = 0;
    const int rc = QueueEntryWrite(pool, queue, queueId, message, &count);
    if (rc == kSmqOk) {
        // A push onto a list that held entries already finds its reader woken by the push that
        // found it empty, or not yet asleep: waking it again would cost a system call per
        // message while the woken reader is on its way.
        if (count == 1) WakeQueueReaderById(pool.get(), queue, queueId);
    } else if (rc == kSmqNotReady || rc == kSmqDisconnected) {
        out.result = DestinationPushResult::kNotActive;
        // A queue stalled as a slow consumer's is thrown away by its reader, which tells its
        // listeners of every message it lost: this one is counted for them.
        if (rc == kSmqNotReady && std::atomic_ref<int32_t>(queue->state).load() == kQueueStalled) CountLoss(destination);
    } else if (rc == kSmqFull) {
        int32_t state = kQueueOpen;
        if (std::atomic_ref<int32_t>(queue->state).compare_exchange_strong(state, kQueueStalled)) {
            WakeQueueReaderById(pool.get(), queue, queueId);
            out.result = DestinationPushResult::kMarkedStalled;
        } else {
            out.result = DestinationPushResult::kFullNotMarked;
            out.stateFound = state;
        }
        CountLoss(destination);
    } else {
        out.result = DestinationPushResult::kRefused;
    }
    return out;
}

}  // namespace qzm::daemon
