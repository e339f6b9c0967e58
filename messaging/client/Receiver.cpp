#include "messaging/client/Receiver.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "messaging/client/DaemonMonitor.h"
#include "messaging/client/LowPriorityWorker.h"
#include "messaging/client/QZMClientConfigInfo.h"
#include "messaging/client/SMQRollingStore.h"
#include "messaging/ipc/ExecutionRequestManager.h"
#include "messaging/ipc/PoolManager.h"
#include "messaging/smq/LocklessList.h"
#include "messaging/smq/MMSharedPool.h"
#include "messaging/stats/QZMClientStatsManager.h"
#include "messaging/sys/QZM_Log_Msg.h"
#include "messaging/sys/RateLimitedLog.h"

namespace qzm::client {

using namespace qz_smq_ns;
using qz_coreutils_ns::QZCriticalSectionLock;
using qzm::ipc::kDroppedNoticeAllocator;
using qzm::sys::QZMLog;
using qzm::sys::QZMTrace;
using Take = qzm::message::cSMQRollingStore::Take;

namespace {


// A local request queue's state is read by the threads that push to it while the loop and
// Stop change it.
void SetState(QueueEntry& entry, int32_t state) { std::atomic_ref<int32_t>(entry.state).store(state); }
constexpr int32_t kTerminationTickMs = 100;
constexpr uint32_t kTerminationTries = 5;
constexpr int32_t kDefaultTimeoutMs =
    qzm::daemon::Setting(qzm::daemon::ConfigSetting::kReceiverTimeoutMs).clientDefault;
constexpr uint32_t kDefaultCacheSwitchValue =
    qzm::daemon::Setting(qzm::daemon::ConfigSetting::kReceiverCacheSwitch).clientDefault;
// A receiver whose end-of-batch flag is set needs a batch size when the daemon sends none.
constexpr int32_t kDefaultBatchSize = 64;
// The time stamp of a data message handed to its subscription (message time-stamping).
constexpr uint32_t kDispatchStamp = 40;

template <class T>
std::atomic_ref<T> Atomic(T& value) {
    return std::atomic_ref<T>(value);
}

// The configuration in force, none while the messaging client has none.
ConfigSnapshot Config() { return cQZMClientConfigHolder::Exists() ? cQZMClientConfigInfo::Current() : nullptr; }

int CurrentThreadId() { return static_cast<int>(::gettid()); }

// Whether a request queue of this process holds nothing: neither its writers' list nor the
// reader's own has a head.
bool IsEmpty(QueueEntry* queue) {
    return !QueueReader::HasIncoming(queue) && ListHeadIndex(LoadListWord(&queue->privateList)) == kNoIndex;
}

// The entry of the identifier in a table sorted by identifier; the table's end when it has none.
template <class Table>
typename Table::const_iterator EntryOf(const Table& table, int64_t id) {
    auto at = std::lower_bound(table.begin(), table.end(), id,
                               [](const typename Table::value_type& e, int64_t key) { return e.first < key; });
    return at != table.end() && at->first == id ? at : table.end();
}

}  // namespace

// ---- cStatsByServiceContainer ----

qzm::stats::StatsBlockHandle* cStatsByServiceContainer::Get(uint16_t service) {
    auto it = m_blocks.find(service);
    if (it != m_blocks.end()) return it->second.get();
    if (!qzm::stats::cQZMClientStatsManager::Exists()) return nullptr;
    QZMTrace(2, 10118753, "cStatsByServiceContainer::GetStats service: %d, type %d.", service, m_type);
    auto handle = std::make_unique<qzm::stats::StatsBlockHandle>();
    if (qzm::stats::cQZMClientStatsManager::Instance()->GetStats(service, m_type, handle.get()) != 0 ||
        !handle->IsValid())
        return nullptr;
    return m_blocks.emplace(service, std::move(handle)).first->second.get();
}

void cStatsByServiceContainer::Count(uint16_t service, uint32_t bytes) {
    ServiceCounters* c = m_lastCounters != nullptr && service == m_lastService ? m_lastCounters : GetStats(service);
    if (c == nullptr) return;
    m_lastService = service;
    m_lastCounters = c;
    Atomic(c->messages).fetch_add(1);
    Atomic(c->bytes).fetch_add(bytes);
    Atomic(c->messages64).fetch_add(1);
    Atomic(c->bytes64).fetch_add(bytes);
}

ServiceCounters* cStatsByServiceContainer::GetStats(uint16_t service) {
    qzm::stats::StatsBlockHandle* block = Get(service);
    return block != nullptr ? reinterpret_cast<ServiceCounters*>(block->Block()) : nullptr;
}

void cStatsByServiceContainer::Clear() {
    m_lastCounters = nullptr;
    m_blocks.clear();
}

const ServiceCounters* cStatsByServiceContainer::Counters(uint16_t service) const {
    auto it = m_blocks.find(service);
    return it != m_blocks.end() ? reinterpret_cast<const ServiceCounters*>(it->second->Block()) : nullptr;
}

// ---- queues ----

// A queue whose list heads live in this process; its entries are stack entries of the pool.
struct cReceiver::LocalQueue {
    LocalQueue() {
        std::memset(&entry, 0, sizeof entry);
        entry.incoming.wakeThreshold = 1;
        entry.incoming.word = MakeListWord(kNoIndex, 0);
        entry.privateList.word = MakeListWord(kNoIndex, 0);
        entry.limit = 0xFFFFFFFFu;
        entry.queueId = kAnyQueueId;
        entry.state = kQueueCreating;
    }
    QueueEntry entry;
    QueueEventPtr unusedEvent;
};

struct cReceiver::QueueSet {
    std::shared_ptr<qzm::ipc::cQZMPool> pool;
    QueueRef receive;
    QueueEventPtr readerEvent;  // the loop's
    QueueEventPtr writerEvent;  // other threads', under the queue lock
    LocalQueue requests[2];
    std::shared_ptr<qzm::message::cSMQRollingStore> cache;
    const MMSharedPoolPtr& Pool() const { return pool->Pool(); }
};

cReceiver::cReceiver(uint32_t queueLimit, const char* name, uint32_t wakeCount, uint32_t cacheSwitch,
                     uint32_t cacheCutoff)
    : m_cacheSwitch(cacheSwitch),
      m_cacheCutoff(cacheCutoff),
      m_cachingThread(this, &cReceiver::CachingThreadMain),
      m_name(name != nullptr ? std::string(name).substr(0, 19) : std::string()) {
    m_queues = MakeQueueSet(queueLimit, wakeCount);
    if (m_queues) m_cache = m_queues->cache;
    m_ready.store(m_queues != nullptr);
}

cReceiver::~cReceiver() {
    if (m_runState.load() == kRunning) Stop();
    StopCachingThread();
    m_terminationTimer.reset();
    for (Terminating& t : m_terminating) delete t.subscriber;
    m_terminating.clear();
    m_stats.Clear();
    if (m_queues) CloseQueueSet(m_queues.get());
    m_queues.reset();
    m_cache.reset();
}

std::unique_ptr<cReceiver::QueueSet> cReceiver::MakeQueueSet(uint32_t queueLimit, uint32_t wakeCount) {
    auto set = std::make_unique<QueueSet>();
    set->pool = qzm::ipc::cPoolManager::Instance()->GetPool();
    if (!set->pool || !set->pool->Pool() || !set->receive.Create(set->Pool(), m_name.c_str(), kQueueCreating, 0)) {
        QZMLog(0, 10118555, "Unable to generate a receive queue!");
        return nullptr;
    }
    QueueEntry* q = set->receive.Entry();
    uint32_t limit = queueLimit;
    if (limit == kDefaultLimit) {
        const ConfigSnapshot c = Config();
        // No configured limit (0) leaves the queue unlimited.
        limit = c != nullptr && c->iClientReceiverQueueLimit > 0 ? static_cast<uint32_t>(c->iClientReceiverQueueLimit)
                                                                   : 0xFFFFFFFFu;
    }
    Atomic(q->limit).store(limit);
    if (Atomic(q->state).load() == kQueueCreating && wakeCount < kMaxWakeCount)
        Atomic(q->incoming.wakeThreshold).store(static_cast<int32_t>(wakeCount));
    set->cache = std::make_shared<qzm::message::cSMQRollingStore>(set->Pool(), CacheCutoff());
    m_stopCaching.store(0);
    SetState(set->requests[0].entry, kQueueOpen);
    return set;
}

void cReceiver::CloseQueueSet(QueueSet* set) {
    set->receive.SetState(kQueueClosing);
    SetState(set->requests[0].entry, kQueueClosing);
    if (set->cache) {
        PoolSlotHandle m;
        while (set->cache->TakeNext(&m, true) == Take::kMessage) Dispatch(&m, true);
        set->cache->DropPool();
    }
    DrainLocal(set->Pool(), &set->requests[0], true);
    PoolSlotHandle m;
    while (set->receive.IsOpen() && QueueReader::Pop(set->Pool(), set->receive.Entry(), &m)) Dispatch(&m, true);
    SetState(set->requests[1].entry, kQueueClosing);
    DrainLocal(set->Pool(), &set->requests[1], true);
    // Stop reads the receive queue's reference from another thread, under the lock.
    std::lock_guard<std::mutex> g(m_queueLock);
    set->receive.Close();
}

uint32_t cReceiver::CacheSwitch() const {
    if (m_cacheSwitch != kDefaultCacheSwitch) return m_cacheSwitch;
    const ConfigSnapshot c = Config();
    return c != nullptr ? static_cast<uint32_t>(c->iReceiverCacheSwitch) : kDefaultCacheSwitchValue;
}

uint32_t cReceiver::LoopCacheSwitch() {
    if (m_cacheSwitch != kDefaultCacheSwitch) return m_cacheSwitch;
    if (!cQZMClientConfigHolder::Exists()) return kDefaultCacheSwitchValue;
    const uint64_t generation = cQZMClientConfigHolder::Generation();
    if (generation != m_loopCacheSwitchGeneration) {
        m_loopCacheSwitch = CacheSwitch();
        m_loopCacheSwitchGeneration = generation;
    }
    return m_loopCacheSwitch;
}

uint32_t cReceiver::CacheCutoff() const {
    if (m_cacheCutoff != kDefaultCacheCutoff) return m_cacheCutoff;
    const ConfigSnapshot c = Config();
    return c != nullptr ? static_cast<uint32_t>(c->iReceiverSlowConsumerCutoff) : kDefaultCacheCutoff;
}

int32_t cReceiver::TimeoutMs() const {
    if (m_timeoutOverride >= 0) return m_timeoutOverride;
    const ConfigSnapshot c = Config();
    return c != nullptr ? c->iReceiverTimeoutMs : kDefaultTimeoutMs;
}

std::shared_ptr<qzm::ipc::cQZMPool> cReceiver::Pool() {
    std::lock_guard<std::mutex> g(m_queueLock);
    return m_queues ? m_queues->pool : nullptr;
}

uint32_t cReceiver::QueueId() {
    std::lock_guard<std::mutex> g(m_queueLock);
    return m_queues ? m_queues->receive.Id() : kAnyQueueId;
}

uint32_t cReceiver::Qid() { return QueueId(); }

int32_t cReceiver::QueueState() {
    std::lock_guard<std::mutex> g(m_queueLock);
    return m_queues && m_queues->receive.IsCurrent() ? m_queues->receive.State() : kQueueFree;
}

bool cReceiver::SetQueueState(int32_t state) {
    std::lock_guard<std::mutex> g(m_queueLock);
    return m_queues && m_queues->receive.SetState(state);
}

// The loop thread is the only one that replaces the queues (a reconnect runs in its dispatch),
// so it reads them without the lock that other threads take.
int32_t cReceiver::LoopQueueState() const {
    return m_queues && m_queues->receive.IsCurrent() ? m_queues->receive.State() : kQueueFree;
}

bool cReceiver::LoopHasWork() const {
    if (m_runState.load() != kRunning || LoopQueueState() != kQueueOpen) return true;
    QueueSet& q = *m_queues;
    return QueueReader::HasIncoming(q.receive.Entry()) || QueueReader::HasIncoming(&q.requests[0].entry) ||
           QueueReader::HasIncoming(&q.requests[1].entry);
}

uint32_t cReceiver::QueueDepth() {
    std::lock_guard<std::mutex> g(m_queueLock);
    return m_queues ? m_queues->receive.Depth() : 0;
}

uint32_t cReceiver::QueueLimit() {
    std::lock_guard<std::mutex> g(m_queueLock);
    return m_queues && m_queues->receive.IsOpen() ? Atomic(m_queues->receive.Entry()->limit).load() : 0;
}

uint32_t cReceiver::WakeCount() {
    std::lock_guard<std::mutex> g(m_queueLock);
    return m_queues && m_queues->receive.IsOpen()
               ? static_cast<uint32_t>(Atomic(m_queues->receive.Entry()->incoming.wakeThreshold).load())
               : 0;
}

// ---- callbacks ----

int64_t cReceiver::RegisterCallback(cCallback* callback) {
    std::lock_guard<std::mutex> g(m_callbackLock);
    const int64_t id = m_nextCallbackId++;
    // Identifiers only grow: the new one goes at the end.
    CallbackTable table = m_callbacks ? *m_callbacks : CallbackTable();
    table.emplace_back(id, callback);
    PublishCallbacks(std::move(table));
    return id;
}

void cReceiver::UnregisterCallback(int64_t id) {
    std::lock_guard<std::mutex> g(m_callbackLock);
    if (!m_callbacks) return;
    auto at = EntryOf(*m_callbacks, id);
    if (at == m_callbacks->end()) return;
    CallbackTable table;
    table.reserve(m_callbacks->size() - 1);
    table.insert(table.end(), m_callbacks->begin(), at);
    table.insert(table.end(), at + 1, m_callbacks->end());
    PublishCallbacks(std::move(table));
}

void cReceiver::PublishCallbacks(CallbackTable table) {
    auto fresh = std::make_unique<const CallbackTable>(std::move(table));
    m_currentCallbacks.store(fresh.get());
    const std::unique_ptr<const CallbackTable> old = std::exchange(m_callbacks, std::move(fresh));
    // A lookup counted before the new table was published may still be reading the old one.
    while (m_callbackLookups.load() != 0) std::this_thread::yield();
}

CallbackPtr cReceiver::FindCallback(int64_t id) {
    // Counted before the table is read (both sequentially consistent): a replacement that
    // sees no lookup counted knows every later lookup reads its new table.
    m_callbackLookups.fetch_add(1);
    cCallback* found = nullptr;
    if (const CallbackTable* table = m_currentCallbacks.load()) {
        auto at = EntryOf(*table, id);
        // A callback whose last reference is going is no longer called.
        if (at != table->end() && at->second->TryAddRef()) found = at->second;
    }
    m_callbackLookups.fetch_sub(1);
    return found != nullptr ? CallbackPtr(found, false) : nullptr;
}

// ---- posting ----

bool cReceiver::TryPushRequestWhileReaderAlive(PoolSlotHandle* message) {
    if (!m_readerAlive.load()) return false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        {
            std::lock_guard<std::mutex> g(m_queueLock);
            if (m_queues && message->Pool() == m_queues->Pool() &&
                QueueEntryPush(m_queues->Pool(), m_queues->receive.Entry(), message, &m_queues->writerEvent, true,
                               false) == kSmqOk)
                return true;
            if (!m_queues || m_queues->receive.State() != kQueueCreating) return false;
        }
        std::this_thread::yield();
    }
    return false;
}

