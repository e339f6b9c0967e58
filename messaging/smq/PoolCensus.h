#pragma once
// What a pool's counts say at one moment: its free buffers and stack entries, the buffers in use
// by what their slot headers say they hold, and the messages and records waiting in each queue
// with the queue's creator. Read while other processes go on using the pool, so the figures of
// one census need not add up exactly.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qz_smq_ns {

struct PoolCensus {
    uint32_t buffers = 0;      // buffers of the mapped banks
    uint32_t freeBuffers = 0;  // on the free-buffer list
    uint32_t entries = 0;      // stack entries without a buffer of their own
    uint32_t freeEntries = 0;  // on the free-entry list
    uint32_t banks = 0;        // banks mapped
    uint32_t maxBanks = 0;     // banks the pool may grow to
    // Buffers in use by their type and version words (type in the high half; records carry
    // bit 0 and the record size above bit 16).
    std::map<uint64_t, uint32_t> buffersByType;
    // Stack entries without a buffer of their own in use, by the type and version of the buffer
    // they name: the duplicates of data messages and the records cut from record buffers.
    std::map<uint64_t, uint32_t> entriesByType;
    struct Queue {
        std::string name;
        int32_t pid = 0;
        std::string process;
        int32_t state = 0;
        uint32_t held = 0;  // entries on its incoming and private lists
    };
    std::vector<Queue> queues;  // every queue that holds something, the fullest first

    // "what held" lines of the largest holders: queues, processes (their queues together),
    // buffer types and entry types, at most `most` of each.
    std::string Holders(size_t most) const;
};

}  // namespace qz_smq_ns
