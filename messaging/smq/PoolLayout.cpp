#include "messaging/smq/PoolLayout.h"

namespace qz_smq_ns {

namespace {
uint64_t Pad(uint64_t n) { return (n + kAreaAlign - 1) / kAreaAlign * kAreaAlign; }
}  // namespace

bool IsKnownQueueState(int32_t state) { return state == 0 || (state >= 2 && state <= 9); }

bool ComputeBankGeometry(uint32_t queues, uint32_t extraEntries, uint32_t buffers, uint32_t bufferSize,
                         bool exactSize, BankGeometry* out) {
    if (queues > kMaxQueuesPerBank || bufferSize == 0) return false;
    const uint64_t entries = static_cast<uint64_t>(extraEntries) + buffers;
    if (entries >= kMaxPositions) return false;
    const uint64_t stride = Pad(static_cast<uint64_t>(bufferSize) + kBufferOverhead);
    const uint64_t v = Pad(static_cast<uint64_t>(queues) * kQueueEntrySize);
    const uint64_t w = Pad((v / kQueueEntrySize) * 4);
    const uint64_t o = Pad(entries * kStackEntrySize);
    const uint64_t size = kBankHeaderSize + w + v + o + static_cast<uint64_t>(buffers) * stride;
    if (size > 0xFFFFFFFFull) return false;
    BankGeometry g;
    g.stride = static_cast<uint32_t>(stride);
    g.usable = exactSize ? bufferSize : g.stride - kBufferOverhead;
    g.queueTable = static_cast<uint32_t>(v);
    g.queueCount = static_cast<uint32_t>(v / kQueueEntrySize);
    g.queueIndex = static_cast<uint32_t>(w);
    g.stackArea = static_cast<uint32_t>(o);
    g.stackEntries = static_cast<uint32_t>(o / kStackEntrySize);
    g.buffers = buffers;
    g.queueIndexOffset = kBankHeaderSize;
    g.queueTableOffset = kBankHeaderSize + g.queueIndex;
    g.stackOffset = g.queueTableOffset + g.queueTable;
    g.bufferOffset = g.stackOffset + g.stackArea;
    g.bankSize = static_cast<uint32_t>(size);
    *out = g;
    return true;
}

const char* SMQResultText(int code) {
    switch (code) {
        case 0: return "No error";
        case 1: return "Signalling threshold met";
        case 2: return "Push succeeded with waiter present";
        case 3: return "Queue not ready";
        case 4: return "Queue full";
        case 5: return "Queue disconnected";
        case 6: return "Pool mismatch";
        case 7: return "Invalid entry";
        case 8: return "Timed out";
        case 9: return "Singalled";
        case 20: return "Mismatch between library and header version ID";
        case 21: return "Initialization of memory interface failed";
        case 22: return "Pool is already initialized";
        case 23: return "Data bank count outside valid range";
        case 24: return "Buffer count must be greater than stack entry count";
        case 25: return "Timeout while waiting for memory to complete initialization";
        case 26: return "Existing memory pool has a different queue size";
        case 27: return "Pool's format doesn't match the library version";
        case 28: return "Failed to initialize stack entry event";
        case 29: return "Failed to initialize free buffers event";
        case 30: return "Failed to map-in memory for the pool";
        case 31: return "Memory region does not exist";
        case 32: return "Pool is not initialized";
        case 33: return "Data banks expansion limit reached";
        case 34: return "Failed to initialize pool ready event";
        case 35: return "Failed to save last used bank index";
        case 36: return "Data banks expansion is not allowed";
        default: return "";
    }
}

}  // namespace qz_smq_ns