bool cReceiver::TryPushRequestToPairWhileReaderAlive(PoolSlotHandle* message) {
    if (!m_readerAlive.load()) return false;
    std::lock_guard<std::mutex> g(m_queueLock);
    if (!m_queues || !(message->Pool() == m_queues->Pool())) return false;
    LocalQueue& q = m_queues->requests[1];
    if (QueueEntryPush(m_queues->Pool(), &q.entry, message, &q.unusedEvent, false, false) != kSmqOk) return false;
    WakeQueueReader(m_queues->Pool(), m_queues->receive.Entry(), &m_queues->writerEvent);
    return true;
}

bool cReceiver::PushRequest(PoolSlotHandle* message) {
    std::lock_guard<std::mutex> g(m_queueLock);
    if (!m_queues || !(message->Pool() == m_queues->Pool())) return false;
    LocalQueue& q = m_queues->requests[0];
    if (QueueEntryPush(m_queues->Pool(), &q.entry, message, &q.unusedEvent, false, false) != kSmqOk) return false;
    if (m_queues->receive.IsOpen())
        WakeQueueReader(m_queues->Pool(), m_queues->receive.Entry(), &m_queues->writerEvent);
    return true;
}

int cReceiver::PostToQueue(PoolSlotHandle* message) {
    std::lock_guard<std::mutex> g(m_queueLock);
    if (!m_queues) return kSmqNotReady;
    if (!(message->Pool() == m_queues->Pool())) return kSmqPoolMismatch;
    if (!m_queues->receive.IsCurrent()) return kSmqDisconnected;
    return QueueEntryPush(m_queues->Pool(), m_queues->receive.Entry(), message, &m_queues->writerEvent, true, false);
}

