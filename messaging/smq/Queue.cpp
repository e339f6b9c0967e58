#include "messaging/smq/Queue.h"

#include <atomic>
#include <memory>

#include "messaging/smq/LocklessList.h"
#include "messaging/smq/MMSharedPool.h"
#include "messaging/smq/SlotHandOver.h"
#include "messaging/sys/QZM_Log_Msg.h"

namespace qz_smq_ns {

using qzm::sys::QZMLog;

namespace {

template <class T>
std::atomic_ref<T> Atomic(T& value) {
    return std::atomic_ref<T>(value);
}

uint32_t CountOf(ListHead* list) { return ListCount(LoadListWord(list)); }

// Pushes without state or capacity checks; the handle is emptied on 0 / 1.
int PushEntry(QueueEntry* queue, PoolSlotHandle* handle, uint32_t* count) {
    if (!handle->IsValid()) return kSmqInvalidEntry;
    const uint32_t index = handle->Index();
    StackEntry* entry = handle->Entry();
    handle->LetGo();  // before the push: the reader may take it at once
    const int rc = LocklessQueuePush(&queue->incoming, index, &entry->next, count);
    if (rc != kSmqInvalidEntry) handle->Disown();
    return rc;
}

void Account(QueueEntry* queue, uint32_t count) {
    // A relaxed load and store: the mark may lose a race, as it is allowed to.
    auto mark = Atomic(queue->highWater);
    if (static_cast<int32_t>(count) > mark.load(std::memory_order_relaxed))
        mark.store(static_cast<int32_t>(count), std::memory_order_relaxed);
    Atomic(queue->pushCount).fetch_add(1);
}

// The private list has exactly one reader and no writer but it: its pop and chain push store
// the same words as the shared operations, without a compare-exchange.
template <class Resolve>
bool PopPrivate(ListHead* list, Resolve&& resolve, uint32_t* index, uint32_t** link) {
    auto word = ListWord(list);
    const uint64_t old = word.load(std::memory_order_acquire);
    const uint32_t head = ListHeadIndex(old);
    if (head == kNoIndex) return false;
    uint32_t* headLink = resolve(head);
    if (headLink == nullptr) return false;
    const uint32_t after = LinkWord(headLink).load(std::memory_order_relaxed);
    word.store(MakeListWord(after, static_cast<uint32_t>(old) + 0x7FFFFu), std::memory_order_release);
    LinkWord(headLink).store(kNoIndex, std::memory_order_relaxed);
    *index = head;
    *link = headLink;
    return true;
}

// Attaches a chain of n nodes (from headLink's node to tailLink's, the same node for n == 1) in front of the
// private list and pops its head again, storing the words the push and the pop would leave.
void PushChainAndPopPrivate(ListHead* list, uint32_t* headLink, uint32_t* tailLink, uint32_t n) {
    auto word = ListWord(list);
    const uint64_t old = word.load(std::memory_order_acquire);
    LinkWord(tailLink).store(ListHeadIndex(old), std::memory_order_relaxed);
    const uint32_t after = LinkWord(headLink).load(std::memory_order_relaxed);
    word.store(MakeListWord(after, static_cast<uint32_t>(old) + n + kListTagUnit + 0x7FFFFu), std::memory_order_release);
    LinkWord(headLink).store(kNoIndex, std::memory_order_relaxed);
}

// While the reader works on one message, the next one of its own list is brought near: the
// lines of its buffer that a data message's reading takes first (slot header, option block,
// the message header with the subject and the first payload bytes) and the entry after it, whose
// buffer is brought near in turn with the next pop. Only hints: nothing is read from the buffer.
void PrefetchNext(const MMSharedPoolPtr& pool, QueueEntry* queue) {
    const uint32_t next = ListHeadIndex(ListWord(&queue->privateList).load(std::memory_order_relaxed));
    StackEntry* entry = next != kNoIndex ? pool->ResolveEntry(next) : nullptr;
    if (entry == nullptr) return;
    SlotTaken(entry);  // it came off the shared list with the one just popped: this reader's now
    if (const uint8_t* buffer = pool->ResolvePoolItemIndex(Atomic(entry->buffer).load(std::memory_order_relaxed))) {
        for (uint32_t at : {0u, 64u, 128u, 512u, 576u, 640u})
            if (at < pool->BufferStride()) __builtin_prefetch(buffer + at);
    }
    if (StackEntry* after = pool->ResolveEntry(Atomic(entry->next).load(std::memory_order_relaxed)))
        __builtin_prefetch(after);
}

}  // namespace

// A writer may be shared by threads that push at once (a publisher's publishes run
// concurrently), so its cached queue event is read and filled atomically.
static QueueEventPtr CachedQueueEvent(const MMSharedPoolPtr& pool, QueueEntry* queue, QueueEventPtr* event) {
    QueueEventPtr e = std::atomic_load(event);
    if (!e) {
        e = pool->GetQueueEvent(Atomic(queue->queueId).load());
        if (e) std::atomic_store(event, e);
    }
    return e;
}

void WakeQueueReader(const MMSharedPoolPtr& pool, QueueEntry* queue, QueueEventPtr* event) {
    if (!pool || queue == nullptr || Atomic(queue->waiters).load() == 0) return;
    if (QueueEventPtr e = CachedQueueEvent(pool, queue, event)) e->Set();
}

void WakeQueueReaderById(MMSharedPool* pool, QueueEntry* queue, uint32_t queueId) {
    if (pool == nullptr || queue == nullptr || Atomic(queue->waiters).load() == 0) return;
    if (qz_platform::KernelEvent* e = pool->QueueEvent(queueId)) e->Set();
}

int QueueEntryPush(const MMSharedPoolPtr& pool, QueueEntry* queue, PoolSlotHandle* handle, QueueEventPtr* event,
                   bool checkCapacity, bool wakeEarly) {
    if (Atomic(queue->state).load() != kQueueOpen) return kSmqNotReady;
    if (checkCapacity &&
        static_cast<uint64_t>(CountOf(&queue->incoming)) + CountOf(&queue->privateList) >= queue->limit)
        return kSmqFull;
    uint32_t count = 0;
    const int rc = PushEntry(queue, handle, &count);
    if (rc == kSmqInvalidEntry) return rc;
    const bool early = wakeEarly && static_cast<int32_t>(count) < queue->incoming.wakeThreshold;
    if ((rc == kSmqThreshold || early) && Atomic(queue->waiters).load() != 0) {
        if (QueueEventPtr e = CachedQueueEvent(pool, queue, event)) e->Set();
    }
    Account(queue, count);
    return kSmqOk;
}

bool QueueRef::Open(const MMSharedPoolPtr& pool, uint32_t id, const char* name, int32_t state) {
    Reset();
    if (!pool) return false;
    QueueEntry* q = pool->FindQueue(id, name, state);
    if (q == nullptr) return false;
    m_pool = pool;
    m_queue = q;
    m_id = Atomic(q->queueId).load();
    return true;
}

bool QueueRef::OpenOrCreate(const MMSharedPoolPtr& pool, const char* name) {
    if (Open(pool, kAnyQueueId, name, kQueueNamed)) return true;
    return Create(pool, name, kQueueNamed, 0xFFFFFFFFu);
}

bool QueueRef::Create(const MMSharedPoolPtr& pool, const char* name, int32_t state, uint32_t limit) {
    Reset();
    if (!pool) return false;
    QueueEntry* q = pool->CreateQueue(name);
    if (q == nullptr) return false;
    q->limit = limit;
    m_pool = pool;
    m_queue = q;
    m_id = Atomic(q->queueId).load();
    Atomic(q->state).store(state);
    return true;
}

void QueueRef::Reset() {
    m_event.reset();
    m_queue = nullptr;
    m_id = kAnyQueueId;
    m_pool.reset();
}

void QueueRef::Close() {
    if (m_queue != nullptr && IsCurrent()) m_pool->ReleaseQueueEntry(m_queue);
    Reset();
}

bool QueueRef::IsCurrent() const { return m_queue != nullptr && Atomic(m_queue->queueId).load() == m_id; }

int32_t QueueRef::State() const { return m_queue != nullptr ? Atomic(m_queue->state).load() : kQueueFree; }

bool QueueRef::SetState(int32_t state) {
    if (!IsCurrent()) return false;
    Atomic(m_queue->state).store(state);
    return true;
}

uint32_t QueueRef::Depth() const {
    return m_queue != nullptr ? CountOf(&m_queue->incoming) + CountOf(&m_queue->privateList) : 0;
}

int QueueRef::Push(PoolSlotHandle* handle) {
    if (m_queue == nullptr) return kSmqNotReady;
    if (!(handle->Pool() == m_pool)) return kSmqPoolMismatch;
    if (!IsCurrent()) return kSmqDisconnected;
    return QueueEntryPush(m_pool, m_queue, handle, &m_event, true, false);
}

SMQResult QueueWriter::Push(PoolSlotHandle* handle) {
    if (m_queue == nullptr) return kSmqNotReady;
    if (!m_pool) return State() == kQueueClosing ? kSmqDisconnected : kSmqNotReady;
    return QueueEntryWrite(m_pool, m_queue, m_id, handle);
}

SMQResult QueueEntryWrite(const MMSharedPoolPtr& pool, QueueEntry* queue, uint32_t id, PoolSlotHandle* handle,
                          uint32_t* pushedCount) {
    if (!(handle->Pool() == pool)) return kSmqPoolMismatch;
    if (Atomic(queue->queueId).load() != id) return kSmqDisconnected;
    if (Atomic(queue->state).load() != kQueueOpen) return kSmqNotReady;
    if (static_cast<uint64_t>(CountOf(&queue->incoming)) + CountOf(&queue->privateList) >= queue->limit)
        return kSmqFull;
    uint32_t count = 0;
    if (PushEntry(queue, handle, &count) == kSmqInvalidEntry) return kSmqInvalidEntry;
    Account(queue, count);
    if (pushedCount != nullptr) *pushedCount = count;
    return kSmqOk;
}

bool QueueReader::Pop(const MMSharedPoolPtr& pool, QueueEntry* queue, PoolSlotHandle* handle) {
    auto resolve = [&pool](uint32_t h) { return pool->EntryLink(h); };
    const uint32_t bound = pool->TotalEntries() + 1;
    for (uint32_t attempt = 0; attempt < bound; ++attempt) {
        uint32_t index;
        uint32_t* link;
        if (!PopPrivate(&queue->privateList, resolve, &index, &link)) {
            uint32_t head;
            uint64_t word;
            if (!LocklessTakeAll(&queue->incoming, &head, &word)) return false;
            if (!pool->EnsureBanksOpen(pool->Header()->highestBank + 1u)) return false;
            // Reverse the writers' newest-first chain, with a bound against a corrupt cycle.
            const uint32_t total = pool->TotalEntries();
            uint32_t reversed = kNoIndex;
            uint32_t* reversedLink = nullptr;
            uint32_t* tail = nullptr;
            uint32_t n = 0;
            for (uint32_t cur = head; cur != kNoIndex;) {
                uint32_t* curLink = pool->EntryLink(cur);
                if (curLink == nullptr || n >= total) {
                    QZMLog(0, 10118669, "QueueReader::Pop: broken chain at 0x%x in queue 0x%x; rest dropped", cur,
                           queue->queueId);
                    pool->MarkDamaged();
                    break;
                }
                const uint32_t next = LinkWord(curLink).load(std::memory_order_relaxed);
                LinkWord(curLink).store(reversed, std::memory_order_relaxed);
                if (tail == nullptr) tail = curLink;
                reversed = cur;
                reversedLink = curLink;
                cur = next;
                ++n;
            }
            if (n == 0) return false;
            PushChainAndPopPrivate(&queue->privateList, reversedLink, tail, n);
            index = reversed;
            link = reversedLink;
        }
        // A list link's address is its entry's.
        if (handle->BindEntry(pool.get(), index, reinterpret_cast<StackEntry*>(link))) {
            PrefetchNext(pool, queue);
            return true;
        }
        QZMLog(0, 10118670, "QueueReader::Pop: entry 0x%x of queue 0x%x names no buffer; dropped", index,
               queue->queueId);
        pool->MarkDamaged();
        pool->ReturnSlot(index, reinterpret_cast<StackEntry*>(link));
    }
    return false;
}

bool QueueReader::PopWait(const MMSharedPoolPtr& pool, QueueEntry* queue, PoolSlotHandle* handle,
                          QueueEventPtr* event, int64_t timeoutMs, bool returnOnWake) {
    return Pop(pool, queue, handle) || WaitPop(pool, queue, handle, event, timeoutMs, returnOnWake);
}

bool QueueReader::HasIncoming(QueueEntry* queue) { return ListHeadIndex(LoadListWord(&queue->incoming)) != kNoIndex; }

bool QueueReader::WaitPop(const MMSharedPoolPtr& pool, QueueEntry* queue, PoolSlotHandle* handle,
                          QueueEventPtr* event, int64_t timeoutMs, bool returnOnWake) {
    if (!*event) *event = pool->GetQueueEvent(Atomic(queue->queueId).load());
    if (!*event) return false;
    for (;;) {
        const int32_t others = Atomic(queue->waiters).fetch_add(1);
        int rc = kSmqSignalled;
        if (others != 0 || !HasIncoming(queue))
            rc = (*event)->Wait(timeoutMs) == qz_platform::WaitResult::Signaled ? kSmqSignalled : kSmqTimedOut;
        Atomic(queue->waiters).fetch_sub(1);
        if (rc == kSmqTimedOut || returnOnWake) return Pop(pool, queue, handle);
        if (Pop(pool, queue, handle)) return true;
    }
}

}  // namespace qz_smq_ns
