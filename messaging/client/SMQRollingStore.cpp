#include "messaging/client/SMQRollingStore.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "messaging/message/MessageLayout.h"
#include "messaging/smq/MMSharedPool.h"
#include "messaging/sys/QZM_Log_Msg.h"

namespace qzm::message {

using namespace qz_smq_ns;

namespace {

uint8_t& ReadyByte(uint8_t* frame) { return frame[0]; }
void Publish(uint8_t* frame) { std::atomic_ref<uint8_t>(frame[0]).store(0, std::memory_order_release); }
bool IsPublished(uint8_t* frame) { return std::atomic_ref<uint8_t>(frame[0]).load(std::memory_order_acquire) == 0; }
uint32_t Word(const uint8_t* frame, uint32_t at) {
    uint32_t v;
    std::memcpy(&v, frame + at, 4);
    return v;
}
void SetWord(uint8_t* frame, uint32_t at, uint32_t v) { std::memcpy(frame + at, &v, 4); }

// An unpublished frame: the end of what was written, or a marker that leads to the next block.
void WriteEndFrame(uint8_t* frame, bool nextBlock) {
    frame[1] = nextBlock ? 1 : 0;
    SetWord(frame, 4, kEndFrameSize);
    SetWord(frame, 8, 0);
}

// A block released after its manager is gone: it cannot go back, and is freed. While the log
// lives that is a fault of its holder and is said. Only at the end of the process is the free
// silent: the manager goes with the other static objects then, so a block that a thread still
// holds comes back after it as a matter of course, not by a fault; and once the loggers have
// been stopped for the exit (their last lines written) a line would only be written out on the
// releasing thread while the process ends.
void FreeOrphan(ChainedBuffer* block) {
    delete block;
    if (qzm::sys::QZMLogLive())
        qzm::sys::QZMLog(-1, 10004810, "ManagedBufferBase::DestroyIntrusivePointer failed to return buffer! Manager is null!");
}

void RaiseTo(std::atomic<uint32_t>& peak, uint32_t value) {
    uint32_t old = peak.load();
    while (value > old && !peak.compare_exchange_weak(old, value)) {
    }
}

}  // namespace

// ---- BufferManager ----

const std::shared_ptr<BufferManager>& BufferManager::Instance() {
    static const std::shared_ptr<BufferManager> manager = Create();
    return manager;
}

std::shared_ptr<BufferManager> BufferManager::Create() {
    auto m = std::make_shared<BufferManager>();
    m->m_self = m;
    return m;
}

ChainedBufferPtr BufferManager::Take() {
    std::unique_ptr<ChainedBuffer> block;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_free.empty()) {
            block = std::move(m_free.front());
            m_free.pop_front();
        }
    }
    if (!block) block = std::make_unique<ChainedBuffer>(kBlockSize);
    std::weak_ptr<BufferManager> self = m_self;
    return ChainedBufferPtr(block.release(), [self](ChainedBuffer* b) {
        b->next.reset();
        if (auto manager = self.lock()) manager->Return(b);
        else FreeOrphan(b);
    });
}

void BufferManager::Return(ChainedBuffer* block) {
    std::unique_ptr<ChainedBuffer> owned(block);
    if (block->size > kBlockSize) return;
    std::lock_guard<std::mutex> g(m_lock);
    m_free.push_back(std::move(owned));
}

size_t BufferManager::FreeCount() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_free.size();
}

// ---- CacheBlockStore ----

ChainedBufferPtr CacheBlockStore::NewBlock() {
    ChainedBufferPtr block = m_manager->Take();
    ReadyByte(block->data.get()) = 1;
    WriteEndFrame(block->data.get(), false);
    m_byteCount.fetch_add(block->size);
    return block;
}

void CacheBlockStore::Init(uint32_t byteLimit) {
    m_manager = BufferManager::Instance();
    m_byteLimit = byteLimit;
    m_write = CacheBlockCursor{NewBlock(), 0, nullptr};
    m_read = CacheBlockCursor{m_write.block, 0, nullptr};
    m_started.store(true, std::memory_order_release);
}

void CacheBlockStore::BeginWrite(CacheBlockCursor* cursor) {
    cursor->block = m_write.block;
    cursor->offset = m_write.offset;
    cursor->batchFirst = nullptr;
}

