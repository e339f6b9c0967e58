#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "coreutils/osabstraction/LeakTracer.h"
#include "coreutils/osabstraction/QZCriticalSection.h"
#include "messaging/QZMException.h"
#include "messaging/smq/MMSharedPoolPtr.h"
#include "messaging/smq/PoolCensus.h"
#include "messaging/smq/PoolLayout.h"
#include "messaging/smq/PoolSlotHandle.h"
#include "platform/KernelObjects.h"

namespace qz_smq_ns {

// How the pool's memory and its named objects are reached.
class MemoryInterface {
public:
    virtual ~MemoryInterface() = default;
    // Makes room for the given number of views (a later call with more keeps the views made).
    virtual bool Init(uint32_t views) = 0;
    // 0 failure, 1 opened an existing mapping, 2 created one (only with mayCreate).
    virtual int CreateOrOpen(const std::string& name, size_t size, uint32_t view, bool mayCreate, int* error) = 0;
    virtual void ReleaseAll() = 0;
    virtual void Release(uint32_t view) = 0;
    virtual uint8_t* View(uint32_t view) const = 0;
    virtual size_t ViewSize(uint32_t view) const = 0;
    virtual std::unique_ptr<qz_platform::KernelEvent> OpenEvent(const std::string& name, bool manualReset,
                                                                 int* error) = 0;
    virtual std::unique_ptr<qz_platform::KernelSemaphore> OpenSemaphore(const std::string& name, int* error) = 0;
};

// The memory interface over the platform's named file mappings, events and semaphores.
class MMFBasedPool : public MemoryInterface {
public:
    bool Init(uint32_t views) override;
    int CreateOrOpen(const std::string& name, size_t size, uint32_t view, bool mayCreate, int* error) override;
    void ReleaseAll() override;
    void Release(uint32_t view) override;
    uint8_t* View(uint32_t view) const override;
    size_t ViewSize(uint32_t view) const override;
    std::unique_ptr<qz_platform::KernelEvent> OpenEvent(const std::string& name, bool manualReset,
                                                         int* error) override;
    std::unique_ptr<qz_platform::KernelSemaphore> OpenSemaphore(const std::string& name, int* error) override;

private:
    std::vector<std::unique_ptr<qz_platform::FileMapping>> m_views;
};

// The parameters of a pool as its creator (the daemon) chooses them.
struct PoolParameters {
    uint32_t queues = 0;        // queue entries per bank, at most 255
    uint32_t extraEntries = 0;  // stack entries without a buffer
    uint32_t buffers = 0;
    uint32_t bufferSize = 0;
    bool exactSize = false;
    uint16_t maxBanks = 1;
};

// Per-process settings of an attachment.
struct PoolOptions {
    bool expandOnDemand = false;
    bool mayWait = true;       // whether allocations may wait for a free buffer or entry
    uint32_t waitMs = 1000;    // their longest wait
    uint32_t readyWaits = 10;  // waits for a bank that another process lays out
    uint32_t readyWaitMs = 100;
};

// A process's attachment to the shared-memory pool. Every handle, index, offset and count read
// from the pool is checked against the bank geometry this process validated when it mapped
// the bank; what does not fit resolves to nothing.
class MMSharedPool {
public:
    MMSharedPool(std::unique_ptr<MemoryInterface> memory, const PoolOptions& options);
    ~MMSharedPool();
    MMSharedPool(const MMSharedPool&) = delete;
    MMSharedPool& operator=(const MMSharedPool&) = delete;

    // Attaches to an existing pool (the client's side).
    int Open(uint32_t versionTag, const std::string& poolName, int* sysError);
    // Creates the pool with its bank 0 (the daemon's side).
    int Create(uint32_t versionTag, const std::string& poolName, const PoolParameters& parameters, int* sysError);
    int OpenDataBank(uint32_t bank, int* sysError);
    int AddDataBank(uint32_t queues, uint32_t extraEntries, uint32_t buffers, int* sysError);
    // Maps the first count banks (those mapped already cost no call).
    bool EnsureBanksOpen(uint32_t count) {
        for (uint32_t b = 0; b < count && b < m_capacity; ++b)
            if (m_banks[b].load(std::memory_order_acquire) == nullptr && OpenDataBank(b, nullptr) != kSmqOk)
                return false;
        return true;
    }

