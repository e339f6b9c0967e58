#pragma once
#include <atomic>
// Records that the messaging daemon and the client processes exchange through the IPC pool.
// Each struct is the body of one fixed-size record kind (the part after its 8-byte element
// header); references are 8-byte record references of the pool, never pointers.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "messaging/message/Subject.h"
#include "messaging/smq/MMSharedPool.h"
#include "messaging/smq/PoolLayout.h"
#include "messaging/smq/PoolSlotHandle.h"
#include "messaging/smq/SlotHandOver.h"

namespace qzm::daemon {

using qz_smq_ns::RecordRef;

constexpr uint32_t kNoQueue = qz_smq_ns::kAnyQueueId;  // 0xFFFF0000: no queue / any queue

// The type and version words of one record kind.
struct RecordKind {
    uint32_t typeWord;
    uint32_t versionWord;
};
constexpr bool operator==(const RecordKind& a, const RecordKind& b) {
    return a.typeWord == b.typeWord && a.versionWord == b.versionWord;
}

// A subject as records carry it: 128 bytes of text, address and port words, kind, service.
using SubjectBytes = uint8_t[sizeof(qzm::message::cSubject)];

// Listener destination: which queue of which process receives a subscription's messages.
struct ListenerDestination {
    uint32_t queueWord;  // queue identity word; kNoQueue = none
    uint32_t reserved4;
    int64_t callbackId;  // 0 = withdrawn
    int32_t pid;
    uint32_t droppedMark;
};
static_assert(sizeof(ListenerDestination) == 24 && offsetof(ListenerDestination, callbackId) == 8 &&
              offsetof(ListenerDestination, pid) == 16 && offsetof(ListenerDestination, droppedMark) == 20);
constexpr RecordKind kListenerDestinationKind{0x180001, 1283};

// Subscribe request; the answer is the same record with kind 2 pushed onto the response queue.
struct StartListenRequest {
    RecordRef destination;
    uint32_t responseQueue;  // kNoQueue: no answer wanted
    uint32_t kind;           // a ListenKind
    SubjectBytes subject;
    int32_t pid;
    uint32_t passThrough1;
    uint32_t passThrough2;
    uint8_t requestFlag;
    uint8_t notFinal;
    uint8_t reserved[6];
};
static_assert(sizeof(StartListenRequest) == 216 && offsetof(StartListenRequest, responseQueue) == 8 &&
              offsetof(StartListenRequest, kind) == 12 && offsetof(StartListenRequest, subject) == 16 &&
              offsetof(StartListenRequest, pid) == 196 && offsetof(StartListenRequest, passThrough1) == 200 &&
              offsetof(StartListenRequest, passThrough2) == 204 && offsetof(StartListenRequest, requestFlag) == 208 &&
              offsetof(StartListenRequest, notFinal) == 209);
constexpr RecordKind kStartListenKind{0xD80001, 1541};
// The kind word of a StartListen request and of its answer: the subscription's result.
enum ListenKind : uint32_t {
    kListenRefused = 0,    // an answer: the daemon did not subscribe the destination
    kListenSucceeded = 2,  // an answer: subscribed
    kListenAnswer = 3,     // a request that waits for the answer on its response queue
    kListenNoAnswer = 4,   // a request without an answer
};

struct StopListenRequest {
    RecordRef destination;
    uint32_t responseQueue;
    uint32_t kind;  // kStopListenRequest
    SubjectBytes subject;
    int32_t pid;
    uint8_t requestFlag;
    uint8_t finalStop;
    uint8_t reserved[6];
};
static_assert(sizeof(StopListenRequest) == 208 && offsetof(StopListenRequest, subject) == 16 &&
              offsetof(StopListenRequest, pid) == 196 && offsetof(StopListenRequest, requestFlag) == 200 &&
              offsetof(StopListenRequest, finalStop) == 201);
constexpr RecordKind kStopListenKind{0xD00001, 1542};
constexpr uint32_t kStopListenRequest = 2;  // the kind word of every StopListen request

// Per subject, written by the subscription manager.
struct CrossConnectSubject {
    uint32_t hasDestinations;
    uint32_t reserved4;
    RecordRef firstBlock;
};
static_assert(sizeof(CrossConnectSubject) == 16 && offsetof(CrossConnectSubject, firstBlock) == 8);
constexpr RecordKind kCrossConnectKind{0x100001, 1281};

constexpr size_t kDestinationsPerBlock = 16;
struct SubjectDestinationBlock {
    RecordRef destinations[kDestinationsPerBlock];
    RecordRef next;
};
static_assert(sizeof(SubjectDestinationBlock) == 136 && offsetof(SubjectDestinationBlock, next) == 128);
constexpr RecordKind kDestinationBlockKind{0x880001, 1285};

struct PublisherResolver {
    uint32_t unresolvedCount;
    uint32_t reserved4;
    RecordRef crossConnect;
};
static_assert(sizeof(PublisherResolver) == 16 && offsetof(PublisherResolver, crossConnect) == 8);
constexpr RecordKind kPublisherResolverKind{0x100001, 1537};

struct ResolveRequest {
    RecordRef resolver;
    SubjectBytes subject;
    uint32_t reserved;
};
static_assert(sizeof(ResolveRequest) == 192 && offsetof(ResolveRequest, subject) == 8);
constexpr RecordKind kResolveRequestKind{0xC00001, 1538};

// The data-message reference of a forward request holds the message's stack entry: its
// buffer word is the entry's index (the message handle moved into the request).
struct ForwardRequest {
    RecordRef resolver;
    RecordRef message;
};
static_assert(sizeof(ForwardRequest) == 16 && offsetof(ForwardRequest, message) == 8);
constexpr RecordKind kForwardRequestKind{0x100001, 1539};

// Multicast side.
struct PGMResolver {
    uint32_t pendingCount;
    uint8_t gsi[6];
    uint16_t sourcePort;
    uint16_t destinationPort;
    uint16_t reserved14;
    uint32_t repairQueue;
    uint32_t groupAddress;
    uint32_t interfaceAddress;
    uint32_t reserved28;
    RecordRef streamState;
    uint8_t resolved;
    uint8_t resolutionFailed;
    uint8_t daemonSends;  // set by a daemon with a site key: every packet goes through it (it tags them)
    uint8_t unrecoverable;
    uint32_t reserved44;
};
static_assert(sizeof(PGMResolver) == 48 && offsetof(PGMResolver, repairQueue) == 16 &&
              offsetof(PGMResolver, groupAddress) == 20 && offsetof(PGMResolver, streamState) == 32 &&
              offsetof(PGMResolver, resolved) == 40 && offsetof(PGMResolver, resolutionFailed) == 41 && offsetof(PGMResolver, daemonSends) == 42 &&
              offsetof(PGMResolver, unrecoverable) == 43);
constexpr RecordKind kPGMResolverKind{0x300001, 0x703};

struct PGMStreamResolveRequest {
    RecordRef resolver;
    SubjectBytes subject;
    uint32_t option;
};
static_assert(sizeof(PGMStreamResolveRequest) == 192 && offsetof(PGMStreamResolveRequest, option) == 188);
constexpr RecordKind kPGMResolveRequestKind{0xC00001, 0x704};

struct PGMForwardRequest {
    RecordRef message;
    RecordRef resolver;
};
static_assert(sizeof(PGMForwardRequest) == 16);
constexpr RecordKind kPGMForwardRequestKind{0x100001, 0x705};

// The sequence numbers of one outbound multicast stream, shared by the publisher (which takes
// a number per packet) and the daemon (which moves the trailing edge as its repair store
// forgets packets).
struct PGMOutboundStreamState {
    int32_t pid;
    uint32_t one;
    uint32_t reserved8[2];
    uint32_t nextSequence;
    uint32_t trailingEdge;
};
static_assert(sizeof(PGMOutboundStreamState) == 24 && offsetof(PGMOutboundStreamState, nextSequence) == 16 &&
              offsetof(PGMOutboundStreamState, trailingEdge) == 20);
constexpr RecordKind kPGMStreamStateKind{0x180001, 0x701};

// A sent message handed to the stream's repair store: its buffer chain and the stream (a
// 24-byte record with its element header).
struct PGMOutboundStreamStoreReq {
    RecordRef message;
    RecordRef streamState;
};
static_assert(sizeof(PGMOutboundStreamStoreReq) == 16 && offsetof(PGMOutboundStreamStoreReq, streamState) == 8);
constexpr RecordKind kPGMStoreRequestKind{0x100001, 1794};

// A message handed to an offload thread of the publishing process, with its publisher.
struct SendPGMDataReq {
    RecordRef message;
    uint32_t publisher;  // meaningful only inside the process that queued it
    uint32_t reserved12;
};
static_assert(sizeof(SendPGMDataReq) == 16 && offsetof(SendPGMDataReq, publisher) == 8);
constexpr RecordKind kSendPGMDataKind{0x100001, 0x709};
// Ends an offload thread.
constexpr RecordKind kOffloadStopKind{0x10001, 0x70A};

// A record's payload size is the high half of its type word.
static_assert(sizeof(PGMResolver) == kPGMResolverKind.typeWord >> 16 &&
              sizeof(PGMStreamResolveRequest) == kPGMResolveRequestKind.typeWord >> 16 &&
              sizeof(PGMForwardRequest) == kPGMForwardRequestKind.typeWord >> 16 &&
              sizeof(PGMOutboundStreamState) == kPGMStreamStateKind.typeWord >> 16 &&
              sizeof(PGMOutboundStreamStoreReq) == kPGMStoreRequestKind.typeWord >> 16 &&
              sizeof(SendPGMDataReq) == kSendPGMDataKind.typeWord >> 16);

// A statistics block registration pushed onto "StatsQueue".
struct StatsRegistration {
    uint16_t one;
    uint16_t reserved2;
    int32_t pid;
    uint16_t statsType;
    uint16_t service;
    uint32_t reserved12;
    RecordRef block;
};
static_assert(sizeof(StatsRegistration) == 24 && offsetof(StatsRegistration, pid) == 4 &&
              offsetof(StatsRegistration, statsType) == 8 && offsetof(StatsRegistration, service) == 10 &&
              offsetof(StatsRegistration, block) == 16);
constexpr RecordKind kStatsRegistrationKind{0x180001, 0xA00};
constexpr RecordKind kStatsBlockKind{0x1000001, 0xA06};

// Operations on record references of one pool: every count taken or given back atomically,
// every reference read back checked against the pool before it is followed.
class RecordRefs {
public:
    explicit RecordRefs(qz_smq_ns::MMSharedPool* pool) : m_pool(pool) {}

