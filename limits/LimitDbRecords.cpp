#include "limits/LimitDbRecords.h"

#include <algorithm>

#include "core/BlockTail.h"
#include "limits/LimitFields.h"
#include "stream/FasterStreamContext.h"
#include "stream/StreamContext.h"

namespace qz_deprecated_core_ns {

using qz_core_ns::AssignBlockWithTail;
using qz_stream_ns::FasterStreamContext;
using qz_stream_ns::StreamContext;
using namespace detail;

namespace {
// The fewest bytes of one row's fast form: its attachment count and block length, and the
// same two of the nested record.
constexpr uint32_t kMinFastRow = 8;
}  // namespace

// ---- LCExchTraderDb ----

LCExchTraderDb& LCExchTraderDb::operator=(const LCExchTraderDb& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<LCExchTraderDbBlockCopyableBase>(*this, other);
    stExchTrader = other.stExchTrader;
    return *this;
}
LCExchTraderDb::~LCExchTraderDb() = default;
QZ_DEFINE_VERCLSID(LCExchTraderDb, LCExchTraderDb_cc, "LCExchTraderDb")

StreamContext& LCExchTraderDb::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    StreamInt(ctx, mode, "bDeleteFlag", BlockData().bDeleteFlag);
    StreamNested(ctx, mode, "stExchTrader", stExchTrader);
    return ctx;
}

void LCExchTraderDb::FasterWrite(FasterStreamContext& ctx) {
    CoreClass::FasterWrite(ctx);
    FasterWriteBlock(ctx);
    stExchTrader.FasterWrite(ctx);
}

void LCExchTraderDb::FasterRead(FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    FasterReadBlock(ctx);
    stExchTrader.FasterRead(ctx);
}

// ---- LCProductLimitDb ----

LCProductLimitDb& LCProductLimitDb::operator=(const LCProductLimitDb& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<LCProductLimitDbBlockCopyableBase>(*this, other);
    stProdLimit = other.stProdLimit;
    return *this;
}
LCProductLimitDb::~LCProductLimitDb() = default;
QZ_DEFINE_VERCLSID(LCProductLimitDb, LCProductLimitDb_cc, "LCProductLimitDb")

StreamContext& LCProductLimitDb::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    StreamInt(ctx, mode, "bDeleteFlag", BlockData().bDeleteFlag);
    StreamNested(ctx, mode, "stProdLimit", stProdLimit);
    return ctx;
}

void LCProductLimitDb::FasterWrite(FasterStreamContext& ctx) {
    CoreClass::FasterWrite(ctx);
    FasterWriteBlock(ctx);
    stProdLimit.FasterWrite(ctx);
}

void LCProductLimitDb::FasterRead(FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    FasterReadBlock(ctx);
    stProdLimit.FasterRead(ctx);
}

// ---- LCSodPositionDb ----

LCSodPositionDb& LCSodPositionDb::operator=(const LCSodPositionDb& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<LCSodPositionDbBlockCopyableBase>(*this, other);
    stPosition = other.stPosition;
    return *this;
}
LCSodPositionDb::~LCSodPositionDb() = default;
QZ_DEFINE_VERCLSID(LCSodPositionDb, LCSodPositionDb_cc, "LCSodPositionDb")

// bChanged stays on this side: the named form does not carry it.
StreamContext& LCSodPositionDb::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    StreamInt(ctx, mode, "bDeleteFlag", BlockData().bDeleteFlag);
    StreamNested(ctx, mode, "stPosition", stPosition);
    return ctx;
}

void LCSodPositionDb::FasterWrite(FasterStreamContext& ctx) {
    CoreClass::FasterWrite(ctx);
    FasterWriteBlock(ctx);
    stPosition.FasterWrite(ctx);
}

void LCSodPositionDb::FasterRead(FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    FasterReadBlock(ctx);
    stPosition.FasterRead(ctx);
}

// ---- TraderDB ----

TraderDB::TraderDB(const LCTraderInfo& info, const std::string& key) : stTrader(info) {
    auto& b = BlockData();
    b.iIsModified = 1;
    const size_t n = std::min(key.size(), sizeof(b.szTrader) - 1);
    std::copy_n(key.data(), n, b.szTrader);
}