    // Resolution of handles; null when the handle names nothing valid.
    StackEntry* ResolveEntry(uint32_t handle) {
        if (handle == kNoIndex) return nullptr;
        Bank* b = GetBank(HandleBank(handle));
        if (b == nullptr || HandlePosition(handle) >= b->geometry.stackEntries) return nullptr;
        return reinterpret_cast<StackEntry*>(b->base + b->geometry.stackOffset) + HandlePosition(handle);
    }
    uint8_t* ResolvePoolItemIndex(uint32_t bufferHandle) {
        if (bufferHandle == kNoIndex) return nullptr;
        Bank* b = GetBank(HandleBank(bufferHandle));
        if (b == nullptr || HandlePosition(bufferHandle) >= b->geometry.buffers) return nullptr;
        return b->base + b->geometry.bufferOffset + static_cast<size_t>(HandlePosition(bufferHandle)) * b->geometry.stride;
    }
    QueueEntry* ResolveQueue(uint32_t queueHandle);
    uint32_t* ResolveQueueIndexWord(uint32_t queueHandle);
    // The header of the element at offset of a record buffer; null when it does not fit.
    ElementHeader* ResolveElement(uint8_t* buffer, uint32_t offset, uint32_t elementSize = 8) const {
        if (buffer == nullptr || offset % 8 != 0 || elementSize < 8) return nullptr;
        if (static_cast<uint64_t>(offset) + elementSize > m_usable) return nullptr;
        return reinterpret_cast<ElementHeader*>(buffer + kElementHeaderOffset + offset);
    }
    // The handle of a buffer address of this pool (kNoIndex when none).
    uint32_t BufferHandleOf(const uint8_t* buffer) const;

    // Buffers and entries.
    bool AllocateSlot(PoolSlotHandle* handle, uint32_t waitMs);
    bool AllocateSlot(PoolSlotHandle* handle) { return AllocateSlot(handle, m_options.waitMs); }
    // The process's override of the pool's first-come order: while it is set, this process's
    // threads take fresh buffers even while other threads wait for free buffers.
    void SetWaitOverride(bool on) { m_waitOverride.store(on, std::memory_order_relaxed); }
    bool WaitOverride() const { return m_waitOverride.load(std::memory_order_relaxed); }
    // Whether a fresh buffer may be taken now: no thread waits for free buffers of the pool, or
    // the override is set.
    bool FreshBufferAllowed() const;
    // An entry without a buffer from the free-entry list, waiting up to waitMs.
    bool TakeEntry(uint32_t* index, StackEntry** entry, uint32_t waitMs);
    void ReturnSlot(uint32_t index, StackEntry* entry);
    void FreeBufferChain(uint32_t index, StackEntry* entry, uint8_t* buffer);
    // Gives back one reference of the entry's buffer or record (the handle's release).
    void ReleaseReference(uint32_t index, StackEntry* entry, uint8_t* buffer);
    // Tells ThreadSanitizer that the continuation buffers chained behind a message's first
    // buffer leave this process's hands with the count on it (SlotHandOver.h); nothing without
    // the tool.
#if defined(__SANITIZE_THREAD__)
    void LetGoContinuations(const uint8_t* buffer);
#else
    void LetGoContinuations(const uint8_t*) {}
#endif
    // Gives back the record reference (emptying it).
    void ReleaseRecordRef(RecordRef* ref);
    // Walks a buffer chain: the payload of the buffer after *buffer (which becomes current),
    // or null at the end.
    uint8_t* NextChainedBuffer(uint8_t** buffer);
    // Marks every buffer of the message that starts at the buffer (a message's first buffer,
    // held by the caller) to be overwritten with zeros when it goes back to the free list: a
    // message that carried a password or a key leaves nothing readable in the pool. Any holder
    // may mark; the last release wipes.
    void WipeAtRelease(uint8_t* firstBuffer);

