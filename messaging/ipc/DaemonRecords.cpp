#include "messaging/ipc/DaemonRecords.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "messaging/smq/PoolSlotHandle.h"

namespace qzm::daemon {

using namespace qz_smq_ns;

namespace {

std::atomic_ref<uint64_t> Word(RecordRef& ref) { return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(&ref)); }

RecordRef Load(const RecordRef& ref) {
    const uint64_t w = std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(const_cast<RecordRef*>(&ref))).load();
    RecordRef out;
    std::memcpy(&out, &w, sizeof out);
    return out;
}

uint64_t Pack(const RecordRef& ref) {
    uint64_t w;
    std::memcpy(&w, &ref, sizeof w);
    return w;
}

constexpr RecordRef kEmpty{0, 0, kNoIndex};

}  // namespace

bool RecordRefs::IsEmpty(const RecordRef& ref) { return Load(ref).buffer == kNoIndex; }

void RecordRefs::Clear(RecordRef* ref) { Word(*ref).store(Pack(kEmpty)); }

bool RecordRefs::Same(const RecordRef& a, const RecordRef& b) {
    const RecordRef x = Load(a), y = Load(b);
    return x.buffer != kNoIndex && x.buffer == y.buffer && x.offset == y.offset;
}

uint8_t* RecordRefs::Open(const RecordRef& ref, const RecordKind& kind) const {
    const RecordRef r = Load(ref);
    uint8_t* buffer = m_pool->ResolvePoolItemIndex(r.buffer);
    if (buffer == nullptr) return nullptr;
    const auto* header = reinterpret_cast<const BufferHeader*>(buffer);
    if (header->typeWord != kind.typeWord || header->versionWord != kind.versionWord) return nullptr;
    if (m_pool->ResolveElement(buffer, r.offset, ElementSize(kind.typeWord >> 16)) == nullptr) return nullptr;
    return buffer + kBufferHeaderSize + r.offset;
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

bool RecordRefs::Copy(const RecordRef& source, RecordRef* target) const {
    const RecordRef r = Load(source);
    uint8_t* buffer = m_pool->ResolvePoolItemIndex(r.buffer);
    if (buffer == nullptr || (reinterpret_cast<BufferHeader*>(buffer)->typeWord & kTypeRecordsBit) == 0) return false;
    ElementHeader* element = m_pool->ResolveElement(buffer, r.offset);
    if (element == nullptr) return false;
    std::atomic_ref<int32_t>(element->refCount).fetch_add(1);
    Word(*target).store(Pack(RecordRef{0, r.offset, r.buffer}));
    return true;
}

bool RecordRefs::FromHandle(const PoolSlotHandle& handle, RecordRef* target) const {
    if (!handle.IsValid() || !handle.HoldsRecord()) return false;
    return Copy(RecordRef{0, static_cast<uint16_t>(handle.Entry()->word2 & 0xFFFFu), handle.Entry()->buffer}, target);
}

void RecordRefs::Move(RecordRef* source, RecordRef* target) {
    const uint64_t w = Word(*source).exchange(Pack(kEmpty));
    Word(*target).store(w);
}

int32_t RecordRefs::Count(const RecordRef& ref) const {
    const RecordRef r = Load(ref);
    uint8_t* buffer = m_pool->ResolvePoolItemIndex(r.buffer);
    ElementHeader* element = buffer != nullptr ? m_pool->ResolveElement(buffer, r.offset) : nullptr;
    return element != nullptr ? std::atomic_ref<int32_t>(element->refCount).load() : -1;
}

void RecordRefs::Withdraw(RecordRef* ref) const {
    RecordRef held{0, ref->offset, std::atomic_ref<uint32_t>(ref->buffer).exchange(kNoIndex)};
    if (held.buffer == kNoIndex) return;
    // A publisher raises the pin count while it follows the reference.
    for (int spin = 0; spin < 10000 && std::atomic_ref<uint16_t>(ref->pinCount).load() != 0; ++spin)
        std::this_thread::yield();
    m_pool->ReleaseRecordRef(&held);
}

void RecordRefs::Release(RecordRef* ref) const {
    if (IsEmpty(*ref)) return;
    m_pool->ReleaseRecordRef(ref);
    Clear(ref);
}

bool RecordRefs::TakeMessage(RecordRef* ref, PoolSlotHandle* message) const {
    const uint64_t w = Word(*ref).exchange(Pack(kEmpty));
    RecordRef r;
    std::memcpy(&r, &w, sizeof r);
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
    } else if (kind == kPGMResolveRequestKind) {
        Release(&reinterpret_cast<PGMStreamResolveRequest*>(body)->resolver);
    } else if (kind == kStatsRegistrationKind) {
        Release(&reinterpret_cast<StatsRegistration*>(body)->block);
    } else if (typeWord == kExecRequestType && versionWord == kExecRequestVersion) {
        Release(&reinterpret_cast<ExecutionRequestRecord*>(body)->callable);
    }
}

}  // namespace qzm::daemon