uint8_t* CacheBlockStore::Reserve(CacheBlockCursor* cursor, uint32_t payloadLength) {
    if (!cursor->block) return nullptr;
    const uint32_t size = FrameSize(payloadLength);
    if (static_cast<uint64_t>(cursor->offset) + size + kEndFrameSize >= cursor->block->size) {
        if (size + kEndFrameSize >= BufferManager::kBlockSize) return nullptr;
        if (!cursor->block->next) {
            if (m_byteCount.load() >= m_byteLimit) return nullptr;
            cursor->block->next = NewBlock();
        }
        // The marker at the cursor leads the reader to the next block.
        uint8_t* marker = cursor->block->data.get() + cursor->offset;
        WriteEndFrame(marker, true);
        if (cursor->batchFirst == nullptr) cursor->batchFirst = marker;
        else ReadyByte(marker) = 0;
        cursor->block = cursor->block->next;
        cursor->offset = 0;
    }
    uint8_t* frame = cursor->block->data.get() + cursor->offset;
    if (cursor->batchFirst == nullptr) cursor->batchFirst = frame;
    else ReadyByte(frame) = 0;
    frame[1] = 0;
    SetWord(frame, 4, size);
    SetWord(frame, 8, payloadLength);
    uint8_t* end = frame + size;
    ReadyByte(end) = 1;
    WriteEndFrame(end, false);
    cursor->offset += size;
    return frame;
}

void CacheBlockStore::CommitWrite(CacheBlockCursor* cursor) {
    if (cursor->batchFirst != nullptr) Publish(cursor->batchFirst);
    cursor->batchFirst = nullptr;
    m_write.block = cursor->block;
    m_write.offset = cursor->offset;
}

void CacheBlockStore::BeginRead(CacheBlockCursor* cursor) {
    cursor->block = m_read.block;
    cursor->offset = m_read.offset;
}

bool CacheBlockStore::NextRecord(CacheBlockCursor* cursor, uint8_t** frame, uint32_t* payloadLength) {
    if (!cursor->block) return false;
    uint8_t* f = cursor->block->data.get() + cursor->offset;
    *frame = f;
    if (!IsPublished(f)) return false;
    while (f[1] != 0) {
        cursor->block = cursor->block->next;
        cursor->offset = 0;
        if (!cursor->block) return false;
        f = cursor->block->data.get();
        *frame = f;
        if (!IsPublished(f)) return false;
    }
    *payloadLength = Word(f, 8);
    cursor->offset += Word(f, 4);
    return true;
}

void CacheBlockStore::CommitRead(CacheBlockCursor* cursor) {
    if (cursor->block == m_read.block) {
        m_read.offset = cursor->offset;
        return;
    }
    for (ChainedBuffer* b = m_read.block.get(); b != nullptr && b != cursor->block.get(); b = b->next.get())
        m_byteCount.fetch_sub(b->size);
    m_read.block = cursor->block;
    m_read.offset = cursor->offset;
}

void CacheBlockStore::Reset() {
    m_started.store(false, std::memory_order_release);
    m_read = CacheBlockCursor{};
    m_write = CacheBlockCursor{};
    m_byteCount.store(0);
}

// ---- cSMQRollingStore ----

cSMQRollingStore::cSMQRollingStore(const MMSharedPoolPtr& pool, uint32_t cutoff) : m_pool(pool), m_cutoff(cutoff) {}

cSMQRollingStore::~cSMQRollingStore() { Reset(); }