    // Called with a record's payload when its last reference goes, before its buffer's count
    // is lowered (records that hold references of their own give them back here).
    using RecordFinalizer = std::function<void(uint32_t typeWord, uint32_t versionWord, uint8_t* payload)>;
    void SetRecordFinalizer(RecordFinalizer finalizer) { m_finalizer = std::move(finalizer); }

    // The queue registry.
    QueueEntry* CreateQueue(const char* name);
    QueueEntry* FindQueueById(uint32_t id, int32_t state);
    QueueEntry* ScanQueues(uint32_t id, const char* name, int32_t pid, const char* processName, int32_t state);
    QueueEntry* FindQueue(uint32_t id, const char* name, int32_t state);
    // Releases every message left on the queue's lists, then returns the entry to the registry.
    void ReleaseQueueEntry(QueueEntry* queue);
    // Releases every message on a list (bounded walk).
    void DrainList(ListHead* list);
    std::shared_ptr<qz_platform::KernelEvent> GetQueueEvent(uint32_t queueId);
    // The same event without a count: once opened it stays with its bank, which lives as long
    // as this pool object, so the pointer holds as long as the caller holds the pool.
    qz_platform::KernelEvent* QueueEvent(uint32_t queueId);
    bool OpenQueueEvent(uint32_t queueId, std::shared_ptr<qz_platform::KernelEvent>* holder);

    // Lock-free list nodes: stack entries and queue index words.
    uint32_t* EntryLink(uint32_t handle) {
        StackEntry* e = ResolveEntry(handle);
        return e != nullptr ? &e->next : nullptr;
    }
    uint32_t* QueueLink(uint32_t handle) { return ResolveQueueIndexWord(handle); }

    BankHeader* Header() const { return m_header; }
    const std::string& Name() const { return m_name; }
    uint32_t VersionTag() const { return m_versionTag; }
    uint32_t BufferStride() const { return m_stride; }
    uint32_t UsableBufferSize() const { return m_usable; }
    uint32_t TotalEntries() const { return m_totalEntries.load(); }
    uint32_t TotalBuffers() const { return m_totalBuffers.load(); }
    uint32_t MappedBanks() const;
    uint32_t BankCapacity() const { return m_capacity; }
    bool IsDamaged() const { return m_damaged.load() != 0; }
    // Marks the pool damaged: a walk of its lists or chains found a handle that names nothing.
    void MarkDamaged() { m_damaged.store(1); }
    // Checks the words of every mapped bank that only a damaged pool holds wrong, while other
    // processes go on using it: the bank headers against the geometry validated at mapping,
    // the pool word, the free lists and every queue entry (states, ids, list words, counts),
    // the stack entries' links. With buffers, also every buffer's end marker and slot header
    // and the stack entries' buffer words. "" when nothing is wrong, else what was found.
    std::string FindDamage(bool buffers) const;
    // The free counts, the buffers and entries in use by what they hold and every queue that
    // holds something (walks every mapped bank).
    PoolCensus TakeCensus() const;
    // The counts of the two free lists.
    uint32_t FreeBuffers() const;
    uint32_t FreeEntries() const;
    // The banks the pool holds now (the highest one added and those below it), and the most it
    // may grow to (the banks it holds when it can grow no further).
    uint32_t BanksInUse() const;
    uint32_t MostBanks() const;
    const PoolOptions& Options() const { return m_options; }

