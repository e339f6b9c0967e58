#include "messaging/smq/MMSharedPool.h"

#include <errno.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "messaging/QZMException.h"
#include "messaging/smq/LocklessList.h"
#include "messaging/smq/SlotHandOver.h"
#include "messaging/sys/QZM_Log_Msg.h"
#include "platform/LastError.h"

namespace qz_smq_ns {

using qz_platform::KernelEvent;
using qz_platform::KernelSemaphore;
using qzm::sys::QZMLog;

namespace {

constexpr const char* kPrefix = "Global\\QZ_SMQ_";

template <class T>
std::atomic_ref<T> Atomic(T& value) {
    return std::atomic_ref<T>(value);
}

// A wait of up to waitMs milliseconds whose clock starts when it is first asked, so that a
// call that never waits reads no clock.
class WaitLimit {
public:
    explicit WaitLimit(uint32_t waitMs) : m_waitMs(waitMs) {}
    // The milliseconds still to wait (at least 1); false when the time is up.
    bool Left(int64_t* ms) {
        if (m_waitMs == 0) return false;
        const auto now = std::chrono::steady_clock::now();
        if (!m_started) {
            m_deadline = now + std::chrono::milliseconds(m_waitMs);
            m_started = true;
        }
        if (now >= m_deadline) return false;
        *ms = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - now).count() + 1;
        return true;
    }

private:
    uint32_t m_waitMs;
    bool m_started = false;
    std::chrono::steady_clock::time_point m_deadline{};
};

uint64_t& PoolWord(BankHeader* header) {
    return *reinterpret_cast<uint64_t*>(reinterpret_cast<uint8_t*>(header) + offsetof(BankHeader, maxBanks));
}

struct PoolWordFields {
    uint16_t maxBanks;
    uint16_t expansion;
    uint16_t highestBank;
    uint16_t rest;
};
PoolWordFields Split(uint64_t w) {
    return PoolWordFields{static_cast<uint16_t>(w), static_cast<uint16_t>(w >> 16), static_cast<uint16_t>(w >> 32),
                          static_cast<uint16_t>(w >> 48)};
}
uint64_t Join(const PoolWordFields& f) {
    return static_cast<uint64_t>(f.maxBanks) | (static_cast<uint64_t>(f.expansion) << 16) |
           (static_cast<uint64_t>(f.highestBank) << 32) | (static_cast<uint64_t>(f.rest) << 48);
}

// Drops one count of a shared counter; the count left, wrapped as the counter wraps (a damaged
// pool may hold any word there).
int32_t DropCount(int32_t& count) {
    return static_cast<int32_t>(static_cast<uint32_t>(Atomic(count).fetch_sub(1)) - 1u);
}

void FreshList(ListHead* list) {
    list->wakeThreshold = 1;
    list->reserved = 0;
    list->word = MakeListWord(kNoIndex, 0);
}

void FreshQueue(QueueEntry* q) {
    std::memset(q, 0, sizeof *q);
    FreshList(&q->incoming);
    q->limit = 0xFFFFFFFFu;
    FreshList(&q->privateList);
    q->queueId = kAnyQueueId;
}

void CopyName(char (&out)[20], const char* text) {
    std::memset(out, 0, sizeof out);
    if (text != nullptr) std::strncpy(out, text, sizeof out - 1);
}

bool NameMatches(const char (&stored)[20], const char* wanted) {
    return std::strncmp(stored, wanted, sizeof stored) == 0;
}

}  // namespace

// ---- MMSharedPoolPtr ----

MMSharedPoolPtr::MMSharedPoolPtr(MMSharedPool* pool) { Take(pool); }
MMSharedPoolPtr::MMSharedPoolPtr(const MMSharedPoolPtr& other) { Take(other.m_pool); }
MMSharedPoolPtr& MMSharedPoolPtr::operator=(const MMSharedPoolPtr& other) {
    if (this != &other && m_pool != other.m_pool) {
        MMSharedPool* keep = other.m_pool;
        reset();
        Take(keep);
    }
    return *this;
}
MMSharedPoolPtr& MMSharedPoolPtr::operator=(MMSharedPoolPtr&& other) noexcept {
    if (this == &other) return *this;
    if (m_pool == other.m_pool) {
        other.reset();
    } else if (other.m_pool != nullptr) {
        reset();
        m_pool = other.m_pool;
        other.m_pool = nullptr;
        Moved(&other);
    } else {
        reset();
    }
    return *this;
}

void MMSharedPoolPtr::Take(MMSharedPool* pool) {
    m_pool = pool;
    if (pool == nullptr) return;
    pool->AddRef();
    if (qz_coreutils_ns::LeakTracer* tracer = pool->HolderTracer()) tracer->AddObject(this);
}

void MMSharedPoolPtr::Moved(const MMSharedPoolPtr* from) {
    if (qz_coreutils_ns::LeakTracer* tracer = m_pool->HolderTracer()) {
        tracer->RemoveObject(from);
        tracer->AddObject(this);
    }
}

void MMSharedPoolPtr::Drop() {
    MMSharedPool* pool = m_pool;
    m_pool = nullptr;
    if (qz_coreutils_ns::LeakTracer* tracer = pool->HolderTracer()) tracer->RemoveObject(this);
    pool->ReleaseRef();
}

// ---- MMFBasedPool ----

bool MMFBasedPool::Init(uint32_t views) {
    if (views > m_views.size()) m_views.resize(views);
    return true;
}

int MMFBasedPool::CreateOrOpen(const std::string& name, size_t size, uint32_t view, bool mayCreate, int* error) {
    if (view >= m_views.size()) {
        if (error != nullptr) *error = static_cast<int>(qz_platform::kErrorInvalidParameter);
        return 0;
    }
    m_views[view].reset();
    bool existed = false;
    std::unique_ptr<qz_platform::FileMapping> mapping =
        mayCreate ? qz_platform::FileMapping::Create(name, size, &existed) : qz_platform::FileMapping::Open(name);
    if (!mapping) {
        if (error != nullptr) *error = static_cast<int>(qz_platform::GetLastError());
        return 0;
    }
    m_views[view] = std::move(mapping);
    return (mayCreate && !existed) ? 2 : 1;
}