bool cSMQRollingStore::CopyPieces(const PoolSlotHandle& message, std::vector<Piece>* pieces) const {
    pieces->clear();
    const BufferHeader* h = message.Header();
    if (h->typeWord != kDataMessageType || h->versionWord != kDataMessageVersion || message.HoldsRecord()) return false;
    const uint32_t room = m_pool->UsableBufferSize();
    uint8_t* buffer = message.Buffer();
    for (;;) {
        const sOptionBlock* o = OptionBlockOf(buffer);
        const uint32_t used = o->currentLength;
        if (used == 0 || used > room || FrameSize(used) + kEndFrameSize >= BufferManager::kBlockSize) return false;
        Piece piece{buffer + kBufferHeaderSize, used};
        // The collector's entries past its used count and the room up to the transport header
        // carry nothing: they are left out.
        const uint16_t capacity = CollectorCapacity(buffer, room);
        if (o->collectorOffset == kTimingCollectorOffset && capacity != 0) {
            const uint16_t stamps = std::atomic_ref<uint16_t>(
                reinterpret_cast<sTimingCollectorHeader*>(OptionBytes(buffer) + kTimingCollectorOffset)->used).load();
            const uint32_t head = kTimingCollectorOffset + static_cast<uint32_t>(sizeof(sTimingCollectorHeader)) +
                                  std::min<uint32_t>(stamps, capacity) * kTimingEntrySize;
            const uint32_t tailAt = o->transportHeaderOffset;
            if (tailAt > head && tailAt <= used) {
                piece.length = head;
                piece.tail = buffer + kBufferHeaderSize + tailAt;
                piece.tailLength = used - tailAt;
                piece.tailAt = tailAt;
            }
        }
        pieces->push_back(piece);
        if (reinterpret_cast<const BufferHeader*>(buffer)->hasNext == 0) return true;
        // A chain that cannot be followed to its end is not copied.
        if (m_pool->NextChainedBuffer(&buffer) == nullptr) return false;
    }
}

bool cSMQRollingStore::Write(const EntryHeader& header, const Piece* pieces, size_t count) {
    if (!m_store.IsStarted()) m_store.Init(m_cutoff);
    CacheBlockCursor cursor;
    m_store.BeginWrite(&cursor);
    for (size_t i = 0; i < count; ++i) {
        const Piece& piece = pieces[i];
        uint8_t* frame = m_store.Reserve(&cursor, piece.Bytes());
        if (frame == nullptr) return false;
        EntryHeader h = header;
        h.more = i + 1 < count ? 1 : 0;
        h.headLength = piece.length;
        h.tailAt = piece.tailAt;
        std::memcpy(frame + 16, &h, sizeof h);
        if (piece.length != 0) std::memcpy(frame + kFrameHeaderSize, piece.bytes, piece.length);
        if (piece.tailLength != 0) std::memcpy(frame + kFrameHeaderSize + piece.length, piece.tail, piece.tailLength);
    }
    m_store.CommitWrite(&cursor);
    return true;
}

bool cSMQRollingStore::Add(PoolSlotHandle* message) {
    if (!message->IsValid() || !m_pool || !(message->Pool() == m_pool)) return false;
    EntryHeader h{};
    h.typeWord = message->Header()->typeWord;
    h.versionWord = message->Header()->versionWord;
    h.word2 = message->Entry()->word2;
    h.word3 = message->Entry()->word3;
    const uint32_t buffer = message->Entry()->buffer;
    // A message on the buffers just copied (the same data for another callback) is not copied
    // again: it keeps its buffers.
    const bool duplicate = buffer == m_currentBuffer;
    std::vector<Piece>& pieces = m_pieces;
    if (!duplicate && CopyPieces(*message, &pieces)) {
        h.entry = kNoIndex;
        if (!Write(h, pieces.data(), pieces.size())) return false;
        m_currentBuffer = buffer;
        uint32_t length = 0;
        for (const Piece& p : pieces) length += p.Bytes();
        message->Release();
        const uint32_t bytes = m_wrBytes.fetch_add(length) + length;
        RaiseTo(m_peakBytes, bytes - m_rdBytes.load());
    } else {
        h.entry = message->Index();
        const Piece none{nullptr, 0};
        if (!Write(h, &none, 1)) return false;
        message->Detach();
        if (duplicate) m_dupPush.fetch_add(1);
    }
    const uint32_t packets = m_wrPckts.fetch_add(1) + 1;
    RaiseTo(m_peakPckts, packets - m_rdPckts.load());
    return true;
}

