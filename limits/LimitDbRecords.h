#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "limits/LimitRecords.h"
#include "orders/OrderRequests.h"
#include "stream/BlockCopyableExtension.h"
#include "stream/CoreClass.h"

// The records of the trader-limit database: a trader with all its limits, the rows it holds
// and its stored form.
namespace qz_deprecated_core_ns {

namespace detail {
struct LCExchTraderDbBlockCopyableBase {
    int32_t bDeleteFlag;  // 1: marked for removal
};
static_assert(sizeof(LCExchTraderDbBlockCopyableBase) == 4);

struct LCProductLimitDbBlockCopyableBase {
    int32_t bDeleteFlag;
};
static_assert(sizeof(LCProductLimitDbBlockCopyableBase) == 4);

struct LCSodPositionDbBlockCopyableBase {
    int32_t bDeleteFlag;
    int32_t bChanged;  // 1: still to be published; only the fast form carries it
};
static_assert(sizeof(LCSodPositionDbBlockCopyableBase) == 8);
static_assert(offsetof(LCSodPositionDbBlockCopyableBase, bChanged) == 4);

struct TraderDBBlockCopyableBase {
    int32_t iUpdateCounter;
    int32_t iIsModified;  // 0 unchanged, 1 changed by a received record, 2 by a user
    int32_t iDeleteFlag;  // -1: free slot
    int32_t iReserved;    // only the fast form carries it
    char szTrader[128];   // member, group and trader id run together
};
static_assert(sizeof(TraderDBBlockCopyableBase) == 144);
static_assert(offsetof(TraderDBBlockCopyableBase, szTrader) == 16);

struct TraderDBStreamBlockCopyableBase {
    int32_t m_UpdateCtr;
    int32_t m_trdlimitversion;
};
static_assert(sizeof(TraderDBStreamBlockCopyableBase) == 8);
}  // namespace detail

// A trader's exchange trader on one exchange (class code 229).
class LCExchTraderDb
    : public qz_stream_ns::CoreClass,
      public qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::LCExchTraderDbBlockCopyableBase> {
public:
    LCExchTraderDb() = default;
    QZ_LIMIT_RECORD_COPY_AND_STREAM(LCExchTraderDb)
    LCExchTrader stExchTrader;
};

// A trader's limits for one product (class code 231).
class LCProductLimitDb
    : public qz_stream_ns::CoreClass,
      public qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::LCProductLimitDbBlockCopyableBase> {
public:
    LCProductLimitDb() = default;
    QZ_LIMIT_RECORD_COPY_AND_STREAM(LCProductLimitDb)
    LCProductLimit stProdLimit;
};

// A trader's start-of-day position in one series (class code 233); a new row is changed.
class LCSodPositionDb
    : public qz_stream_ns::CoreClass,
      public qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::LCSodPositionDbBlockCopyableBase> {
public:
    LCSodPositionDb() { BlockData().bChanged = 1; }
    QZ_LIMIT_RECORD_COPY_AND_STREAM(LCSodPositionDb)
    qz_core_ns::Position stPosition;
};

// One trader of the database with all its limits (class code 237).
class TraderDB : public qz_stream_ns::CoreClass,
                 public qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::TraderDBBlockCopyableBase> {
public:
    TraderDB() = default;
    // A trader as the store adds it: modified, the key cut to 127 characters.
    TraderDB(const LCTraderInfo& info, const std::string& key);
    QZ_LIMIT_RECORD_COPY_AND_STREAM(TraderDB)

    std::string Key() const { return GetFixedText(BlockData().szTrader); }

    LCTraderInfo stTrader;
    std::vector<LCExchTraderDb> pstExchTraders;
    LCCreditLimit stCreditLimit;
    std::vector<LCProductLimitDb> pstProdLimits;
    std::vector<LCSodPositionDb> pstStartingPositions;
};

// One trader in stored form (class code 239); registered so that it can be received.
class TraderDBStream
    : public qz_stream_ns::CoreClass,
      public qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::TraderDBStreamBlockCopyableBase> {
public:
    TraderDBStream() = default;
    QZ_LIMIT_RECORD_COPY_AND_STREAM(TraderDBStream)

    LCTraderInfo m_LCTraderInfo;
    LCCreditLimit m_CreditLimit;
    std::vector<LCExchTraderDb> m_vLCExchTraderDb;
    std::vector<LCProductLimitDb> m_vLCProdLimitDb;
    // Only the fast form carries the start-of-day positions.
    std::vector<LCSodPositionDb> m_vLCSodPositionDb;
};

#undef QZ_LIMIT_RECORD_COPY_AND_STREAM

}  // namespace qz_deprecated_core_ns