void MMFBasedPool::ReleaseAll() { m_views.clear(); }

void MMFBasedPool::Release(uint32_t view) {
    if (view < m_views.size()) m_views[view].reset();
}

uint8_t* MMFBasedPool::View(uint32_t view) const {
    return view < m_views.size() && m_views[view] ? static_cast<uint8_t*>(m_views[view]->Data()) : nullptr;
}

size_t MMFBasedPool::ViewSize(uint32_t view) const {
    return view < m_views.size() && m_views[view] ? m_views[view]->Size() : 0;
}

std::unique_ptr<KernelEvent> MMFBasedPool::OpenEvent(const std::string& name, bool manualReset, int* error) {
    auto event = KernelEvent::Create(name, manualReset, false);
    if (!event && error != nullptr) *error = static_cast<int>(qz_platform::GetLastError());
    return event;
}

std::unique_ptr<KernelSemaphore> MMFBasedPool::OpenSemaphore(const std::string& name, int* error) {
    auto semaphore = KernelSemaphore::Create(name, 0, kSemaphoreMaximum);
    if (!semaphore && error != nullptr) *error = static_cast<int>(qz_platform::GetLastError());
    return semaphore;
}

// ---- MMSharedPool ----

MMSharedPool::MMSharedPool(std::unique_ptr<MemoryInterface> memory, const PoolOptions& options)
    : m_memory(std::move(memory)), m_options(options), m_bankLock(3000) {}

MMSharedPool::~MMSharedPool() { Detach(); }

void MMSharedPool::ReleaseRef() {
    if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

qz_coreutils_ns::LeakTracer* MMSharedPool::MakeHolderTracer() {
    int32_t expected = 0;
    if (m_leakTracerState.compare_exchange_strong(expected, 1)) {
        m_leakTracer = std::make_unique<qz_coreutils_ns::LeakTracer>();
        m_leakTracerState.store(2);
    }
    while (m_leakTracerState.load() != 2) std::this_thread::yield();
    return m_leakTracer.get();
}

std::string MMSharedPool::ObjectName(const char* suffix) const { return kPrefix + m_name + suffix; }

std::string MMSharedPool::BankName(uint32_t bank) const {
    return bank == 0 ? kPrefix + m_name : kPrefix + m_name + "." + std::to_string(bank);
}

uint32_t MMSharedPool::MappedBanks() const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < m_capacity; ++i) n += m_banks[i].load(std::memory_order_acquire) != nullptr ? 1 : 0;
    return n;
}

bool MMSharedPool::WaitReady(BankHeader* header) {
    for (uint32_t i = 0; Atomic(header->ready).load() == 0; ++i) {
        if (i >= m_options.readyWaits) return false;
        if (m_readyEvent) m_readyEvent->Wait(m_options.readyWaitMs);
        else std::this_thread::sleep_for(std::chrono::milliseconds(m_options.readyWaitMs));
    }
    return true;
}

int MMSharedPool::Open(uint32_t versionTag, const std::string& poolName, int* sysError) {
    if (versionTag != kPoolVersionTag) return kSmqVersionMismatch;
    if (m_header != nullptr) return kSmqAlreadyInitialized;
    if (!m_memory->Init(1)) return kSmqInterfaceFailed;
    m_name = poolName;
    m_versionTag = versionTag;
    m_readyEvent = m_memory->OpenEvent(ObjectName("_PoolReady"), true, sysError);
    if (!m_readyEvent) return kSmqReadyEventFailed;
    int error = 0;
    if (m_memory->CreateOrOpen(BankName(0), kBankHeaderSize, 0, false, &error) == 0) {
        if (sysError != nullptr) *sysError = error;
        return error == static_cast<int>(qz_platform::kErrorFileNotFound) ? kSmqNoSuchRegion : kSmqMapFailed;
    }
    auto* header = reinterpret_cast<BankHeader*>(m_memory->View(0));
    if (m_memory->ViewSize(0) < kBankHeaderSize) {
        m_memory->Release(0);
        return kSmqFormatMismatch;
    }
    if (header->versionMajor != kFormatMajor || header->versionMinor < kFormatMinor) {
        m_memory->Release(0);
        return kSmqFormatMismatch;
    }
    if (!WaitReady(header)) {
        m_memory->Release(0);
        return kSmqReadyTimeout;
    }
    const uint16_t maxBanks = Split(Atomic(PoolWord(header)).load()).maxBanks;
    if (maxBanks == 0 || maxBanks > kMaxBanks) {
        m_memory->Release(0);
        return kSmqBankCountRange;
    }
    if (!m_memory->Init(maxBanks)) {
        m_memory->Release(0);
        return kSmqInterfaceFailed;
    }
    m_capacity = maxBanks;
    const int rc = Attach(sysError);
    if (rc != kSmqOk) Detach();
    return rc;
}

int MMSharedPool::Attach(int* sysError) {
    int rc = MapBank(0, nullptr, sysError);
    if (rc != kSmqOk) return rc;
    m_freeEntrySemaphore = m_memory->OpenSemaphore(ObjectName("_FSE"), sysError);
    if (!m_freeEntrySemaphore) return kSmqEntryEventFailed;
    m_freeBufferSemaphore = m_memory->OpenSemaphore(ObjectName("_FBE"), sysError);
    if (!m_freeBufferSemaphore) {
        m_freeEntrySemaphore.reset();
        return kSmqBufferEventFailed;
    }
    const uint16_t highest = Split(Atomic(PoolWord(m_header)).load()).highestBank;
    for (uint32_t b = 1; b < highest && b < m_capacity; ++b) {
        rc = OpenDataBank(b, sysError);
        if (rc != kSmqOk) return rc;
    }
    return kSmqOk;
}

