#pragma once
// The receiver's cache: messages taken off a receive queue that the event loop could not keep
// up with, kept in process memory in a chain of 32768-byte blocks that one thread writes while
// one other thread reads, without a lock between them.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "messaging/smq/MMSharedPoolPtr.h"
#include "messaging/smq/PoolSlotHandle.h"

namespace qzm::message {

class BufferManager;

// One block of the cache: its bytes and the link to the next block (set once, before the
// frame that leads to it is published).
struct ChainedBuffer {
    explicit ChainedBuffer(uint32_t size) : size(size), data(new uint8_t[size]) {}
    uint32_t size;
    std::unique_ptr<uint8_t[]> data;
    std::shared_ptr<ChainedBuffer> next;
};
using ChainedBufferPtr = std::shared_ptr<ChainedBuffer>;

// The process-wide pool of cache blocks: released blocks of the standard size are kept for reuse.
// A block does not keep its manager: one released after its manager is gone is freed.
class BufferManager {
public:
    static constexpr uint32_t kBlockSize = 32768;
    static const std::shared_ptr<BufferManager>& Instance();
    // A manager of its own, beside the process-wide one.
    static std::shared_ptr<BufferManager> Create();
    ChainedBufferPtr Take();
    size_t FreeCount();

private:
    void Return(ChainedBuffer* block);
    std::mutex m_lock;
    std::deque<std::unique_ptr<ChainedBuffer>> m_free;
    std::weak_ptr<BufferManager> m_self;
};

// A position in the store.
struct CacheBlockCursor {
    ChainedBufferPtr block;
    uint32_t offset = 0;
    uint8_t* batchFirst = nullptr;  // writer: the frame that publishes the batch
};

// Frames: byte 0 not-ready flag, byte 1 next-block marker, +4 frame size, +8 payload length,
// +16..+47 the cache entry's header, +48 the payload.
constexpr uint32_t kFrameHeaderSize = 48;
constexpr uint32_t kEndFrameSize = 8;
constexpr uint32_t FrameSize(uint32_t payload) { return (kFrameHeaderSize + payload + 7) / 8 * 8; }

class CacheBlockStore {
public:
    // Writing side.
    void Init(uint32_t byteLimit);
    // Whether Init has run; the reading side asks it while the writing side starts the store.
    bool IsStarted() const { return m_started.load(std::memory_order_acquire); }
    void BeginWrite(CacheBlockCursor* cursor);
    // The frame of a new record, or null when it needs a block and the store is full.
    uint8_t* Reserve(CacheBlockCursor* cursor, uint32_t payloadLength);
    void CommitWrite(CacheBlockCursor* cursor);
    // Reading side.
    void BeginRead(CacheBlockCursor* cursor);
    bool NextRecord(CacheBlockCursor* cursor, uint8_t** frame, uint32_t* payloadLength);
    void CommitRead(CacheBlockCursor* cursor);
    void Reset();

    uint32_t ByteCount() const { return m_byteCount.load(); }
    uint32_t ByteLimit() const { return m_byteLimit; }

private:
    ChainedBufferPtr NewBlock();
    std::shared_ptr<BufferManager> m_manager;
    uint32_t m_byteLimit = 0;
    std::atomic<uint32_t> m_byteCount{0};
    CacheBlockCursor m_write;
    CacheBlockCursor m_read;
    std::atomic<bool> m_started{false};  // set once both cursors are in place
};

// The receiver's cache over one receive queue, with the counters of a caching period.
class cSMQRollingStore {
public:
    struct Counters {
        uint32_t WrBytes, PeakBytes, RdBytes, WrPckts, PeakPckts, RdPckts, DupPush, CacheBytes, CacheLimit;
    };

    cSMQRollingStore(const qz_smq_ns::MMSharedPoolPtr& pool, uint32_t cutoff);
    ~cSMQRollingStore();
    cSMQRollingStore(const cSMQRollingStore&) = delete;
    cSMQRollingStore& operator=(const cSMQRollingStore&) = delete;

    // Takes the message into the cache (the handle is emptied); false when the cache is full
    // (the handle stays the caller's). A data message is copied, buffer by buffer along its
    // chain, and its buffers given back to the pool; any other message (and a data message on
    // the buffers just copied) keeps its pool buffers.
    bool Add(qz_smq_ns::PoolSlotHandle* message);
    enum class Take { kMessage, kEmpty, kNoBuffer };
    // The oldest cached message (a copied one rebuilt in fresh pool buffers, taken without
    // waiting). kNoBuffer when no pool buffer is free for a copied one: it stays the oldest and
    // is taken next time. With discard, a copied message is dropped instead of rebuilt (it
    // would be released unread; dropped, when given, is told its two routing words) and the
    // next one is taken.
    Take TakeNext(qz_smq_ns::PoolSlotHandle* message, bool discard = false,
                  const std::function<void(uint32_t, uint32_t)>* dropped = nullptr);
    // Releases every cached message and the blocks.
    void Reset();
    // Drops the pool reference (the cache is given up with its queue).
    void DropPool();
    void ClearCounters();
    Counters Snapshot() const;
    const qz_smq_ns::MMSharedPoolPtr& Pool() const { return m_pool; }

private:
    // The cache entry's header: a message record names the message's stack entry (owned by the
    // cache); a data record carries the bytes of the message's buffer after the slot header
    // that the message uses: the option block with the timing collector's head and the stamps
    // it holds, then (from the transport header on) the rest up to the buffer's current length.
    struct EntryHeader {
        uint32_t typeWord;
        uint32_t versionWord;
        uint32_t entry;  // message record: the stack entry; data record: kNoIndex
        uint32_t word2;
        uint32_t word3;
        uint32_t more;  // data record: 1 when a further piece of the same message follows
        uint32_t headLength;  // data record: the bytes of the first stretch; the whole piece when tailAt is 0
        uint32_t tailAt;      // data record: where (after the slot header) the second stretch goes
    };
    static_assert(sizeof(EntryHeader) == 32);
    // One copied piece of a buffer of a chain, after its slot header: a first stretch and,
    // when tailAt is not 0, a second one that goes at tailAt.
    struct Piece {
        const uint8_t* bytes;
        uint32_t length;
        const uint8_t* tail = nullptr;
        uint32_t tailLength = 0;
        uint32_t tailAt = 0;
        uint32_t Bytes() const { return length + tailLength; }
    };
    // Writes the records as one batch: all of them become readable at once, or none.
    bool Write(const EntryHeader& header, const Piece* pieces, size_t count);
    // The pieces of a data message, each of which fits one data record; false when it is not
    // copied.
    bool CopyPieces(const qz_smq_ns::PoolSlotHandle& message, std::vector<Piece>* pieces) const;
    // Rebuilds a copied message from its records in fresh pool buffers; false when a buffer
    // cannot be had (nothing is kept).
    bool Rebuild(const std::vector<std::pair<EntryHeader, Piece>>& records, qz_smq_ns::PoolSlotHandle* message);

    qz_smq_ns::MMSharedPoolPtr m_pool;
    uint32_t m_cutoff;
    CacheBlockStore m_store;
    uint32_t m_currentBuffer = qz_smq_ns::kNoIndex;  // the buffer of the last copied message
    std::vector<Piece> m_pieces;  // Add's, kept for the next (one thread adds at a time)
    std::atomic<uint32_t> m_wrBytes{0}, m_peakBytes{0}, m_rdBytes{0}, m_wrPckts{0}, m_peakPckts{0}, m_rdPckts{0},
        m_dupPush{0};
};

}  // namespace qzm::message
