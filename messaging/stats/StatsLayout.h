#pragma once
// The records of the client statistics as the statistics engine of the daemon reads them in
// the shared pool. Nothing here holds a pointer: a registration names its block by a record
// reference of the pool.
#include <array>
#include <cstddef>
#include <cstdint>

#include "messaging/smq/PoolLayout.h"

namespace qzm::stats {

// One kind of fixed-size record served by a statistics allocator.
struct StatsRecordKind {
    uint32_t typeWord;
    uint32_t versionWord;
};
constexpr size_t kStatsAllocatorCount = 9;
constexpr size_t kRegistrationAllocator = 0;
constexpr size_t kBlockAllocator = 1;
// The kinds in allocator order; only the first two are used here, the others are opened so
// that their shared queues exist.
constexpr std::array<StatsRecordKind, kStatsAllocatorCount> kStatsRecordKinds = {{
    {0x00180001, 0xA00},
    {0x01000001, 0xA06},
    {0x01100001, 0xA04},
    {0x00040001, 0xA01},
    {0x00010001, 0xA02},
    {0x01100001, 0xA07},
    {0x00F80001, 0xA08},
    {0x01100001, 0xA09},
    {0x01780001, 0xA0A},
}};

constexpr uint32_t kStatsBlockSize = 256;
constexpr uint16_t kStatsTypeUnset = 255;

// A registration pushed onto "StatsQueue": which process registers which block.
struct StatsRegistration {
    uint16_t one;        // 0: always 1
    uint16_t reserved2;  // not written
    int32_t pid;         // 4
    uint16_t statsType;  // 8
    uint16_t service;    // 10
    uint32_t reserved12;  // not written
    qz_smq_ns::RecordRef block;  // 16: empty (0, 0, kNoIndex) until the block is moved in
};
static_assert(sizeof(StatsRegistration) == 24);
static_assert(offsetof(StatsRegistration, pid) == 4 && offsetof(StatsRegistration, statsType) == 8 &&
              offsetof(StatsRegistration, service) == 10 && offsetof(StatsRegistration, block) == 16);
static_assert(qz_smq_ns::RecordTypeWord(sizeof(StatsRegistration)) == kStatsRecordKinds[0].typeWord);
static_assert(qz_smq_ns::RecordTypeWord(kStatsBlockSize) == kStatsRecordKinds[1].typeWord);
static_assert(qz_smq_ns::ElementSize(sizeof(StatsRegistration)) == 32 && qz_smq_ns::ElementSize(kStatsBlockSize) == 264);
static_assert(qz_smq_ns::ElementSize(272) == 280 && qz_smq_ns::ElementSize(4) == 16 && qz_smq_ns::ElementSize(1) == 16 &&
              qz_smq_ns::ElementSize(248) == 256 && qz_smq_ns::ElementSize(376) == 384);

}  // namespace qzm::stats
