#include "messaging/ipc/DaemonRecords.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "messaging/smq/PoolSlotHandle.h"
#include "messaging/smq/SlotHandOver.h"

namespace qzm::daemon {

using namespace qz_smq_ns;

namespace {

std::atomic_ref<uint64_t> Word(RecordRef& ref) { return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(&ref)); }

uint64_t Pack(const RecordRef& ref) {
    uint64_t w;
    std::memcpy(&w, &ref, sizeof w);
    return w;
}

constexpr RecordRef kEmpty{0, 0, kNoIndex};

// The pin count belongs to the readers following the reference, not to the reference: a
// writer swaps offset and buffer and leaves the pins as they are, so that a publisher pinned
// on the word keeps its pin across the change. A word of all ones is a record never written
// since it was cut (nobody follows it yet): its pins start at zero.
RecordRef Exchange(RecordRef& ref, const RecordRef& value) {
    auto word = Word(ref);
    uint64_t old = word.load();
    for (;;) {
        RecordRef next;
        std::memcpy(&next, &old, sizeof next);
        if (old == ~uint64_t{0}) next.pinCount = 0;
        next.offset = value.offset;
        next.buffer = value.buffer;
        if (word.compare_exchange_weak(old, Pack(next))) break;
    }
    RecordRef out;
    std::memcpy(&out, &old, sizeof out);
    return out;
}

// How long a withdrawal waits for the publishers pinned on a reference. A pin spans a few
// instructions of a running publisher; only a publisher that died while pinned holds it longer.
constexpr auto kPinWait = std::chrono::seconds(2);

}  // namespace

void RecordRefs::Clear(RecordRef* ref) { Exchange(*ref, kEmpty); }

bool RecordRefs::Same(const RecordRef& a, const RecordRef& b) {
    const RecordRef x = detail::LoadRef(a), y = detail::LoadRef(b);
    return x.buffer != kNoIndex && x.buffer == y.buffer && x.offset == y.offset;
}

uint8_t* RecordRefs::Body(const PoolSlotHandle& handle, const RecordKind& kind) {
    if (!handle.IsValid() || !handle.HoldsRecord()) return nullptr;
    const BufferHeader* header = handle.Header();
    if (header->typeWord != kind.typeWord || header->versionWord != kind.versionWord) return nullptr;
    if (handle.Pool()->ResolveElement(handle.Buffer(), handle.Entry()->word2 & 0xFFFFu,
                                      ElementSize(kind.typeWord >> 16)) == nullptr)
        return nullptr;
    return handle.Payload();
}

uint8_t* RecordRefs::Follow(RecordRef& ref, const RecordKind& kind, RecordRef* held) const {
    std::atomic_ref<uint16_t> pin(ref.pinCount);
    pin.fetch_add(1);
    const uint32_t buffer = std::atomic_ref<uint32_t>(ref.buffer).load();
    const uint16_t offset = std::atomic_ref<uint16_t>(ref.offset).load();
    uint8_t* body = nullptr;
    if (buffer != kNoIndex) {
        const RecordRef current{0, offset, buffer};
        body = Open(current, kind);
        if (body != nullptr && !Copy(current, held)) body = nullptr;
    }
    pin.fetch_sub(1);
    return body;
}

bool RecordRefs::Copy(const RecordRef& source, RecordRef* target) const {
    const RecordRef r = detail::LoadRef(source);
    uint8_t* buffer = m_pool->ResolvePoolItemIndex(r.buffer);
    if (buffer != nullptr) SlotTaken(buffer);
    if (buffer == nullptr || (reinterpret_cast<BufferHeader*>(buffer)->typeWord & kTypeRecordsBit) == 0) return false;
    ElementHeader* element = m_pool->ResolveElement(buffer, r.offset);
    if (element == nullptr) return false;
    std::atomic_ref<int32_t>(element->refCount).fetch_add(1);
    Exchange(*target, RecordRef{0, r.offset, r.buffer});
    return true;
}

bool RecordRefs::FromHandle(const PoolSlotHandle& handle, RecordRef* target) const {
    if (!handle.IsValid() || !handle.HoldsRecord()) return false;
    return Copy(RecordRef{0, static_cast<uint16_t>(handle.Entry()->word2 & 0xFFFFu), handle.Entry()->buffer}, target);
}

void RecordRefs::Move(RecordRef* source, RecordRef* target) {
    Exchange(*target, Exchange(*source, kEmpty));
}