// ---- dispatch ----

void cReceiver::Dispatch(PoolSlotHandle* message, bool discard) {
    if (!message->IsValid()) return;
    const uint32_t type = message->Header()->typeWord;
    const uint32_t version = message->Header()->versionWord;
    if (type == kDataType && version == kDataVersion) {
        if (message->HoldsRecord()) {
            QZMLog(0, 10118558, "Unable to transfer buffer to an IPC Message type!\n");
        } else if (!discard) {
            qzm::message::AddMessageStamp(*message, kDispatchStamp);
            const StackEntry* e = message->Entry();
            const int64_t id = static_cast<int64_t>(static_cast<uint64_t>(e->word3) << 32 | e->word2);
            if (id != 0) {
                if (CallbackPtr callback = FindCallback(id)) {
                    const qzm::message::DataMessageView view(message->Buffer(), message->Pool()->UsableBufferSize());
                    m_stats.Count(static_cast<uint16_t>(view.Options()->serviceNumber), view.PayloadLength());
                    m_dataSinceDisconnectNotice = true;
                    callback->Dispatch(*message);
                } else {
                    QZMLog(0, 10118562, "Dropped a message for unknown callback id 0x%llx on receiver queue 0x%x",
                           static_cast<unsigned long long>(id), Qid());
                }
            }
        }
        message->Release();
        return;
    }
    if (type == kDroppedType && version == kDroppedVersion) {
        if (!message->HoldsRecord()) {
            QZMLog(0, 10118559, "Unable to transfer buffer to a Dropped Data Message type!\n");
            message->Release();
            return;
        }
        if (!discard) {
            int64_t id;
            std::memcpy(&id, message->Payload(), sizeof id);
            if (CallbackPtr callback = FindCallback(id)) {
                callback->OnDataDropped(*message);
            } else {
                QZMLog(0, 10118562, "Dropped a message for unknown callback id 0x%llx on receiver queue 0x%x",
                       static_cast<unsigned long long>(id), Qid());
            }
        }
        // The notice goes back to the pool's free list of notices when this was its last count.
        std::shared_ptr<qzm::ipc::cQZMPool> pool = Pool();
        ElementHeader* element =
            message->Pool()->ResolveElement(message->Buffer(), message->Entry()->word2 & 0xFFFFu);
        if (pool && message->Pool() == pool->Pool() && element != nullptr && Atomic(element->refCount).load() == 1)
            pool->Allocator(kDroppedNoticeAllocator).Return(message);
        message->Release();
        return;
    }
    if (type == kExecRequestType && version == kExecRequestVersion) {
        if (!message->HoldsRecord()) {
            QZMLog(0, 10118560, "Unable to decode ExecutionRequest!\n");
        } else {
            qzm::ipc::ExecuteRequestIfCurrent(*message, *qzm::ipc::cPoolManager::Instance()->Callables());
        }
        message->Release();
        return;
    }
    if (!HandleControlMessage(message)) {
        QZMLog(0, 10118561, "Received unknown message type %lld on receiver queue %d!\n",
               static_cast<long long>(RecordType64(type, version)), static_cast<int>(Qid() & 0xFFFFu));
    }
    message->Release();
}