bool cSMQRollingStore::Rebuild(const std::vector<std::pair<EntryHeader, Piece>>& records, PoolSlotHandle* message) {
    if (!m_pool || !m_pool->AllocateSlot(message, 0)) return false;
    uint8_t* previous = nullptr;
    for (const auto& [h, piece] : records) {
        uint8_t* buffer;
        if (previous == nullptr) {
            buffer = message->Buffer();
        } else {
            PoolSlotHandle next;
            if (!m_pool->AllocateSlot(&next, 0)) {
                message->Release();  // the buffers linked so far go with it
                return false;
            }
            buffer = next.Buffer();
            auto* link = reinterpret_cast<BufferHeader*>(previous);
            link->nextEntry = next.Index();
            link->nextBuffer = next.Entry()->buffer;
            link->hasNext = 1;
            next.Detach();  // the chain holds it now
        }
        if (h.tailAt == 0) {
            std::memcpy(buffer + kBufferHeaderSize, piece.bytes, piece.length);
        } else {
            // The stretch the message used before its transport header, the collector's used
            // count as its stamps were copied, and the rest from the transport header on.
            std::memcpy(buffer + kBufferHeaderSize, piece.bytes, h.headLength);
            auto* collector = reinterpret_cast<sTimingCollectorHeader*>(OptionBytes(buffer) + kTimingCollectorOffset);
            collector->used = static_cast<uint16_t>(std::min<uint32_t>(
                collector->used, (h.headLength - kTimingCollectorOffset - sizeof(sTimingCollectorHeader)) / kTimingEntrySize));
            std::memcpy(buffer + kBufferHeaderSize + h.tailAt, piece.bytes + h.headLength, piece.length - h.headLength);
        }
        auto* header = reinterpret_cast<BufferHeader*>(buffer);
        header->typeWord = h.typeWord;
        header->versionWord = h.versionWord;
        header->hasNext = 0;
        previous = buffer;
    }
    message->SetRoutingWords(records.front().first.word2, records.front().first.word3);
    return true;
}

cSMQRollingStore::Take cSMQRollingStore::TakeNext(PoolSlotHandle* message, bool discard,
                                                   const std::function<void(uint32_t, uint32_t)>* dropped) {
    if (!m_store.IsStarted()) return Take::kEmpty;
    CacheBlockCursor cursor;
    m_store.BeginRead(&cursor);
    uint8_t* frame = nullptr;
    uint32_t length = 0;
    std::vector<std::pair<EntryHeader, Piece>> copied;
    while (m_store.NextRecord(&cursor, &frame, &length)) {
        EntryHeader h;
        std::memcpy(&h, frame + 16, sizeof h);
        if (h.entry == kNoIndex) {
            copied.emplace_back(h, Piece{frame + kFrameHeaderSize, length});
            if (h.more != 0) continue;  // the batch holds the rest
            uint32_t bytes = 0;
            for (const auto& record : copied) bytes += record.second.length;
            if (!discard && !Rebuild(copied, message)) return Take::kNoBuffer;  // read again next time
            m_store.CommitRead(&cursor);
            m_rdBytes.fetch_add(bytes);
            m_rdPckts.fetch_add(1);
            if (!discard) return Take::kMessage;
            if (dropped != nullptr) (*dropped)(copied.front().first.word2, copied.front().first.word3);
            copied.clear();
            continue;
        }
        m_store.CommitRead(&cursor);
        m_rdPckts.fetch_add(1);
        if (message->Bind(m_pool, h.entry)) return Take::kMessage;
    }
    return Take::kEmpty;
}

void cSMQRollingStore::Reset() {
    // Copied messages are dropped with the blocks; messages that keep their buffer give it back.
    if (m_store.IsStarted()) {
        CacheBlockCursor cursor;
        m_store.BeginRead(&cursor);
        uint8_t* frame = nullptr;
        uint32_t length = 0;
        while (m_store.NextRecord(&cursor, &frame, &length)) {
            EntryHeader h;
            std::memcpy(&h, frame + 16, sizeof h);
            PoolSlotHandle message;
            if (h.entry != kNoIndex && m_pool && message.Bind(m_pool, h.entry)) message.Release();
        }
    }
    m_store.Reset();
    m_currentBuffer = kNoIndex;
}

void cSMQRollingStore::DropPool() {
    Reset();
    m_pool.reset();
}

void cSMQRollingStore::ClearCounters() {
    for (auto* c : {&m_wrBytes, &m_peakBytes, &m_rdBytes, &m_wrPckts, &m_peakPckts, &m_rdPckts, &m_dupPush})
        c->store(0);
}

cSMQRollingStore::Counters cSMQRollingStore::Snapshot() const {
    return Counters{m_wrBytes.load(),   m_peakBytes.load(), m_rdBytes.load(),
                    m_wrPckts.load(),   m_peakPckts.load(), m_rdPckts.load(),
                    m_dupPush.load(),   m_store.ByteCount(), m_cutoff};
}

}  // namespace qzm::message
