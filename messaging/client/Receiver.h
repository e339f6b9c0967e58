#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "coreutils/osabstraction/QZCriticalSection.h"
#include "coreutils/osabstraction/ThreadObject.h"
#include "messaging/client/Subscriber.h"
#include "messaging/ipc/ConfigSettings.h"
#include "messaging/ipc/QZMPool.h"
#include "messaging/ipc/QueueTimer.h"
#include "messaging/message/MessageLayout.h"
#include "messaging/smq/PoolLayout.h"
#include "messaging/smq/PoolSlotHandle.h"
#include "messaging/smq/Queue.h"
#include "messaging/smq/ReaderSpin.h"
#include "messaging/stats/StatisticsEngineProxy.h"

namespace qzm::message {
class cSMQRollingStore;
}

namespace qzm::client {

// Per-service receive counters in the statistics pool: one block per service number.
class cStatsByServiceContainer {
public:
    explicit cStatsByServiceContainer(uint16_t statsType) : m_type(statsType) {}
    // Counts one message of the service and its payload length.
    void Count(uint16_t service, uint32_t bytes);
    // The counters of the service, asking the statistics manager for its block when this
    // container has none yet; null when there is no block.
    struct ServiceCounters* GetStats(uint16_t service);
    // The counters of the service; null while it has no block.
    const struct ServiceCounters* Counters(uint16_t service) const;
    // Forgets every block (after a reconnect the blocks are asked for again).
    void Clear();
    uint16_t Type() const { return m_type; }

private:
    qzm::stats::StatsBlockHandle* Get(uint16_t service);
    uint16_t m_type;
    std::map<uint16_t, std::unique_ptr<qzm::stats::StatsBlockHandle>> m_blocks;
    // The counters Count last found, kept until the blocks are forgotten: a run of messages
    // of one service counts without looking its block up.
    uint16_t m_lastService = 0;
    struct ServiceCounters* m_lastCounters = nullptr;
};

// The counters of one service block as the statistics engine reads them.
struct ServiceCounters {
    uint32_t messages;
    uint32_t bytes;
    uint64_t messages64;
    uint64_t bytes64;
};
static_assert(sizeof(ServiceCounters) == 24);

// The receiving end of the messaging client: owns the receive queue in the pool, dispatches
// what arrives to the subscriptions' callbacks on the thread that runs the receive loop, caches
// the queue while the loop falls behind, and rebuilds its queues after a daemon reconnect.
class cReceiver : public std::enable_shared_from_this<cReceiver> {
public:
    static constexpr uint32_t kDefaultLimit = 0xFFFFFFFFu;  // "ClientReceiverQueueLimit="
    static constexpr uint32_t kDefaultCacheSwitch = 0xFFFFFFFFu;  // "ReceiverCacheSwitch="
    static constexpr uint32_t kDefaultCacheCutoff =
        qzm::daemon::Setting(qzm::daemon::ConfigSetting::kReceiverSlowConsumerCutoff).clientDefault;
    static constexpr uint32_t kMaxWakeCount = 0x40000;
    enum : int32_t { kRunning = 2, kStopping = 3 };
    // Message kinds of the receive queue.
    static constexpr uint32_t kDataType = qzm::message::kDataMessageType;
    static constexpr uint32_t kDataVersion = qzm::message::kDataMessageVersion;
    static constexpr uint32_t kDroppedType = 0x80001, kDroppedVersion = 1543;

    cReceiver(uint32_t queueLimit, const char* name, uint32_t wakeCount, uint32_t cacheSwitch, uint32_t cacheCutoff);
    virtual ~cReceiver();
    cReceiver(const cReceiver&) = delete;
    cReceiver& operator=(const cReceiver&) = delete;

    // A message type the dispatch does not know; the base refuses it.
    virtual bool HandleControlMessage(qz_smq_ns::PoolSlotHandle* /*message*/) { return false; }
    virtual void OnDaemonConnected() {}
    virtual void OnDaemonDisconnected() {}
    virtual void OnReinitialized() {}
    // The listeners told of a disconnect and of a connect by the loop itself, for a queue it
    // emptied and set going again after a slow consumer's loss: no daemon event, none of the
    // daemon's lines.
    virtual void TellListenersDisconnected() {}
    virtual void TellListenersConnected() {}
    // Called while the end-of-batch flag is set, after every batch.
    virtual void OnEndOfBatch() {}