void cReceiver::DrainLocal(const MMSharedPoolPtr& pool, LocalQueue* queue, bool discard) {
    PoolSlotHandle m;
    while (QueueReader::Pop(pool, &queue->entry, &m)) Dispatch(&m, discard);
}

void cReceiver::DrainRequestQueue() {
    if (!m_queues) return;
    // Most turns of the loop find both request queues empty.
    if (IsEmpty(&m_queues->requests[0].entry) && IsEmpty(&m_queues->requests[1].entry)) return;
    const bool discard = m_runState.load() != kRunning;
    // A request that reconnects replaces the queues: the pool they were popped from stays
    // while its drain runs.
    std::shared_ptr<qzm::ipc::cQZMPool> pool = m_queues->pool;
    DrainLocal(pool->Pool(), &m_queues->requests[0], discard);
    if (!m_queues) return;
    if (m_queues->pool != pool) pool = m_queues->pool;
    DrainLocal(pool->Pool(), &m_queues->requests[1], discard);
}

void cReceiver::DrainReceiveQueue(bool discard, bool lose) {
    if (!m_queues || !m_queues->receive.IsOpen()) return;
    MMSharedPoolPtr pool = m_queues->Pool();
    QueueEntry* entry = m_queues->receive.Entry();
    PoolSlotHandle m;
    while (QueueReader::Pop(pool, entry, &m))
        if (lose) Lose(&m);
        else Dispatch(&m, discard);
}

