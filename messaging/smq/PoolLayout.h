#pragma once
// The layouts of the host-wide shared-memory pool, as every process that maps it (the daemon
// and every client) reads and writes them. Nothing here holds a pointer: records name each
// other by 32-bit handles (bank in bits 24..31, position in bits 0..23) and 8-byte references.
#include <cstddef>
#include <cstdint>

namespace qz_smq_ns {

constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
constexpr uint32_t kPoolVersionTag = 0x2040100u;
constexpr uint16_t kFormatMinor = 0x0100;
constexpr uint16_t kFormatMajor = 0x0204;
constexpr uint32_t kBankHeaderSize = 256;
constexpr uint32_t kQueueEntrySize = 104;
constexpr uint32_t kStackEntrySize = 16;
constexpr uint32_t kBufferHeaderSize = 24;
constexpr uint32_t kBufferOverhead = 28;  // slot header and the end marker
constexpr uint32_t kBufferMarker = 0xDEADC0DEu;
constexpr uint32_t kAreaAlign = 64;
constexpr uint32_t kMaxQueuesPerBank = 255;
constexpr uint32_t kMaxBanks = 256;
constexpr uint32_t kMaxPositions = 1u << 24;
constexpr int32_t kSemaphoreMaximum = 1024;
constexpr uint16_t kSingleBankPool = 0xFFFF;  // bank-expansion word of a pool that never grows

// Buffer type words.
constexpr uint32_t kTypeFree = 0x80000u;
constexpr uint32_t kTypeRecordsBit = 1u;  // the buffer is cut into counted records

// Queue ids: low 16 bits bank << 8 | position, high 16 bits the generation.
constexpr uint32_t kAnyQueueId = 0xFFFF0000u;

// Queue states.
enum QueueState : int32_t {
    kQueueFree = 0,
    kQueueCreating = 2,  // claimed; new or re-initialising
    kQueueOpen = 3,
    kQueueClosing = 4,
    kQueueNamed = 5,    // named registration (global allocators and global queues)
    kQueuePrivate = 6,  // a process's own allocator (execution requests, callables)
    kQueueStalled = 7,
    kQueueHeld = 8,  // being disconnected: the reader holds off until 9
    kQueueDisconnected = 9,
};
bool IsKnownQueueState(int32_t state);

// The 64-bit list word: count in bits 0..17, change tag in bits 18..31, head handle in the
// high 32 bits.
constexpr uint32_t kListCountMask = 0x3FFFFu;
constexpr uint32_t kListTagUnit = 0x40000u;
inline uint32_t ListCount(uint64_t word) { return static_cast<uint32_t>(word) & kListCountMask; }
inline uint32_t ListTag(uint64_t word) { return static_cast<uint32_t>(word) >> 18; }
inline uint32_t ListHeadIndex(uint64_t word) { return static_cast<uint32_t>(word >> 32); }
inline uint64_t MakeListWord(uint32_t head, uint32_t low) { return (static_cast<uint64_t>(head) << 32) | low; }

inline uint32_t HandleBank(uint32_t handle) { return handle >> 24; }
inline uint32_t HandlePosition(uint32_t handle) { return handle & 0xFFFFFFu; }
inline uint32_t MakeHandle(uint32_t bank, uint32_t position) { return (bank << 24) | (position & 0xFFFFFFu); }

inline uint32_t QueueIdBank(uint32_t id) { return (id & 0xFFFFu) >> 8; }
inline uint32_t QueueIdPosition(uint32_t id) { return id & 0xFFu; }
inline uint32_t QueueIdGeneration(uint32_t id) { return id >> 16; }
inline uint32_t MakeQueueId(uint32_t bank, uint32_t position, uint32_t generation) {
    return (generation << 16) | ((bank & 0xFFu) << 8) | (position & 0xFFu);
}

// Head of a lock-free list. The first word is the wake threshold (1 in every list the pool
// lays out; a push that brings the count to it says so); the list word changes only by 64-bit
// compare-exchange.
struct ListHead {
    int32_t wakeThreshold;
    uint32_t reserved;
    uint64_t word;
};
static_assert(sizeof(ListHead) == 16 && offsetof(ListHead, word) == 8);

// 256-byte header at the start of every data bank. The word after a free list that threads
// may wait on is its waiter count: while it is not 0, a push onto the list signals the list's
// semaphore ("_FSE" / "_FBE").
struct BankHeader {
    uint32_t bankSize;          // 0
    uint32_t ready;             // 4: 1 once laid out
    uint16_t versionMinor;      // 8
    uint16_t versionMajor;      // 10
    int32_t attachCount;        // 12
    uint32_t stackEntryCount;   // 16: with and without a buffer
    uint32_t stackEntryOffset;  // 20
    ListHead freeEntries;       // 24: stack entries without a buffer
    int32_t freeEntryWaiters;   // 40
    uint32_t reserved44;
    uint32_t queueIndexOffset;  // 48
    uint16_t queueCount;        // 52
    uint16_t reserved54;
    uint32_t queueTableOffset;  // 56
    uint32_t queueEntrySize;    // 60
    uint16_t generation;        // 64: queue id generation counter, 1 at creation
    uint16_t reserved66;
    uint32_t reserved68;
    ListHead freeQueues;        // 72: chains through the queue index words
    uint32_t bufferCount;       // 88
    uint32_t bufferOffset;      // 92
    uint32_t bufferStride;      // 96
    uint32_t usableBufferSize;  // 100
    ListHead freeBuffers;       // 104: stack entries with a buffer
    int32_t freeBufferWaiters;  // 120
    uint32_t reserved124;
    // The pool word (128..135), changed by 64-bit compare-exchange.
    uint16_t maxBanks;     // 128
    uint16_t expansion;    // 130: 0 may grow, 1 growing/grown, 0xFFFF never
    uint16_t highestBank;  // 132 (kept in bank 0)
    uint8_t bankIndex;     // 134
    uint8_t unwritten[121];
};
static_assert(sizeof(BankHeader) == kBankHeaderSize);
static_assert(offsetof(BankHeader, ready) == 4 && offsetof(BankHeader, versionMinor) == 8 &&
              offsetof(BankHeader, versionMajor) == 10 && offsetof(BankHeader, attachCount) == 12);
static_assert(offsetof(BankHeader, stackEntryCount) == 16 && offsetof(BankHeader, stackEntryOffset) == 20);
static_assert(offsetof(BankHeader, freeEntries) == 24 && offsetof(BankHeader, freeEntryWaiters) == 40);
static_assert(offsetof(BankHeader, queueIndexOffset) == 48 && offsetof(BankHeader, queueCount) == 52);
static_assert(offsetof(BankHeader, queueTableOffset) == 56 && offsetof(BankHeader, queueEntrySize) == 60);
static_assert(offsetof(BankHeader, generation) == 64 && offsetof(BankHeader, freeQueues) == 72);
static_assert(offsetof(BankHeader, bufferCount) == 88 && offsetof(BankHeader, bufferOffset) == 92);
static_assert(offsetof(BankHeader, bufferStride) == 96 && offsetof(BankHeader, usableBufferSize) == 100);
static_assert(offsetof(BankHeader, freeBuffers) == 104 && offsetof(BankHeader, freeBufferWaiters) == 120);
static_assert(offsetof(BankHeader, maxBanks) == 128 && offsetof(BankHeader, expansion) == 130);
static_assert(offsetof(BankHeader, highestBank) == 132 && offsetof(BankHeader, bankIndex) == 134);

// Stack (index) entry: the link of whichever list it is on, its buffer, two further words
// (a data message's routing words; for a record, word2's low 16 bits hold its offset).
struct StackEntry {
    uint32_t next;
    uint32_t buffer;
    uint32_t word2;
    uint32_t word3;
};
static_assert(sizeof(StackEntry) == kStackEntrySize);
static_assert(offsetof(StackEntry, next) == 0, "a list link's address is its entry's");

// Slot header at the start of every buffer; the payload follows.
struct BufferHeader {
    uint32_t typeWord;
    uint32_t versionWord;
    int32_t refCount;
    uint32_t nextEntry;   // entry of the next buffer of a chained message
    uint32_t nextBuffer;  // that next buffer
    uint8_t hasNext;
    uint8_t wipeAtRelease;  // 21: kWipeAtRelease when the buffer carried a secret; 0 otherwise
    uint8_t reserved[2];
};
static_assert(sizeof(BufferHeader) == kBufferHeaderSize);
static_assert(offsetof(BufferHeader, wipeAtRelease) == 21);
// A buffer so marked is overwritten with zeros when its last holder gives it back.
constexpr uint8_t kWipeAtRelease = 1;
static_assert(offsetof(BufferHeader, refCount) == 8 && offsetof(BufferHeader, nextEntry) == 12 &&
              offsetof(BufferHeader, nextBuffer) == 16 && offsetof(BufferHeader, hasNext) == 20);

// Queue entry of the registry.
struct QueueEntry {
    ListHead incoming;  // 0: writers push here
    int32_t waiters;    // 16: readers waiting for the queue to change
    uint32_t reserved20;
    int32_t state;     // 24
    uint32_t limit;    // 28: most messages incoming + private may hold; 0xFFFFFFFF none
    ListHead privateList;  // 32: the reader's own list
    int32_t pushCount;     // 48
    int32_t highWater;     // 52
    uint32_t queueId;      // 56
    char name[20];         // 60
    int32_t creatorPid;    // 80
    char creatorName[20];  // 84
};
static_assert(sizeof(QueueEntry) == kQueueEntrySize);
static_assert(offsetof(QueueEntry, waiters) == 16 && offsetof(QueueEntry, state) == 24 &&
              offsetof(QueueEntry, limit) == 28 && offsetof(QueueEntry, privateList) == 32);
static_assert(offsetof(QueueEntry, pushCount) == 48 && offsetof(QueueEntry, highWater) == 52 &&
              offsetof(QueueEntry, queueId) == 56 && offsetof(QueueEntry, name) == 60);
static_assert(offsetof(QueueEntry, creatorPid) == 80 && offsetof(QueueEntry, creatorName) == 84);

// Records: a buffer whose type word has bit 0 set is cut into elements of one size; element k
// begins at buffer + 16 + offset (its 8-byte header, count first) and its payload at
// buffer + 24 + offset. Element 0's header takes the chain words of the slot header, which a
// record buffer never uses.
constexpr uint32_t kElementHeaderOffset = 16;
struct ElementHeader {
    int32_t refCount;
    uint32_t reserved;
};
static_assert(sizeof(ElementHeader) == 8);

// 8-byte shared-memory reference to a record: pin count, the record's offset in its buffer,
// the buffer's handle (kNoIndex: empty).
struct RecordRef {
    uint16_t pinCount;
    uint16_t offset;
    uint32_t buffer;
};
static_assert(sizeof(RecordRef) == 8 && offsetof(RecordRef, offset) == 2 && offsetof(RecordRef, buffer) == 4);

// The type word of a fixed-size record: payload size × 65536 + 1.
constexpr uint32_t RecordTypeWord(uint32_t payload) { return payload * 65536u + 1u; }
// The 64-bit type naming an allocator: version word high, type word low.
constexpr uint64_t RecordType64(uint32_t typeWord, uint32_t versionWord) {
    return (static_cast<uint64_t>(versionWord) << 32) | typeWord;
}
constexpr uint32_t ElementSize(uint32_t payload) { return 8 + ((payload + 7) / 8) * 8; }

// Execution request: the callable's two generation words when the request was made and a
// reference to its callable item (the request holds one count of the item). The item is named
// by a full 8-byte record reference (pin count, offset, buffer handle), not by a bare 32-bit
// id with 4 reserved bytes: this one layout is what client and daemon both read.
constexpr uint32_t kExecRequestType = 0x100001u;
constexpr uint32_t kExecRequestVersion = 0x801u;
struct ExecutionRequestRecord {
    uint32_t generation;  // the item's first generation word
    uint32_t armedWord;   // the item's second generation word
    RecordRef callable;
};
static_assert(sizeof(ExecutionRequestRecord) == 16 && RecordTypeWord(sizeof(ExecutionRequestRecord)) == kExecRequestType);
static_assert(offsetof(ExecutionRequestRecord, armedWord) == 4 && offsetof(ExecutionRequestRecord, callable) == 8);

// Callable item. The callable object itself stays in the memory of the process that made the
// item; the 32 bytes that held it carry that process's handle of it and its process id.
constexpr uint32_t kCallableType = 0x300001u;
constexpr uint32_t kCallableVersion = 0x804u;
struct CallableRecord {
    uint32_t localHandle;  // the owning process's handle of the callable object
    int32_t ownerPid;
    uint8_t reserved8[24];
    uint16_t busy;    // 32: executions in progress
    uint16_t queued;  // 34: 1 while a request for it waits in a queue
    uint32_t reserved36;
    uint32_t generation;  // 40: advanced on every cancel and re-arm
    uint32_t armedWord;   // 44: low 16 bits 1 while scheduled
};
static_assert(sizeof(CallableRecord) == 48 && RecordTypeWord(sizeof(CallableRecord)) == kCallableType);
static_assert(offsetof(CallableRecord, busy) == 32 && offsetof(CallableRecord, queued) == 34 &&
              offsetof(CallableRecord, generation) == 40 && offsetof(CallableRecord, armedWord) == 44);

// Where the areas of one bank lie, computed from the five bank parameters.
struct BankGeometry {
    uint32_t stride = 0;        // u
    uint32_t usable = 0;        // usable buffer size
    uint32_t queueCount = 0;    // Q
    uint32_t queueTable = 0;    // v
    uint32_t queueIndex = 0;    // w
    uint32_t stackArea = 0;     // o
    uint32_t stackEntries = 0;  // o / 16
    uint32_t buffers = 0;       // m
    uint32_t queueIndexOffset = 0;
    uint32_t queueTableOffset = 0;
    uint32_t stackOffset = 0;
    uint32_t bufferOffset = 0;
    uint32_t bankSize = 0;
};

// False when the parameters are out of range (more than 255 queues, sizes that do not fit
// 32 bits or 24-bit positions).
bool ComputeBankGeometry(uint32_t queues, uint32_t extraEntries, uint32_t buffers, uint32_t bufferSize,
                         bool exactSize, BankGeometry* out);

// Result codes of the pool and queue operations.
enum SMQResult : int {
    kSmqOk = 0,
    kSmqThreshold = 1,
    kSmqPushWithWaiter = 2,
    kSmqNotReady = 3,
    kSmqFull = 4,
    kSmqDisconnected = 5,
    kSmqPoolMismatch = 6,
    kSmqInvalidEntry = 7,
    kSmqTimedOut = 8,
    kSmqSignalled = 9,
    kSmqVersionMismatch = 20,
    kSmqInterfaceFailed = 21,
    kSmqAlreadyInitialized = 22,
    kSmqBankCountRange = 23,
    kSmqBufferCount = 24,
    kSmqReadyTimeout = 25,
    kSmqQueueSizeMismatch = 26,
    kSmqFormatMismatch = 27,
    kSmqEntryEventFailed = 28,
    kSmqBufferEventFailed = 29,
    kSmqMapFailed = 30,
    kSmqNoSuchRegion = 31,
    kSmqNotInitialized = 32,
    kSmqExpansionLimit = 33,
    kSmqReadyEventFailed = 34,
    kSmqSaveBankFailed = 35,
    kSmqExpansionNotAllowed = 36,
};
// The text of a result code; "" for codes without one.
const char* SMQResultText(int code);

}  // namespace qz_smq_ns