int MMSharedPool::Create(uint32_t versionTag, const std::string& poolName, const PoolParameters& p, int* sysError) {
    if (versionTag != kPoolVersionTag) return kSmqVersionMismatch;
    if (m_header != nullptr) return kSmqAlreadyInitialized;
    if (p.maxBanks == 0 || p.maxBanks > kMaxBanks) return kSmqBankCountRange;
    BankGeometry g;
    if (!ComputeBankGeometry(p.queues, p.extraEntries, p.buffers, p.bufferSize, p.exactSize, &g)) return kSmqBufferCount;
    // Every list counts in 18 bits and any one may come to hold every stack entry of the pool:
    // the first bank's, and those of the banks added later, which bring as many buffers as the
    // first bank and no entries without a buffer.
    if (static_cast<uint64_t>(g.stackEntries - g.buffers) + static_cast<uint64_t>(g.buffers) * p.maxBanks >
        kListCountMask)
        return kSmqBufferCount;
    if (!m_memory->Init(p.maxBanks)) return kSmqInterfaceFailed;
    m_name = poolName;
    m_versionTag = versionTag;
    m_capacity = p.maxBanks;
    m_readyEvent = m_memory->OpenEvent(ObjectName("_PoolReady"), true, sysError);
    if (!m_readyEvent) return kSmqReadyEventFailed;
    int rc = MapBank(0, &p, sysError);
    if (rc == kSmqOk) {
        m_freeEntrySemaphore = m_memory->OpenSemaphore(ObjectName("_FSE"), sysError);
        if (!m_freeEntrySemaphore) rc = kSmqEntryEventFailed;
    }
    if (rc == kSmqOk) {
        m_freeBufferSemaphore = m_memory->OpenSemaphore(ObjectName("_FBE"), sysError);
        if (!m_freeBufferSemaphore) rc = kSmqBufferEventFailed;
    }
    if (rc != kSmqOk) Detach();
    return rc;
}

int MMSharedPool::ValidateBank(uint32_t bank, BankGeometry* out) const {
    const uint8_t* base = m_memory->View(bank);
    const size_t size = m_memory->ViewSize(bank);
    if (base == nullptr || size < kBankHeaderSize) return kSmqFormatMismatch;
    const auto* h = reinterpret_cast<const BankHeader*>(base);
    if (h->versionMajor != kFormatMajor || h->versionMinor < kFormatMinor) return kSmqFormatMismatch;
    if (h->queueEntrySize != kQueueEntrySize) return kSmqQueueSizeMismatch;
    if (h->stackEntryCount < h->bufferCount || h->bankIndex != bank) return kSmqFormatMismatch;
    const bool exact = h->usableBufferSize != h->bufferStride - kBufferOverhead;
    BankGeometry g;
    if (!ComputeBankGeometry(h->queueCount, h->stackEntryCount - h->bufferCount, h->bufferCount, h->usableBufferSize,
                             exact, &g))
        return kSmqFormatMismatch;
    if (g.bankSize != h->bankSize || g.bankSize > size || g.stride != h->bufferStride ||
        g.stackEntries != h->stackEntryCount || g.stackOffset != h->stackEntryOffset ||
        g.queueIndexOffset != h->queueIndexOffset || g.queueTableOffset != h->queueTableOffset ||
        g.bufferOffset != h->bufferOffset)
        return kSmqFormatMismatch;
    if (bank != 0 && (g.stride != m_stride || g.usable != m_usable)) return kSmqFormatMismatch;
    *out = g;
    return kSmqOk;
}

void MMSharedPool::ResetBuffer(uint8_t* buffer) {
    auto* h = reinterpret_cast<BufferHeader*>(buffer);
    // The one place a buffer of a message becomes free: a marked one leaves its bytes behind
    // as zeros (the mark is read after the last count went, so every marker's store is seen).
    if (Atomic(h->wipeAtRelease).load(std::memory_order_relaxed) != 0) {
        std::memset(buffer + kBufferHeaderSize, 0, m_usable);
        Atomic(h->wipeAtRelease).store(0, std::memory_order_relaxed);
    }
    h->typeWord = kTypeFree;
    h->versionWord = 0;
    Atomic(h->refCount).store(0, std::memory_order_relaxed);
    h->nextEntry = kNoIndex;
    h->nextBuffer = kNoIndex;
    h->hasNext = 0;
    SlotLetGo(buffer);
}

void MMSharedPool::LayOut(uint32_t bank, const BankGeometry& g) {
    uint8_t* base = m_memory->View(bank);
    auto* entries = reinterpret_cast<StackEntry*>(base + g.stackOffset);
    uint32_t withHead = kNoIndex, withTail = kNoIndex, withCount = 0;
    uint32_t noHead = kNoIndex, noTail = kNoIndex, noCount = 0;
    for (uint32_t i = 0; i < g.stackEntries; ++i) {
        StackEntry& e = entries[i];
        e.next = kNoIndex;
        e.buffer = kNoIndex;
        e.word2 = 0;
        e.word3 = 0;
        const uint32_t handle = MakeHandle(bank, i);
        uint32_t* head;
        uint32_t* tail;
        uint32_t* count;
        if (i < g.buffers) {
            e.buffer = handle;
            uint8_t* buffer = base + g.bufferOffset + static_cast<size_t>(i) * g.stride;
            ResetBuffer(buffer);
            const uint32_t marker = kBufferMarker;
            std::memcpy(buffer + g.stride - 4, &marker, 4);
            head = &withHead, tail = &withTail, count = &withCount;
        } else {
            head = &noHead, tail = &noTail, count = &noCount;
        }
        if (*tail != kNoIndex) entries[HandlePosition(*tail)].next = handle;
        else *head = handle;
        *tail = handle;
        ++*count;
    }
    auto* indexWords = reinterpret_cast<uint32_t*>(base + g.queueIndexOffset);
    auto* queues = reinterpret_cast<QueueEntry*>(base + g.queueTableOffset);
    for (uint32_t i = 0; i < g.queueCount; ++i) {
        indexWords[i] = i + 1 < g.queueCount ? MakeHandle(bank, i + 1) : kNoIndex;
        FreshQueue(&queues[i]);
    }
    BankHeader* h0 = m_header;
    if (withCount > 0)
        LocklessPushChain(&h0->freeBuffers, withHead, &entries[HandlePosition(withTail)].next, withCount);
    if (noCount > 0) LocklessPushChain(&h0->freeEntries, noHead, &entries[HandlePosition(noTail)].next, noCount);
    if (g.queueCount > 0)
        LocklessPushChain(&h0->freeQueues, MakeHandle(bank, 0), &indexWords[g.queueCount - 1], g.queueCount);
}