    // The body of the record the reference names, when it is a record of that kind; else null.
    uint8_t* Open(const RecordRef& ref, const RecordKind& kind) const;
    template <class T>
    T* Open(const RecordRef& ref, const RecordKind& kind) const {
        return reinterpret_cast<T*>(Open(ref, kind));
    }
    // The body of the record a handle holds when it is of that kind; else null.
    static uint8_t* Body(const qz_smq_ns::PoolSlotHandle& handle, const RecordKind& kind);
    // Follows a reference that its owner may withdraw at any time: its pin count is raised while
    // its slot word is read again and the record's count taken, so that a withdrawing owner
    // waits for the follower. The body of the record when it is of that kind, with *held a new
    // reference to it (one more count, the caller's to give back); null when the reference is
    // empty, was withdrawn meanwhile or names no record of the kind.
    uint8_t* Follow(RecordRef& ref, const RecordKind& kind, RecordRef* held) const;
    // Writes a new reference to the record that source names (one more count on it).
    bool Copy(const RecordRef& source, RecordRef* target) const;
    // A new reference to the record a handle holds (one more count on it).
    bool FromHandle(const qz_smq_ns::PoolSlotHandle& handle, RecordRef* target) const;
    // Moves a reference (the count goes with it); the source becomes empty.
    static void Move(RecordRef* source, RecordRef* target);
    // Gives the reference's count back and empties it.
    void Release(RecordRef* ref) const;
    // Takes the data message a message reference holds into a handle; false when it names none.
    bool TakeMessage(RecordRef* ref, qz_smq_ns::PoolSlotHandle* message) const;
    // The record's reference count (-1 when the reference names no record).
    int32_t Count(const RecordRef& ref) const;
    // Withdraws a reference that other processes may be following: empties it, waits (briefly)
    // until no reader follows it, then gives its count back.
    void Withdraw(RecordRef* ref) const;
    static bool IsEmpty(const RecordRef& ref) {
        return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(ref.buffer)).load() == qz_smq_ns::kNoIndex;
    }
    static void Clear(RecordRef* ref);
    // Both name the same record.
    static bool Same(const RecordRef& a, const RecordRef& b);