    // Runs the receive loop on the calling thread until the receiver is stopped; 0.
    static int ReceiveData(std::shared_ptr<cReceiver> receiver);
    // Asks the loop to end (from any thread); true when it was running.
    bool Stop();
    bool IsReady() const { return m_ready.load(); }

    void Dispatch(qz_smq_ns::PoolSlotHandle* message, bool discard);
    void DrainRequestQueue();
    void RunCachingOffload();
    void LogCacheStatistics(int kind);
    bool AddTerminatingSubscriber(cSubscriber* subscriber);
    void ProcessTerminatingSubscribers();
    bool Reinitialize();
    void CloseQueues();

    // Posting from other threads. The receive queue (with the wake of its reader):
    bool TryPushRequestWhileReaderAlive(qz_smq_ns::PoolSlotHandle* message);
    // The second request queue, accepted only while the receiver runs:
    bool TryPushRequestToPairWhileReaderAlive(qz_smq_ns::PoolSlotHandle* message);
    // The first request queue, while it accepts:
    bool PushRequest(qz_smq_ns::PoolSlotHandle* message);
    // Posts onto the receive queue regardless of the reader (0 posted, else the queue result).
    int PostToQueue(qz_smq_ns::PoolSlotHandle* message);
    bool IsReaderAlive() const { return m_readerAlive.load(); }
    // Whether the caller is the thread that runs (or last ran) the receive loop.
    bool IsLoopThread() const { return m_loopThread.load() == std::this_thread::get_id(); }

    // The live callbacks of this receiver, by the identifier their destinations carry.
    int64_t RegisterCallback(cCallback* callback);
    void UnregisterCallback(int64_t id);
    CallbackPtr FindCallback(int64_t id);

    std::shared_ptr<qzm::ipc::cQZMPool> Pool();
    uint32_t QueueId();
    int32_t QueueState();
    bool SetQueueState(int32_t state);
    uint32_t QueueDepth();
    uint32_t QueueLimit();
    uint32_t WakeCount();
    int32_t RunState() const { return m_runState.load(); }
    bool IsSlowConsumer() const { return m_slowConsumer.load() != 0; }
    uint32_t CacheSwitch() const;
    uint32_t CacheCutoff() const;
    // The loop waits on the queue with this time-out ("ReceiverTimeoutMs=" unless set).
    void SetReceiveTimeoutMs(int32_t ms) { m_timeoutOverride = ms; }
    void SetEndOfBatch(bool on) { m_endOfBatch = on ? 1 : 0; }
    const std::string& Name() const { return m_name; }
    const cStatsByServiceContainer& Statistics() const { return m_stats; }

protected:
    // The receive queue's identity word and QID for log lines.
    uint32_t Qid();
    // Whether the loop handed a data message to a callback since the listeners were last told
    // of a disconnect (the loop thread's own word). A reconnect tells them again when it did:
    // records that publishers still on the old pool delivered after the first notice come
    // before whatever the move to the new pool loses.
    bool DataSinceDisconnectNotice() const { return m_dataSinceDisconnectNotice; }
    void NoteDisconnectNotice() { m_dataSinceDisconnectNotice = false; }

private:
    struct LocalQueue;
    int ReceiveLoop();
    // The receive queue's state as the loop thread reads it.
    int32_t LoopQueueState() const;
    // Whether the loop has something to do besides waiting: a message or a request queued, a
    // change of the receive queue's state or a stop. Reads only the queues' own words.
    bool LoopHasWork() const;
    // The cache switch as the loop thread reads it: the configuration is read again only
    // after it changed.
    uint32_t LoopCacheSwitch();
    int CachingThreadMain();
    bool CreateQueues(uint32_t queueLimit, uint32_t wakeCount);
    void DrainLocal(const qz_smq_ns::MMSharedPoolPtr& pool, LocalQueue* queue, bool discard);
    // With lose, each message is handled as a slow consumer's loss (Lose) instead.
    void DrainReceiveQueue(bool discard, bool lose = false);
    void DispatchCache(bool discard, bool lose = false);
    // The oldest cached message; false when the cache is empty. A copied message waits here
    // until a pool buffer is free to rebuild it in.
    bool TakeFromCache(qzm::message::cSMQRollingStore& cache, qz_smq_ns::PoolSlotHandle* message, bool discard,
                       const std::function<void(uint32_t, uint32_t)>* dropped = nullptr);
    static constexpr int kCacheBufferWaitMs = 1;
    void HandleStalled();
    void HandleDisconnected();
    // The slow-consumer paths: a data message thrown away is counted for the callback it was
    // for (any other message is handled as with discard); the listeners hear of the count,
    // as dropped-data notices, once the loop has set the queue going again.
    void Lose(qz_smq_ns::PoolSlotHandle* message);
    void CountLost(uint32_t word2, uint32_t word3);
    void ReportLoss();
    bool StartCachingThread();
    void StopCachingThread();
    int32_t TimeoutMs() const;