int MMSharedPool::MapBank(uint32_t bank, const PoolParameters* create, int* sysError) {
    BankGeometry g;
    if (create != nullptr &&
        !ComputeBankGeometry(create->queues, create->extraEntries, create->buffers, create->bufferSize,
                             create->exactSize, &g))
        return kSmqBufferCount;
    int error = 0;
    const int how = m_memory->CreateOrOpen(BankName(bank), create != nullptr ? g.bankSize : kBankHeaderSize, bank,
                                           create != nullptr, &error);
    if (how == 0) {
        if (sysError != nullptr) *sysError = error;
        m_damaged.store(1);
        return error == static_cast<int>(qz_platform::kErrorFileNotFound) ? kSmqNoSuchRegion : kSmqMapFailed;
    }
    if (create != nullptr && how == 1 && bank == 0) {
        m_memory->Release(bank);
        return kSmqAlreadyInitialized;
    }
    uint8_t* base = m_memory->View(bank);
    auto* h = reinterpret_cast<BankHeader*>(base);
    if (how == 2) {
        if (m_memory->ViewSize(bank) < g.bankSize) {
            m_memory->Release(bank);
            return kSmqMapFailed;
        }
        h->bankSize = g.bankSize;
        h->versionMinor = kFormatMinor;
        h->versionMajor = kFormatMajor;
        h->attachCount = 1;
        h->stackEntryCount = g.stackEntries;
        h->stackEntryOffset = g.stackOffset;
        FreshList(&h->freeEntries);
        h->freeEntryWaiters = 0;
        h->queueIndexOffset = g.queueIndexOffset;
        h->queueCount = static_cast<uint16_t>(g.queueCount);
        h->queueTableOffset = g.queueTableOffset;
        h->queueEntrySize = kQueueEntrySize;
        h->generation = 1;
        FreshList(&h->freeQueues);
        h->bufferCount = g.buffers;
        h->bufferOffset = g.bufferOffset;
        h->bufferStride = g.stride;
        h->usableBufferSize = g.usable;
        FreshList(&h->freeBuffers);
        h->freeBufferWaiters = 0;
        h->maxBanks = bank == 0 ? create->maxBanks : m_capacity;
        h->expansion = (bank == 0 && create->maxBanks > 1) ? 0 : kSingleBankPool;
        h->highestBank = 0;
        h->bankIndex = static_cast<uint8_t>(bank);
        if (bank == 0) {
            m_header = h;
            m_stride = g.stride;
            m_usable = g.usable;
            m_exact = create->exactSize;
        } else {
            // Record this bank as the highest in use before its entries join bank 0's lists.
            auto word = Atomic(PoolWord(m_header));
            uint64_t old = word.load();
            for (;;) {
                PoolWordFields f = Split(old);
                if (bank >= f.maxBanks) {
                    m_memory->Release(bank);
                    return kSmqSaveBankFailed;
                }
                if (f.highestBank >= bank) break;
                f.highestBank = static_cast<uint16_t>(bank);
                if (word.compare_exchange_weak(old, Join(f))) break;
            }
        }
        LayOut(bank, g);
        Atomic(h->ready).store(1);
        if (m_readyEvent) m_readyEvent->Set();
    } else {
        if (h->versionMajor != kFormatMajor || h->versionMinor < kFormatMinor) {
            m_memory->Release(bank);
            return kSmqFormatMismatch;
        }
        if (!WaitReady(h)) {
            m_memory->Release(bank);
            return kSmqReadyTimeout;
        }
        if (bank == 0) {
            m_stride = h->bufferStride;
            m_usable = h->usableBufferSize;
            m_exact = m_usable != m_stride - kBufferOverhead;
        }
        const int rc = ValidateBank(bank, &g);
        if (rc != kSmqOk) {
            m_memory->Release(bank);
            return rc;
        }
        if (bank == 0) m_header = h;
        Atomic(h->attachCount).fetch_add(1);
    }
    auto record = std::make_unique<Bank>();
    record->base = base;
    record->size = m_memory->ViewSize(bank);
    record->geometry = g;
    record->name = BankName(bank);
    record->events.resize(g.queueCount);
    record->eventOpen = std::make_unique<std::atomic<uint8_t>[]>(g.queueCount);
    m_totalEntries.fetch_add(g.stackEntries);
    m_totalBuffers.fetch_add(g.buffers);
    m_banks[bank].store(record.get(), std::memory_order_release);
    m_bankStore.push_back(std::move(record));
    return kSmqOk;
}

int MMSharedPool::OpenDataBank(uint32_t bank, int* sysError) {
    if (m_header == nullptr || bank >= m_capacity) return kSmqExpansionLimit;
    if (m_banks[bank].load(std::memory_order_acquire) != nullptr) return kSmqOk;
    qz_coreutils_ns::QZCriticalSectionLock lock(m_bankLock);
    if (m_banks[bank].load(std::memory_order_acquire) != nullptr) return kSmqOk;
    return MapBank(bank, nullptr, sysError);
}