    // Gives back what a record of the kind holds, when its last count goes.
    void ReleaseHeld(uint32_t typeWord, uint32_t versionWord, uint8_t* body) const;

private:
    qz_smq_ns::MMSharedPool* m_pool;
};

namespace detail {
// A reference's word read whole: offset and buffer of one and the same record.
inline RecordRef LoadRef(const RecordRef& ref) {
    const uint64_t w = std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(const_cast<RecordRef*>(&ref))).load();
    RecordRef out;
    std::memcpy(&out, &w, sizeof out);
    return out;
}
}  // namespace detail

inline uint8_t* RecordRefs::Open(const RecordRef& ref, const RecordKind& kind) const {
    const RecordRef r = detail::LoadRef(ref);
    uint8_t* buffer = m_pool->ResolvePoolItemIndex(r.buffer);
    if (buffer == nullptr) return nullptr;
    // A reference hands its buffer over: whoever filled the buffer last (perhaps in another
    // process, after this one freed it) did so before the reference named it.
    qz_smq_ns::SlotTaken(buffer);
    const auto* header = reinterpret_cast<const qz_smq_ns::BufferHeader*>(buffer);
    if (header->typeWord != kind.typeWord || header->versionWord != kind.versionWord) return nullptr;
    if (m_pool->ResolveElement(buffer, r.offset, qz_smq_ns::ElementSize(kind.typeWord >> 16)) == nullptr) return nullptr;
    return buffer + qz_smq_ns::kBufferHeaderSize + r.offset;
}

}  // namespace qzm::daemon

// The daemon's own code names these records unqualified.
namespace qzmd {
using namespace qzm::daemon;
}  // namespace qzmd