TraderDB& TraderDB::operator=(const TraderDB& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<TraderDBBlockCopyableBase>(*this, other);
    stTrader = other.stTrader;
    pstExchTraders = other.pstExchTraders;
    stCreditLimit = other.stCreditLimit;
    pstProdLimits = other.pstProdLimits;
    pstStartingPositions = other.pstStartingPositions;
    return *this;
}
TraderDB::~TraderDB() = default;
QZ_DEFINE_VERCLSID(TraderDB, TraderDB_cc, "TraderDB")

// iReserved stays on this side: the named form does not carry it.
StreamContext& TraderDB::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    auto& b = BlockData();
    StreamText(ctx, mode, "szTrader", b.szTrader);
    StreamNested(ctx, mode, "stTrader", stTrader);
    StreamInt(ctx, mode, "iUpdateCounter", b.iUpdateCounter);
    StreamInt(ctx, mode, "iIsModified", b.iIsModified);
    StreamInt(ctx, mode, "iDeleteFlag", b.iDeleteFlag);
    StreamRecordVector(ctx, mode, "pstExchTraders", pstExchTraders);
    StreamNested(ctx, mode, "stCreditLimit", stCreditLimit);
    StreamRecordVector(ctx, mode, "pstProdLimits", pstProdLimits);
    StreamRecordVector(ctx, mode, "pstStartingPositions", pstStartingPositions);
    return ctx;
}

void TraderDB::FasterWrite(FasterStreamContext& ctx) {
    CoreClass::FasterWrite(ctx);
    FasterWriteBlock(ctx);
    stTrader.FasterWrite(ctx);
    WriteFastVector(ctx, pstExchTraders);
    stCreditLimit.FasterWrite(ctx);
    WriteFastVector(ctx, pstProdLimits);
    WriteFastVector(ctx, pstStartingPositions);
}

void TraderDB::FasterRead(FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    FasterReadBlock(ctx);
    stTrader.FasterRead(ctx);
    ReadFastVector(ctx, pstExchTraders, kMinFastRow);
    stCreditLimit.FasterRead(ctx);
    ReadFastVector(ctx, pstProdLimits, kMinFastRow);
    ReadFastVector(ctx, pstStartingPositions, kMinFastRow);
}

// ---- TraderDBStream ----

TraderDBStream& TraderDBStream::operator=(const TraderDBStream& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<TraderDBStreamBlockCopyableBase>(*this, other);
    m_LCTraderInfo = other.m_LCTraderInfo;
    m_CreditLimit = other.m_CreditLimit;
    m_vLCExchTraderDb = other.m_vLCExchTraderDb;
    m_vLCProdLimitDb = other.m_vLCProdLimitDb;
    m_vLCSodPositionDb = other.m_vLCSodPositionDb;
    return *this;
}
TraderDBStream::~TraderDBStream() = default;
QZ_DEFINE_VERCLSID(TraderDBStream, TraderDBStream_cc, "TraderDBStream")

StreamContext& TraderDBStream::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    auto& b = BlockData();
    StreamInt(ctx, mode, "m_trdlimitversion", b.m_trdlimitversion);
    StreamNested(ctx, mode, "m_LCTraderInfo", m_LCTraderInfo);
    StreamInt(ctx, mode, "m_UpdateCtr", b.m_UpdateCtr);
    StreamNested(ctx, mode, "m_CreditLimit", m_CreditLimit);
    StreamRecordVector(ctx, mode, "m_vLCExchTraderDb", m_vLCExchTraderDb);
    StreamRecordVector(ctx, mode, "m_vLCProdLimitDb", m_vLCProdLimitDb);
    return ctx;
}

void TraderDBStream::FasterWrite(FasterStreamContext& ctx) {
    CoreClass::FasterWrite(ctx);
    FasterWriteBlock(ctx);
    m_LCTraderInfo.FasterWrite(ctx);
    m_CreditLimit.FasterWrite(ctx);
    WriteFastVector(ctx, m_vLCExchTraderDb);
    WriteFastVector(ctx, m_vLCProdLimitDb);
    WriteFastVector(ctx, m_vLCSodPositionDb);
}

void TraderDBStream::FasterRead(FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    FasterReadBlock(ctx);
    m_LCTraderInfo.FasterRead(ctx);
    m_CreditLimit.FasterRead(ctx);
    ReadFastVector(ctx, m_vLCExchTraderDb, kMinFastRow);
    ReadFastVector(ctx, m_vLCProdLimitDb, kMinFastRow);
    ReadFastVector(ctx, m_vLCSodPositionDb, kMinFastRow);
}

}  // namespace qz_deprecated_core_ns