int MMSharedPool::AddDataBank(uint32_t queues, uint32_t extraEntries, uint32_t buffers, int* sysError) {
    if (m_header == nullptr) return kSmqNotInitialized;
    qz_coreutils_ns::QZCriticalSectionLock lock(m_bankLock);
    auto word = Atomic(PoolWord(m_header));
    uint64_t old = word.load();
    uint32_t bank = 0;
    for (;;) {
        PoolWordFields f = Split(old);
        if (f.expansion == kSingleBankPool) return kSmqExpansionNotAllowed;
        if (static_cast<uint32_t>(f.highestBank) + 1 >= f.maxBanks) return kSmqExpansionLimit;
        bank = f.highestBank + 1u;
        if (f.expansion == 1) break;
        f.expansion = 1;
        if (word.compare_exchange_weak(old, Join(f))) break;
    }
    if (m_banks[bank].load() != nullptr) return kSmqOk;  // another process added it meanwhile
    if (m_readyEvent) m_readyEvent->Reset();
    PoolParameters p;
    p.queues = queues;
    p.extraEntries = extraEntries;
    p.buffers = buffers;
    p.bufferSize = m_exact ? m_usable : m_stride - kBufferOverhead;
    p.exactSize = m_exact;
    p.maxBanks = static_cast<uint16_t>(m_capacity);
    const int rc = MapBank(bank, &p, sysError);
    if (rc != kSmqOk) {
        old = word.load();
        for (;;) {
            PoolWordFields f = Split(old);
            if (f.highestBank >= bank) {
                m_damaged.store(1);
                break;
            }
            f.maxBanks = static_cast<uint16_t>(bank);
            if (word.compare_exchange_weak(old, Join(f))) break;
        }
    }
    return rc;
}

void MMSharedPool::Detach() {
    m_freeEntrySemaphore.reset();
    m_freeBufferSemaphore.reset();
    m_readyEvent.reset();
    for (auto& b : m_banks) b.store(nullptr);
    m_bankStore.clear();
    m_totalEntries.store(0);
    m_totalBuffers.store(0);
    m_header = nullptr;
    if (m_memory) m_memory->ReleaseAll();
}

MMSharedPool::Bank* MMSharedPool::MapBankOnDemand(uint32_t bank) {
    if (OpenDataBank(bank, nullptr) != kSmqOk) return nullptr;
    return m_banks[bank].load(std::memory_order_acquire);
}

uint32_t MMSharedPool::BufferHandleOf(const uint8_t* buffer) const {
    for (uint32_t i = 0; i < m_capacity; ++i) {
        const Bank* b = m_banks[i].load(std::memory_order_acquire);
        if (b == nullptr) continue;
        const uint8_t* first = b->base + b->geometry.bufferOffset;
        if (buffer < first || buffer >= first + static_cast<size_t>(b->geometry.buffers) * b->geometry.stride) continue;
        const size_t delta = static_cast<size_t>(buffer - first);
        if (delta % b->geometry.stride != 0) return kNoIndex;
        return MakeHandle(i, static_cast<uint32_t>(delta / b->geometry.stride));
    }
    return kNoIndex;
}

QueueEntry* MMSharedPool::ResolveQueue(uint32_t handle) {
    Bank* b = GetBank(HandleBank(handle));
    if (b == nullptr || HandlePosition(handle) >= b->geometry.queueCount) return nullptr;
    return reinterpret_cast<QueueEntry*>(b->base + b->geometry.queueTableOffset) + HandlePosition(handle);
}

uint32_t* MMSharedPool::ResolveQueueIndexWord(uint32_t handle) {
    if (handle == kNoIndex) return nullptr;
    Bank* b = GetBank(HandleBank(handle));
    if (b == nullptr || HandlePosition(handle) >= b->geometry.queueCount) return nullptr;
    return reinterpret_cast<uint32_t*>(b->base + b->geometry.queueIndexOffset) + HandlePosition(handle);
}

// ---- free lists ----

void MMSharedPool::PushFree(ListHead* list, int32_t* waiters, KernelSemaphore* semaphore, uint32_t index,
                            uint32_t* link) {
    SlotLetGo(link);  // the entry's address: its link word comes first
    LocklessQueuePush(list, index, link);
    if (Atomic(*waiters).load() != 0 && semaphore != nullptr) semaphore->Release(1);
}

bool MMSharedPool::PopFreeEntry(ListHead* list, uint32_t* index, StackEntry** entry) {
    uint32_t* link = nullptr;
    auto resolve = [this](uint32_t h) { return EntryLink(h); };
    if (!PoolFreeListPop(list, resolve, index, &link)) {
        // A head in a bank not mapped yet that cannot be mapped alone: map every bank in use.
        if (ListHeadIndex(LoadListWord(list)) == kNoIndex) return false;
        EnsureBanksOpen(Split(Atomic(PoolWord(m_header)).load()).highestBank + 1u);
        if (!PoolFreeListPop(list, resolve, index, &link)) return false;
    }
    *entry = reinterpret_cast<StackEntry*>(link);
    SlotTaken(*entry);
    return true;
}

bool MMSharedPool::AllocateSlot(PoolSlotHandle* handle, uint32_t waitMs) {
    if (m_header == nullptr) return false;
    handle->Release();
    WaitLimit limit(waitMs);
    for (;;) {
        uint32_t index;
        StackEntry* entry;
        if (PopFreeEntry(&m_header->freeBuffers, &index, &entry)) {
            if (!handle->BindEntry(this, index, entry)) {
                QZMLog(0, 10118660, "MMSharedPool::AllocateSlot: entry 0x%x names no buffer of this pool", index);
                MarkDamaged();
                return false;
            }
            Atomic(handle->Header()->refCount).fetch_add(1);
            return true;
        }
        if (m_options.expandOnDemand && AddDataBank(0, 0, m_header->bufferCount, nullptr) == kSmqOk) continue;
        int64_t left = 0;
        if (!m_options.mayWait || !limit.Left(&left)) return false;
        Atomic(m_header->freeBufferWaiters).fetch_add(1);
        if (ListHeadIndex(LoadListWord(&m_header->freeBuffers)) == kNoIndex) m_freeBufferSemaphore->Wait(left);
        Atomic(m_header->freeBufferWaiters).fetch_sub(1);
    }
}