    void AddRef() { m_refCount.fetch_add(1, std::memory_order_relaxed); }
    int32_t RefCount() const { return m_refCount.load(std::memory_order_acquire); }
    void ReleaseRef();
    // The tracer of the pool's holders while "traceIntrusivePtrLeaks" is on, else null.
    qz_coreutils_ns::LeakTracer* HolderTracer() {
        return qzm::util::IsIntrusivePtrLeakTraceOn() ? MakeHolderTracer() : nullptr;
    }

private:
    struct Bank {
        uint8_t* base = nullptr;
        size_t size = 0;
        BankGeometry geometry;
        std::string name;
        // A queue's event is opened once, under the bank lock, and then stays: its mark is
        // set after the event is in place, so that a reader that sees the mark takes it without
        // the lock.
        std::vector<std::shared_ptr<qz_platform::KernelEvent>> events;
        std::unique_ptr<std::atomic<uint8_t>[]> eventOpen;
    };
    qz_coreutils_ns::LeakTracer* MakeHolderTracer();
    std::string BankName(uint32_t bank) const;
    std::string ObjectName(const char* suffix) const;
    // A bank mapped already is found without a call; another is mapped first.
    Bank* GetBank(uint32_t bank) {
        if (bank >= m_capacity) return nullptr;
        Bank* b = m_banks[bank].load(std::memory_order_acquire);
        return b != nullptr ? b : MapBankOnDemand(bank);
    }
    Bank* MapBankOnDemand(uint32_t bank);
    int Attach(int* sysError);
    int MapBank(uint32_t bank, const PoolParameters* create, int* sysError);
    int ValidateBank(uint32_t bank, BankGeometry* geometry) const;
    bool WaitReady(BankHeader* header);
    void LayOut(uint32_t bank, const BankGeometry& g);
    void Detach();
    void PushFree(ListHead* list, int32_t* waiters, qz_platform::KernelSemaphore* semaphore, uint32_t index,
                  uint32_t* link);
    bool PopFreeEntry(ListHead* list, uint32_t* index, StackEntry** entry);
    void ResetBuffer(uint8_t* buffer);

    std::unique_ptr<MemoryInterface> m_memory;
    PoolOptions m_options;
    alignas(64) std::atomic<int32_t> m_refCount{0};  // a line of its own: it changes with every handle
    alignas(64) std::string m_name;
    uint32_t m_versionTag = 0;
    BankHeader* m_header = nullptr;
    std::atomic<bool> m_waitOverride{false};
    uint32_t m_stride = 0;
    uint32_t m_usable = 0;
    bool m_exact = false;
    uint32_t m_capacity = 0;
    std::atomic<uint32_t> m_totalEntries{0};
    std::atomic<uint32_t> m_totalBuffers{0};
    std::array<std::atomic<Bank*>, kMaxBanks> m_banks{};
    std::vector<std::unique_ptr<Bank>> m_bankStore;
    std::unique_ptr<qz_platform::KernelSemaphore> m_freeEntrySemaphore;   // "_FSE"
    std::unique_ptr<qz_platform::KernelSemaphore> m_freeBufferSemaphore;  // "_FBE"
    std::unique_ptr<qz_platform::KernelEvent> m_readyEvent;
    std::atomic<uint8_t> m_damaged{0};
    qz_coreutils_ns::QZCriticalSection m_bankLock;
    RecordFinalizer m_finalizer;
    std::unique_ptr<qz_coreutils_ns::LeakTracer> m_leakTracer;
    std::atomic<int32_t> m_leakTracerState{0};
};

// The client's attachment: null with the result code on failure.
MMSharedPoolPtr OpenPool(const std::string& poolName, bool expandOnDemand, int* result, int* sysError,
                         const PoolOptions* options = nullptr);
// The creating side (the daemon): a new pool of that name.
MMSharedPoolPtr CreatePool(const std::string& poolName, const PoolParameters& parameters, int* result,
                           int* sysError, const PoolOptions* options = nullptr);
// The creating side at its end: removes every named object of the pool (banks, events,
// semaphores, queue events), also those that clients which went without letting go still
// count; attached processes keep what they mapped. Returns how many were left to remove.
size_t RemovePoolObjects(const std::string& poolName);

}  // namespace qz_smq_ns