void cReceiver::DispatchCache(bool discard, bool lose) {
    std::shared_ptr<qzm::message::cSMQRollingStore> cache = m_cache;
    if (!cache) return;
    PoolSlotHandle m;
    while (TakeFromCache(*cache, &m, discard, lose ? &m_countLost : nullptr))
        if (lose) Lose(&m);
        else Dispatch(&m, discard);
}

bool cReceiver::TakeFromCache(qzm::message::cSMQRollingStore& cache, PoolSlotHandle* message, bool discard,
                              const std::function<void(uint32_t, uint32_t)>* dropped) {
    for (;;) {
        Take taken;
        {
            QZCriticalSectionLock lock(m_cacheLock);
            taken = cache.TakeNext(message, discard, dropped);
        }
        if (taken != Take::kNoBuffer) return taken == Take::kMessage;
        // No pool buffer for a copied message yet: only that message waits; the loop's own
        // requests go on meanwhile. Once the receiver stops it is no longer rebuilt.
        DrainRequestQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(kCacheBufferWaitMs));
        discard = discard || m_runState.load() != kRunning;
    }
}

// ---- the receive loop ----

int cReceiver::ReceiveData(std::shared_ptr<cReceiver> receiver) {
    if (!receiver) {
        QZMLog(0, 10118544, "cReceiver::ReceiveData receiver boost pointer is null, failed to start receiver.");
        return 0;
    }
    receiver->m_runState.store(kRunning);
    receiver->ReceiveLoop();
    return 0;
}

int cReceiver::ReceiveLoop() {
    m_loopThread.store(std::this_thread::get_id());
    if (!m_queues) return 0;
    SetQueueState(kQueueOpen);
    {
        std::lock_guard<std::mutex> g(m_queueLock);
        SetState(m_queues->requests[1].entry, kQueueOpen);
    }
    m_readerAlive.store(true);
    DrainRequestQueue();
    const int32_t timeout = TimeoutMs();
    const ConfigSnapshot c = Config();
    const int32_t batchSize = c != nullptr && c->iMaxDataEnd > 0 ? c->iMaxDataEnd : kDefaultBatchSize;
    int32_t batch = 0;
    // One handle for every message: bound again on the same pool, its pool pointer stays.
    PoolSlotHandle message;
    while (m_runState.load() == kRunning) {
        switch (LoopQueueState()) {
            case kQueueOpen: {
                const bool batching = m_endOfBatch != 0;
                const int64_t wait = !batching || batch == 0 ? timeout : 0;
                const MMSharedPoolPtr& pool = m_queues->Pool();
                // The pool of queues a reconnect replaced is not held on to.
                if (message.Pool().get() != pool.get()) message = PoolSlotHandle();
                QueueEntry* entry = m_queues->receive.Entry();
                bool got = QueueReader::Pop(pool, entry, &message);
                // An empty queue right after messages: a look before the sleep. What it saw
                // is handled as a wake would have it (a change of state or a request returns
                // to the loop at once).
                if (!got && wait != 0 && m_spin.Spin([this] { return LoopHasWork(); }))
                    got = QueueReader::Pop(pool, entry, &message);
                else if (!got)
                    got = QueueReader::WaitPop(pool, entry, &message, &m_queues->readerEvent, wait, true);
                if (got) {
                    m_spin.Handled();
                    Dispatch(&message, m_runState.load() != kRunning);
                }
                if (batching) {
                    if (!got || ++batch >= batchSize) {
                        OnEndOfBatch();
                        batch = 0;
                    }
                }
                break;
            }
            case kQueueStalled:
                HandleStalled();
                break;
            case kQueueHeld:
                while (QueueState() == kQueueHeld && m_runState.load() == kRunning)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (QueueState() == kQueueDisconnected) HandleDisconnected();
                break;
            case kQueueDisconnected:
                HandleDisconnected();
                break;
            default:
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                break;
        }
        DrainRequestQueue();
        if (m_runState.load() == kRunning && m_queues && m_queues->receive.Depth() > LoopCacheSwitch()) {
            std::shared_ptr<qzm::message::cSMQRollingStore> cache = m_cache;
            cache->ClearCounters();
            RunCachingOffload();
            m_stopCaching.store(0);
            LogCacheStatistics(1);
            cache->Reset();
        }
    }
    message = PoolSlotHandle();
    m_readerAlive.store(false);
    CloseQueues();
    return 0;
}