bool MMSharedPool::FreshBufferAllowed() const {
    return m_header != nullptr && (WaitOverride() || Atomic(m_header->freeBufferWaiters).load() == 0);
}

bool MMSharedPool::TakeEntry(uint32_t* index, StackEntry** entry, uint32_t waitMs) {
    if (m_header == nullptr) return false;
    WaitLimit limit(waitMs);
    for (;;) {
        if (PopFreeEntry(&m_header->freeEntries, index, entry)) {
            (*entry)->buffer = kNoIndex;
            (*entry)->word2 = 0;
            (*entry)->word3 = 0;
            return true;
        }
        int64_t left = 0;
        if (!m_options.mayWait || !limit.Left(&left)) return false;
        Atomic(m_header->freeEntryWaiters).fetch_add(1);
        if (ListHeadIndex(LoadListWord(&m_header->freeEntries)) == kNoIndex) m_freeEntrySemaphore->Wait(left);
        Atomic(m_header->freeEntryWaiters).fetch_sub(1);
    }
}

void MMSharedPool::ReturnSlot(uint32_t index, StackEntry* entry) {
    entry->buffer = kNoIndex;
    entry->word2 = 0;
    entry->word3 = 0;
    PushFree(&m_header->freeEntries, &m_header->freeEntryWaiters, m_freeEntrySemaphore.get(), index, &entry->next);
}

void MMSharedPool::FreeBufferChain(uint32_t index, StackEntry* entry, uint8_t* buffer) {
    const uint32_t bound = m_totalBuffers.load();
    for (uint32_t n = 0; n < bound; ++n) {
        // The last count is gone: what every holder did with the buffer comes before this.
        SlotTaken(buffer);
        auto* h = reinterpret_cast<BufferHeader*>(buffer);
        const bool more = h->hasNext == 1;
        const uint32_t nextEntry = h->nextEntry;
        ResetBuffer(buffer);
        entry->word2 = 0;
        entry->word3 = 0;
        PushFree(&m_header->freeBuffers, &m_header->freeBufferWaiters, m_freeBufferSemaphore.get(), index,
                 &entry->next);
        if (!more || nextEntry == kNoIndex) return;
        StackEntry* e = ResolveEntry(nextEntry);
        uint8_t* b = e != nullptr ? ResolvePoolItemIndex(e->buffer) : nullptr;
        if (b == nullptr) {
            QZMLog(0, 10118661, "MMSharedPool::FreeBufferChain: broken chain link 0x%x", nextEntry);
            MarkDamaged();
            return;
        }
        index = nextEntry, entry = e, buffer = b;
    }
    QZMLog(0, 10118662, "MMSharedPool::FreeBufferChain: chain longer than the pool; stopped");
    MarkDamaged();
}

#if defined(__SANITIZE_THREAD__)
void MMSharedPool::LetGoContinuations(const uint8_t* buffer) {
    // Each let go after its link is read.
    const uint8_t* current = buffer;
    const uint32_t bound = m_totalBuffers.load();
    for (uint32_t n = 0; n < bound && current != nullptr; ++n) {
        const auto* link = reinterpret_cast<const BufferHeader*>(current);
        const bool more = (link->typeWord & kTypeRecordsBit) == 0 && link->hasNext == 1 && link->nextBuffer != kNoIndex;
        const uint8_t* next = more ? ResolvePoolItemIndex(link->nextBuffer) : nullptr;
        if (current != buffer) SlotLetGo(current);
        current = next;
    }
}
#endif

void MMSharedPool::ReleaseReference(uint32_t index, StackEntry* entry, uint8_t* buffer) {
    // The continuation buffers this holder read go back with its count as well.
    LetGoContinuations(buffer);
    // Whichever process drops the last count frees the buffer.
    SlotLetGo(entry);
    SlotLetGo(buffer);
    auto* h = reinterpret_cast<BufferHeader*>(buffer);
    if ((h->typeWord & kTypeRecordsBit) != 0) {
        const uint32_t offset = entry->word2 & 0xFFFFu;
        ElementHeader* element = ResolveElement(buffer, offset);
        if (element == nullptr) {
            QZMLog(0, 10118663, "MMSharedPool: record offset %u outside its buffer; entry 0x%x", offset, index);
            MarkDamaged();
            ReturnSlot(index, entry);
            return;
        }
        const int32_t left = DropCount(element->refCount);
        if (left != 0) {
            if (left < 0) {
                QZMLog(0, 10118664, "MMSharedPool: record count below 0; entry 0x%x", index);
                MarkDamaged();
            }
            ReturnSlot(index, entry);
            return;
        }
        // The record's last count is gone, and with the buffer's the whole buffer: what every
        // holder did with it comes before the finaliser and the reset.
        SlotTaken(buffer);
        if (m_finalizer) m_finalizer(h->typeWord, h->versionWord, buffer + kBufferHeaderSize + offset);
        if (DropCount(h->refCount) == 0) {
            SlotTaken(buffer);
            ResetBuffer(buffer);
            entry->word2 = 0;
            PushFree(&m_header->freeBuffers, &m_header->freeBufferWaiters, m_freeBufferSemaphore.get(), index,
                     &entry->next);
        } else {
            ReturnSlot(index, entry);
        }
        return;
    }
    const int32_t left = DropCount(h->refCount);
    if (left == 0) FreeBufferChain(index, entry, buffer);
    else {
        if (left < 0) {
            QZMLog(0, 10118664, "MMSharedPool: buffer count below 0; entry 0x%x", index);
            MarkDamaged();
        }
        ReturnSlot(index, entry);
    }
}