    // What a rebuild replaces as a whole.
    struct QueueSet;
    std::unique_ptr<QueueSet> MakeQueueSet(uint32_t queueLimit, uint32_t wakeCount);
    void CloseQueueSet(QueueSet* set);

    std::mutex m_queueLock;  // guards replacing the queue set against posts of other threads
    std::unique_ptr<QueueSet> m_queues;
    uint32_t m_cacheSwitch;
    // The receive loop's copy of the configured cache switch, with the configuration
    // generation it was read at.
    uint32_t m_loopCacheSwitch = 0;
    uint64_t m_loopCacheSwitchGeneration = 0;
    // The receive loop's look at an empty queue before it sleeps on it.
    qz_smq_ns::ReaderSpin m_spin;
    uint32_t m_cacheCutoff;
    std::shared_ptr<qzm::message::cSMQRollingStore> m_cache;
    qz_coreutils_ns::ContainableThreadObject<cReceiver> m_cachingThread;
    qz_coreutils_ns::QZCriticalSection m_cacheLock{3000};
    std::atomic<uint8_t> m_stopCaching{0};
    std::atomic<int32_t> m_runState{0};
    std::string m_name;
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_readerAlive{false};
    std::atomic<std::thread::id> m_loopThread{};
    cStatsByServiceContainer m_stats{4};
    struct Terminating {
        cSubscriber* subscriber;
        uint32_t tries;
    };
    std::vector<Terminating> m_terminating;
    std::unique_ptr<qzm::ipc::cQueueTimer> m_terminationTimer;
    uint8_t m_endOfBatch = 0;
    bool m_dataSinceDisconnectNotice = false;
    std::atomic<uint8_t> m_slowConsumer{0};
    // Data messages the slow-consumer paths threw away (on the loop or the caching thread), by
    // callback identifier, until the loop reports them.
    std::mutex m_lostLock;
    std::map<int64_t, uint64_t> m_lost;
    // CountLost, as the cache's readers take it.
    const std::function<void(uint32_t, uint32_t)> m_countLost{[this](uint32_t w2, uint32_t w3) { CountLost(w2, w3); }};
    int32_t m_timeoutOverride = -1;
    // The live callbacks, looked up by the dispatch without a lock: a table sorted by
    // identifier that is never changed once published, replaced as a whole under the lock.
    // A replaced table is freed, and the replacing call returns, only once no lookup is
    // inside it, so that a callback taken out is neither found nor touched afterwards.
    using CallbackTable = std::vector<std::pair<int64_t, cCallback*>>;
    void PublishCallbacks(CallbackTable table);
    std::mutex m_callbackLock;
    std::unique_ptr<const CallbackTable> m_callbacks;
    std::atomic<const CallbackTable*> m_currentCallbacks{nullptr};
    std::atomic<uint32_t> m_callbackLookups{0};
    int64_t m_nextCallbackId = 1;
};

}  // namespace qzm::client