// A slow consumer's queue: the loop itself empties it and sets it going again. The daemon took
// no part in it, so its listeners are told of a disconnect and a connect (listeners that ask
// for the state again after a connect catch up on what was lost) without the daemon's lines,
// and between the two of every message lost.
void cReceiver::HandleStalled() {
    m_slowConsumer.store(0);
    TellListenersDisconnected();
    DrainReceiveQueue(true, true);
    SetQueueState(kQueueOpen);
    ReportLoss();
    TellListenersConnected();
    QZMLog(2, 10118538, "Stalled queue: 0x%x was reconnected", Qid());
}

void cReceiver::CountLost(uint32_t word2, uint32_t word3) {
    const int64_t id = static_cast<int64_t>(static_cast<uint64_t>(word3) << 32 | word2);
    if (id == 0) return;
    std::lock_guard<std::mutex> g(m_lostLock);
    ++m_lost[id];
}

void cReceiver::Lose(PoolSlotHandle* message) {
    if (message->IsValid() && !message->HoldsRecord() && message->Header()->typeWord == kDataType &&
        message->Header()->versionWord == kDataVersion)
        CountLost(message->Entry()->word2, message->Entry()->word3);
    Dispatch(message, true);
}

// On the loop thread: what the slow-consumer paths of this process threw away, and what
// publishers could not deliver to this receiver's destinations (each counts its loss in the
// destination's dropped-data mark), reach the listeners as dropped-data notices, one per
// message. A publisher that saw the queue stalled just before it went again may count its
// message after the marks were taken: that one is told with the next loss.
void cReceiver::ReportLoss() {
    std::map<int64_t, uint64_t> lost;
    {
        std::lock_guard<std::mutex> g(m_lostLock);
        lost.swap(m_lost);
    }
    std::vector<int64_t> ids;
    {
        std::lock_guard<std::mutex> g(m_callbackLock);
        if (m_callbacks)
            for (const auto& [id, callback] : *m_callbacks) ids.push_back(id);
    }
    for (int64_t id : ids)
        if (CallbackPtr callback = FindCallback(id))
            if (const uint32_t marked = callback->TakeDroppedCount()) lost[id] += marked;
    uint64_t total = 0;
    std::shared_ptr<qzm::ipc::cQZMPool> pool = Pool();
    for (const auto& [id, count] : lost) {
        total += count;
        CallbackPtr callback = FindCallback(id);
        if (!callback) continue;
        // The notice names the callback, as the daemon's notices do; without a free one the
        // listeners are still told, with an empty notice.
        PoolSlotHandle notice;
        if (pool && pool->Allocator(kDroppedNoticeAllocator).Allocate(&notice, 0))
            std::memcpy(notice.Payload(), &id, sizeof id);
        callback->TellDropped(notice, count);
        if (notice.IsValid()) pool->Allocator(kDroppedNoticeAllocator).Return(&notice);
    }
    if (total != 0)
        QZMLog(0, 10118545, "Slow consumer: receiver QID 0x%x lost %llu message(s); their listeners are told", Qid(),
               static_cast<unsigned long long>(total));
}

void cReceiver::HandleDisconnected() {
    OnDaemonDisconnected();
    DrainReceiveQueue(true);
    // While the daemon link is down a renewal would wait for an answer that cannot come; the
    // reconnection's own message renews the listeners on the new pool.
    const bool linkDown =
        qzm::api::detail::cDaemonMonitor::Exists() && !qzm::api::detail::cDaemonMonitor::Instance()->IsConnected();
    if (!linkDown) OnReinitialized();
    SetQueueState(kQueueOpen);
    if (!linkDown) OnDaemonConnected();
    QZMLog(2, 10118539, "Disconnected queue: 0x%x was reconnected", Qid());
}

bool cReceiver::Stop() {
    const int32_t previous = m_runState.exchange(kStopping);
    m_stopCaching.store(1);
    {
        std::lock_guard<std::mutex> g(m_queueLock);
        if (m_queues) {
            if (m_queues->receive.SetState(kQueueClosing))
                WakeQueueReader(m_queues->Pool(), m_queues->receive.Entry(), &m_queues->writerEvent);
            SetState(m_queues->requests[0].entry, kQueueClosing);
        }
    }
    if (previous == kRunning) return true;
    if (m_queues) DrainLocal(m_queues->Pool(), &m_queues->requests[0], true);
    return false;
}