void MMSharedPool::ReleaseRecordRef(RecordRef* ref) {
    const uint32_t bufferHandle = Atomic(ref->buffer).exchange(kNoIndex);
    uint8_t* buffer = ResolvePoolItemIndex(bufferHandle);
    if (buffer == nullptr) return;
    SlotTaken(buffer);
    SlotLetGo(buffer);
    auto* h = reinterpret_cast<BufferHeader*>(buffer);
    ElementHeader* element = ResolveElement(buffer, ref->offset);
    if ((h->typeWord & kTypeRecordsBit) == 0 || element == nullptr) {
        QZMLog(0, 10118663, "MMSharedPool: record reference 0x%x/%u names no record", bufferHandle, ref->offset);
        MarkDamaged();
        return;
    }
    if (DropCount(element->refCount) != 0) return;
    // Last counts, as in ReleaseReference: every holder's use comes before the finaliser and the reset.
    SlotTaken(buffer);
    if (m_finalizer) m_finalizer(h->typeWord, h->versionWord, buffer + kBufferHeaderSize + ref->offset);
    if (DropCount(h->refCount) != 0) return;
    SlotTaken(buffer);
    // The last count of the buffer went with a reference that holds no entry: carry the buffer
    // back on a fresh one.
    uint32_t index;
    StackEntry* entry;
    if (!TakeEntry(&index, &entry, m_options.waitMs)) {
        QZMLog(0, 10118665, "MMSharedPool: no entry to return buffer 0x%x; it stays out of the pool", bufferHandle);
        return;
    }
    ResetBuffer(buffer);
    entry->buffer = bufferHandle;
    PushFree(&m_header->freeBuffers, &m_header->freeBufferWaiters, m_freeBufferSemaphore.get(), index, &entry->next);
}

uint8_t* MMSharedPool::NextChainedBuffer(uint8_t** buffer) {
    auto* h = reinterpret_cast<BufferHeader*>(*buffer);
    if ((h->typeWord & kTypeRecordsBit) != 0 || h->hasNext != 1 || h->nextBuffer == kNoIndex) return nullptr;
    uint8_t* next = ResolvePoolItemIndex(h->nextBuffer);
    if (next == nullptr) return nullptr;
    SlotTaken(next);
    *buffer = next;
    return next + kBufferHeaderSize;
}

void MMSharedPool::WipeAtRelease(uint8_t* firstBuffer) {
    uint8_t* current = firstBuffer;
    const uint32_t bound = m_totalBuffers.load();
    for (uint32_t n = 0; n < bound && current != nullptr; ++n) {
        auto* h = reinterpret_cast<BufferHeader*>(current);
        Atomic(h->wipeAtRelease).store(kWipeAtRelease, std::memory_order_relaxed);
        if ((h->typeWord & kTypeRecordsBit) != 0 || h->hasNext != 1 || h->nextBuffer == kNoIndex) return;
        current = ResolvePoolItemIndex(h->nextBuffer);
    }
}

// ---- queue registry ----

QueueEntry* MMSharedPool::CreateQueue(const char* name) {
    if (m_header == nullptr) return nullptr;
    auto resolve = [this](uint32_t h) { return ResolveQueueIndexWord(h); };
    for (int attempt = 0; attempt < 8; ++attempt) {
        uint32_t handle;
        uint32_t* link;
        if (!PoolFreeListPop(&m_header->freeQueues, resolve, &handle, &link)) {
            if (m_options.expandOnDemand && AddDataBank(kMaxQueuesPerBank, 0, 0, nullptr) == kSmqOk) continue;
            return nullptr;
        }
        QueueEntry* q = ResolveQueue(handle);
        SlotTaken(q);
        int32_t expected = kQueueFree;
        if (q == nullptr || !Atomic(q->state).compare_exchange_strong(expected, kQueueCreating)) {
            QZMLog(0, 10118666, "MMSharedPool::CreateQueue: registry entry 0x%x was not free (state %d)", handle,
                   expected);
            MarkDamaged();
            continue;
        }
        // Leftovers of a push that raced the entry's release.
        DrainList(&q->incoming);
        DrainList(&q->privateList);
        uint16_t generation = static_cast<uint16_t>(Atomic(m_header->generation).fetch_add(1) + 1);
        const uint32_t low = (HandleBank(handle) << 8) | (HandlePosition(handle) & 0xFFu);
        if ((static_cast<uint32_t>(generation) << 16 | low) == kAnyQueueId)
            generation = static_cast<uint16_t>(Atomic(m_header->generation).fetch_add(1) + 1);
        q->incoming.wakeThreshold = 1;
        q->privateList.wakeThreshold = 1;
        q->limit = 0xFFFFFFFFu;
        CopyName(q->name, name);
        q->creatorPid = ::getpid();
        CopyName(q->creatorName, program_invocation_short_name);
        Atomic(q->waiters).store(0);
        Atomic(q->pushCount).store(0);
        q->highWater = 0;
        Atomic(q->queueId).store(MakeQueueId(HandleBank(handle), HandlePosition(handle), generation));
        return q;
    }
    return nullptr;
}

QueueEntry* MMSharedPool::FindQueueById(uint32_t id, int32_t state) {
    QueueEntry* q = ResolveQueue(MakeHandle(QueueIdBank(id), QueueIdPosition(id)));
    if (q == nullptr) return nullptr;
    const int32_t s = Atomic(q->state).load();
    if (s == kQueueFree || (state != 0 && s != state)) return nullptr;
    return Atomic(q->queueId).load() == id ? q : nullptr;
}

