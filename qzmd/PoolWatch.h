#pragma once
// The daemon's watch over its pool's free lists: the lowest free buffers and stack entries it
// has seen, and one report of the pool's state (its census with the largest holders) the first
// time either list runs low.
#include <cstdint>
#include <string>

#include "messaging/smq/MMSharedPool.h"

namespace qzmd {

class PoolWatch {
public:
    explicit PoolWatch(qz_smq_ns::MMSharedPool* pool);
    // Reads both free counts; the first time one of them is below an eighth of what the pool
    // holds (buffers only once the pool can grow no further), logs the pool's state once.
    void Look();
    // "lowest free buffers N of M, lowest free stack entries N of M".
    std::string LowWater() const;

private:
    qz_smq_ns::MMSharedPool* m_pool;
    uint32_t m_lowestBuffers;
    uint32_t m_lowestEntries;
    bool m_reported = false;
};

}  // namespace qzmd