void cReceiver::CloseQueues() {
    if (m_queues) CloseQueueSet(m_queues.get());
    m_terminationTimer.reset();
    for (Terminating& t : m_terminating) delete t.subscriber;
    m_terminating.clear();
}

// ---- caching mode ----

void cReceiver::LogCacheStatistics(int kind) {
    std::shared_ptr<qzm::message::cSMQRollingStore> cache = m_cache;
    if (!cache) return;
    const qzm::message::cSMQRollingStore::Counters c = cache->Snapshot();
    char text[256];
    static qzm::sys::RateLimitedLog limiters[3];
    if (kind < 0 || kind > 2) return;
    qzm::sys::SetRateLimitWindow(60);
    qzm::sys::SetRateLimitBurst(10);
    const uint32_t qid = Qid();
    if (kind == 0) {
        std::snprintf(text, sizeof text, "WrBytes=%d WrPckts=%d RdBytes=%d RdPckts=%d PeakBytes=%d PeakPckts=%d",
                      c.WrBytes, c.WrPckts, c.RdBytes, c.RdPckts, c.PeakBytes, c.PeakPckts);
        if (qzm::sys::RateLimitedLogCheck(limiters[0], 0, 10118541, "Starting caching offload on thread %d QID=0x%x %s",
                                          CurrentThreadId(), qid, text))
            QZMLog(0, 10118541, "Starting caching offload on thread %d QID=0x%x %s", CurrentThreadId(), qid, text);
    } else if (kind == 1) {
        std::snprintf(text, sizeof text,
                      "WrBytes=%d WrPckts=%d RdBytes=%d RdPckts=%d PeakBytes=%d PeakPckts=%d DupPush=%d CacheBytes=%d",
                      c.WrBytes, c.WrPckts, c.RdBytes, c.RdPckts, c.PeakBytes, c.PeakPckts, c.DupPush, c.CacheBytes);
        if (qzm::sys::RateLimitedLogCheck(limiters[1], 2, 10118542, "Ended caching offload on thread %d QID=0x%x %s",
                                          CurrentThreadId(), qid, text))
            QZMLog(2, 10118542, "Ended caching offload on thread %d QID=0x%x %s", CurrentThreadId(), qid, text);
    } else {
        std::snprintf(text, sizeof text,
                      "WrBytes=%d WrPckts=%d RdBytes=%d RdPckts=%d PeakBytes=%d PeakPckts=%d DupPush=%d CacheBytes=%d "
                      "CacheLimit=%d",
                      c.WrBytes, c.WrPckts, c.RdBytes, c.RdPckts, c.PeakBytes, c.PeakPckts, c.DupPush, c.CacheBytes,
                      c.CacheLimit);
        if (qzm::sys::RateLimitedLogCheck(limiters[2], 0, 10118543,
                                          "Receiver in caching mode became slow consumer; dropping data: QID=0x%x %s",
                                          qid, text))
            QZMLog(0, 10118543, "Receiver in caching mode became slow consumer; dropping data: QID=0x%x %s", qid, text);
    }
}

bool cReceiver::StartCachingThread() { return m_cachingThread.Start("cReceiverCachingThread", nullptr, 0, true); }

void cReceiver::StopCachingThread() {
    if (m_cachingThread.IsFinished()) return;
    m_cachingThread.RequestStop();
    {
        std::lock_guard<std::mutex> g(m_queueLock);
        if (m_queues && m_queues->receive.IsOpen())
            if (QueueEventPtr e = m_queues->Pool()->GetQueueEvent(m_queues->receive.Id())) e->Set();
    }
    m_cachingThread.Join();
}

void cReceiver::RunCachingOffload() {
    std::shared_ptr<qzm::message::cSMQRollingStore> cache = m_cache;
    MMSharedPoolPtr pool = m_queues->Pool();
    QueueEntry* entry = m_queues->receive.Entry();
    bool refused = false;
    PoolSlotHandle message;
    while (m_stopCaching.load() == 0) {
        if (!QueueReader::Pop(pool, entry, &message)) break;
        if (!cache->Add(&message)) {
            refused = true;
            break;
        }
    }
    if (m_stopCaching.load() != 0 || refused) {
        SetQueueState(kQueueStalled);
        // The refused message and what was cached are lost: said as the caching thread says it,
        // with the cache's figures before it is emptied.
        if (refused) {
            LogCacheStatistics(2);
            Lose(&message);
            DispatchCache(true, true);
        } else {
            message.Release();
            DispatchCache(true);
        }
        return;
    }
    LogCacheStatistics(0);
    const ConfigSnapshot c = Config();
    if (c != nullptr && c->bStartCachingOffloadMinidumps != 0 && cLowPriorityWorker::Exists())
        cLowPriorityWorker::Instance()->RequestMinidump();
    if (!StartCachingThread()) {
        SetQueueState(kQueueStalled);
        DispatchCache(true, true);
        return;
    }
    while (m_stopCaching.load() == 0) {
        PoolSlotHandle next;
        if (!TakeFromCache(*cache, &next, m_runState.load() != kRunning)) m_stopCaching.store(1);
        else Dispatch(&next, m_runState.load() != kRunning);
        DrainRequestQueue();
    }
    StopCachingThread();
    for (;;) {
        PoolSlotHandle next;
        if (!TakeFromCache(*cache, &next, m_runState.load() != kRunning)) break;
        Dispatch(&next, m_runState.load() != kRunning);
        DrainRequestQueue();
    }
}