QueueEntry* MMSharedPool::ScanQueues(uint32_t id, const char* name, int32_t pid, const char* processName,
                                     int32_t state) {
    if (m_header == nullptr) return nullptr;
    EnsureBanksOpen(Split(Atomic(PoolWord(m_header)).load()).highestBank + 1u);
    for (uint32_t b = 0; b < m_capacity; ++b) {
        Bank* bank = m_banks[b].load(std::memory_order_acquire);
        if (bank == nullptr) continue;
        auto* queues = reinterpret_cast<QueueEntry*>(bank->base + bank->geometry.queueTableOffset);
        for (uint32_t i = 0; i < bank->geometry.queueCount; ++i) {
            QueueEntry* q = &queues[i];
            const int32_t s = Atomic(q->state).load();
            if (s == kQueueFree) continue;
            if (id != kAnyQueueId && Atomic(q->queueId).load() != id) continue;
            if (name != nullptr && *name != '\0' && !NameMatches(q->name, name)) continue;
            if (pid != 0 && q->creatorPid != pid) continue;
            if (processName != nullptr && *processName != '\0' && !NameMatches(q->creatorName, processName)) continue;
            if (state != 0 && s != state) continue;
            return q;
        }
    }
    return nullptr;
}

QueueEntry* MMSharedPool::FindQueue(uint32_t id, const char* name, int32_t state) {
    if (id != kAnyQueueId) {
        QueueEntry* q = FindQueueById(id, state);
        if (q != nullptr && name != nullptr && *name != '\0' && !NameMatches(q->name, name)) return nullptr;
        return q;
    }
    return ScanQueues(kAnyQueueId, name, 0, nullptr, state);
}

void MMSharedPool::DrainList(ListHead* list) {
    uint32_t head;
    uint64_t word;
    if (!LocklessTakeAll(list, &head, &word)) return;
    const uint32_t bound = m_totalEntries.load();
    for (uint32_t n = 0; head != kNoIndex; ++n) {
        StackEntry* e = ResolveEntry(head);
        if (e == nullptr || n >= bound) {
            QZMLog(0, 10118667, "MMSharedPool::DrainList: broken list at 0x%x", head);
            MarkDamaged();
            return;
        }
        const uint32_t next = LinkWord(&e->next).load(std::memory_order_relaxed);
        PoolSlotHandle handle;
        if (handle.Bind(this, head)) handle.Release();
        else ReturnSlot(head, e);
        head = next;
    }
}

void MMSharedPool::ReleaseQueueEntry(QueueEntry* q) {
    const uint32_t id = Atomic(q->queueId).load();
    const uint32_t handle = MakeHandle(QueueIdBank(id), QueueIdPosition(id));
    uint32_t* link = ResolveQueueIndexWord(handle);
    if (link == nullptr || ResolveQueue(handle) != q) {
        QZMLog(0, 10118668, "MMSharedPool::ReleaseQueueEntry: entry does not match its id 0x%x", id);
        MarkDamaged();
        return;
    }
    Atomic(q->queueId).store(kAnyQueueId);
    Atomic(q->state).store(kQueueClosing);
    DrainList(&q->incoming);
    DrainList(&q->privateList);
    std::memset(q->name, 0, sizeof q->name);
    q->limit = 0xFFFFFFFFu;
    Atomic(q->state).store(kQueueFree);
    SlotLetGo(q);
    LocklessQueuePush(&m_header->freeQueues, handle, link);
}

bool MMSharedPool::OpenQueueEvent(uint32_t queueId, std::shared_ptr<KernelEvent>* holder) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_Q%X", queueId & 0xFFFFu);
    std::unique_ptr<KernelEvent> event = m_memory->OpenEvent(ObjectName(suffix), false, nullptr);
    if (!event) {
        m_damaged.store(1);
        return false;
    }
    *holder = std::move(event);
    return true;
}

std::shared_ptr<KernelEvent> MMSharedPool::GetQueueEvent(uint32_t queueId) {
    Bank* b = GetBank(QueueIdBank(queueId));
    const uint32_t position = QueueIdPosition(queueId);
    if (b == nullptr || position >= b->events.size()) return nullptr;
    if (b->eventOpen[position].load(std::memory_order_acquire) != 0) return b->events[position];
    qz_coreutils_ns::QZCriticalSectionLock lock(m_bankLock);
    std::shared_ptr<KernelEvent>& slot = b->events[position];
    if (!slot && OpenQueueEvent(queueId, &slot)) b->eventOpen[position].store(1, std::memory_order_release);
    return slot;
}

qz_platform::KernelEvent* MMSharedPool::QueueEvent(uint32_t queueId) {
    Bank* b = GetBank(QueueIdBank(queueId));
    const uint32_t position = QueueIdPosition(queueId);
    if (b == nullptr || position >= b->events.size()) return nullptr;
    if (b->eventOpen[position].load(std::memory_order_acquire) != 0) return b->events[position].get();
    return GetQueueEvent(queueId).get();
}

// ---- opening ----

MMSharedPoolPtr OpenPool(const std::string& poolName, bool expandOnDemand, int* result, int* sysError,
                         const PoolOptions* options) {
    PoolOptions o = options != nullptr ? *options : PoolOptions();
    o.expandOnDemand = expandOnDemand;
    MMSharedPoolPtr pool(new MMSharedPool(std::make_unique<MMFBasedPool>(), o));
    const int rc = pool->Open(kPoolVersionTag, poolName, sysError);
    if (result != nullptr) *result = rc;
    if (rc != kSmqOk) pool.reset();
    return pool;
}

MMSharedPoolPtr CreatePool(const std::string& poolName, const PoolParameters& parameters, int* result, int* sysError,
                           const PoolOptions* options) {
    MMSharedPoolPtr pool(new MMSharedPool(std::make_unique<MMFBasedPool>(), options != nullptr ? *options : PoolOptions()));
    const int rc = pool->Create(kPoolVersionTag, poolName, parameters, sysError);
    if (result != nullptr) *result = rc;
    if (rc != kSmqOk) pool.reset();
    return pool;
}

size_t RemovePoolObjects(const std::string& poolName) {
    return poolName.empty() ? 0 : qz_platform::RemoveNamedObjects(kPrefix + poolName);
}

}  // namespace qz_smq_ns