int32_t RecordRefs::Count(const RecordRef& ref) const {
    const RecordRef r = detail::LoadRef(ref);
    uint8_t* buffer = m_pool->ResolvePoolItemIndex(r.buffer);
    ElementHeader* element = buffer != nullptr ? m_pool->ResolveElement(buffer, r.offset) : nullptr;
    return element != nullptr ? std::atomic_ref<int32_t>(element->refCount).load() : -1;
}

void RecordRefs::Withdraw(RecordRef* ref) const {
    RecordRef held{0, ref->offset, std::atomic_ref<uint32_t>(ref->buffer).exchange(kNoIndex)};
    if (held.buffer == kNoIndex) return;
    // A publisher raises the pin count while it follows the reference. It may be off its CPU
    // in that window for a long while on a busy host: the wait is bounded by time, not by a
    // count of yields that return at once when this CPU has nothing else to run.
    std::atomic_ref<uint16_t> pin(ref->pinCount);
    const auto end = std::chrono::steady_clock::now() + kPinWait;
    for (int spin = 0; pin.load() != 0 && std::chrono::steady_clock::now() < end; ++spin) {
        if (spin < 1000) std::this_thread::yield();
        else std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    m_pool->ReleaseRecordRef(&held);
}

void RecordRefs::Release(RecordRef* ref) const {
    if (IsEmpty(*ref)) return;
    m_pool->ReleaseRecordRef(ref);
    Clear(ref);
}

bool RecordRefs::TakeMessage(RecordRef* ref, PoolSlotHandle* message) const {
    const RecordRef r = Exchange(*ref, kEmpty);
    if (r.buffer == kNoIndex) return false;
    MMSharedPoolPtr pool(m_pool);
    if (!message->Bind(pool, r.buffer)) return false;
    if (message->HoldsRecord()) {
        // Not a data message: give it back as it came.
        message->Release();
        return false;
    }
    return true;
}

void RecordRefs::ReleaseHeld(uint32_t typeWord, uint32_t versionWord, uint8_t* body) const {
    const RecordKind kind{typeWord, versionWord};
    if (kind == kStartListenKind) {
        Release(&reinterpret_cast<StartListenRequest*>(body)->destination);
    } else if (kind == kStopListenKind) {
        Release(&reinterpret_cast<StopListenRequest*>(body)->destination);
    } else if (kind == kCrossConnectKind) {
        Release(&reinterpret_cast<CrossConnectSubject*>(body)->firstBlock);
    } else if (kind == kDestinationBlockKind) {
        auto* block = reinterpret_cast<SubjectDestinationBlock*>(body);
        for (RecordRef& d : block->destinations) Release(&d);
        Release(&block->next);
    } else if (kind == kPublisherResolverKind) {
        Release(&reinterpret_cast<PublisherResolver*>(body)->crossConnect);
    } else if (kind == kResolveRequestKind) {
        Release(&reinterpret_cast<ResolveRequest*>(body)->resolver);
    } else if (kind == kForwardRequestKind || kind == kPGMForwardRequestKind) {
        auto* forward = reinterpret_cast<ForwardRequest*>(body);  // both kinds: two references
        RecordRef* message = kind == kForwardRequestKind ? &forward->message : &forward->resolver;
        RecordRef* resolver = kind == kForwardRequestKind ? &forward->resolver : &forward->message;
        PoolSlotHandle data;
        if (TakeMessage(message, &data)) data.Release();
        Release(resolver);
    } else if (kind == kPGMResolverKind) {
        Release(&reinterpret_cast<PGMResolver*>(body)->streamState);
    } else if (kind == kPGMStoreRequestKind) {
        auto* store = reinterpret_cast<PGMOutboundStreamStoreReq*>(body);
        PoolSlotHandle data;
        if (TakeMessage(&store->message, &data)) data.Release();
        Release(&store->streamState);
    } else if (kind == kSendPGMDataKind) {
        PoolSlotHandle data;
        if (TakeMessage(&reinterpret_cast<SendPGMDataReq*>(body)->message, &data)) data.Release();
    } else if (kind == kPGMResolveRequestKind) {
        Release(&reinterpret_cast<PGMStreamResolveRequest*>(body)->resolver);
    } else if (kind == kStatsRegistrationKind) {
        Release(&reinterpret_cast<StatsRegistration*>(body)->block);
    } else if (typeWord == kExecRequestType && versionWord == kExecRequestVersion) {
        Withdraw(&reinterpret_cast<ExecutionRequestRecord*>(body)->callable);
    }
}

}  // namespace qzm::daemon