int cReceiver::CachingThreadMain() {
    const int32_t timeout = TimeoutMs();
    std::shared_ptr<qzm::message::cSMQRollingStore> cache = m_cache;
    MMSharedPoolPtr pool = m_queues->Pool();
    QueueEntry* entry = m_queues->receive.Entry();
    QueueEventPtr event;
    auto stopped = [&] {
        return m_stopCaching.load() != 0 || m_runState.load() != kRunning || m_cachingThread.IsStopRequested();
    };
    // Whether what is thrown away at the end is a slow consumer's loss (the cache refused, or a
    // publisher found the queue full), rather than a stop or the daemon's disconnect.
    bool lost = false;
    for (;;) {
        if (stopped()) return 0;
        const int32_t state = Atomic(entry->state).load();
        if (state == kQueueOpen) {
            PoolSlotHandle message;
            if (!QueueReader::PopWait(pool, entry, &message, &event, timeout)) continue;
            if (!cache->Add(&message)) {
                Atomic(entry->state).store(kQueueStalled);
                m_stopCaching.store(1);
                LogCacheStatistics(2);
                m_slowConsumer.store(1);
                Lose(&message);
                lost = true;
                break;
            }
        } else if (state == kQueueClosing || state == kQueueStalled || state == kQueueDisconnected) {
            lost = state == kQueueStalled;
            break;
        } else if (state == kQueueHeld) {
            while (Atomic(entry->state).load() == kQueueHeld && !stopped())
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    {
        QZCriticalSectionLock lock(m_cacheLock);
        PoolSlotHandle m;
        while (cache->TakeNext(&m, true, lost ? &m_countLost : nullptr) == Take::kMessage)
            if (lost) Lose(&m);
            else Dispatch(&m, true);
    }
    PoolSlotHandle m;
    while (QueueReader::Pop(pool, entry, &m))
        if (lost) Lose(&m);
        else Dispatch(&m, true);
    return 0;
}

// ---- terminating subscribers ----

bool cReceiver::AddTerminatingSubscriber(cSubscriber* subscriber) {
    if (m_runState.load() != kRunning) return false;
    if (m_terminating.empty() && !m_terminationTimer) {
        auto timer = std::make_unique<qzm::ipc::cQueueTimer>();
        if (!timer->Create<cReceiver, &cReceiver::ProcessTerminatingSubscribers>(QueueId(), this, kTerminationTickMs,
                                                                                  true)) {
            QZMLog(0, 10118586, "Failed to setup subscriber termination timer");
            return false;
        }
        m_terminationTimer = std::move(timer);
    }
    m_terminating.push_back(Terminating{subscriber, 0});
    return true;
}

void cReceiver::ProcessTerminatingSubscribers() {
    std::vector<Terminating> left;
    std::vector<Terminating> current;
    current.swap(m_terminating);
    for (Terminating& t : current) {
        if (t.subscriber->TryDestroy()) continue;
        if (++t.tries >= kTerminationTries) {
            QZMLog(0, 10118587, "Sterilizing and leaking cSubscriber for subject %s", t.subscriber->SubjectText());
            // Its shared-memory references go; the object itself is reached by nothing any more
            // (a message still routed to its withdrawn callback identifier is not dispatched),
            // so it is freed rather than left allocated.
            t.subscriber->Sterilize();
            delete t.subscriber;
            continue;
        }
        left.push_back(t);
    }
    left.insert(left.end(), m_terminating.begin(), m_terminating.end());
    m_terminating.swap(left);
    if (m_terminating.empty() && m_terminationTimer) m_terminationTimer->Cancel(true);
}

// ---- re-initialisation ----

bool cReceiver::Reinitialize() {
    m_stopCaching.store(1);
    StopCachingThread();
    const uint32_t wake = WakeCount();
    const uint32_t limit = QueueLimit();
    std::unique_ptr<QueueSet> fresh = MakeQueueSet(limit, wake);
    if (!fresh) return false;
    fresh->receive.SetState(kQueueOpen);
    SetState(fresh->requests[1].entry, kQueueOpen);
    std::unique_ptr<QueueSet> old;
    {
        std::lock_guard<std::mutex> g(m_queueLock);
        old = std::move(m_queues);
        m_queues = std::move(fresh);
        m_cache = m_queues->cache;
    }
    // The old queues' leftovers (the old pool's) are thrown away; their requests still run.
    CloseQueueSet(old.get());
    m_terminationTimer.reset();
    if (!m_terminating.empty()) {
        auto timer = std::make_unique<qzm::ipc::cQueueTimer>();
        if (timer->Create<cReceiver, &cReceiver::ProcessTerminatingSubscribers>(QueueId(), this, kTerminationTickMs,
                                                                                 true))
            m_terminationTimer = std::move(timer);
    }
    m_stats.Clear();
    return true;
}

}  // namespace qzm::client
