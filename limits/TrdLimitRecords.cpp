#include "limits/TrdLimitRecords.h"

#include "core/BlockTail.h"
#include "core/RecordFields.h"
#include "core/RecordSupport.h"
#include "limits/LimitFields.h"
#include "stream/FasterStreamContext.h"
#include "stream/StreamContext.h"

namespace qz_deprecated_core_ns {

using qz_core_ns::AssignBlockWithTail;
using qz_stream_ns::FasterStreamContext;
using qz_stream_ns::StreamContext;
using namespace detail;

namespace {
// The fewest bytes of one element's fast form: its attachment count and its block length
// (and, for a product limit, the product's attachment count, block length and group count).
constexpr uint32_t kMinFastExchTrader = 4;
constexpr uint32_t kMinFastProductLimit = 10;
}  // namespace

// ---- TrdLimitHeader ----

TrdLimitHeader& TrdLimitHeader::operator=(const TrdLimitHeader& other) {
    if (this == &other) return *this;
    Header::operator=(other);
    AssignBlockWithTail<TrdLimitTrdLimitDelBlockCopyableBase>(*this, other);
    return *this;
}
TrdLimitHeader::~TrdLimitHeader() = default;
QZ_DEFINE_VERCLSID(TrdLimitHeader, TrdLimitHeader_cc, "TrdLimitHeader")

// Both addresses go under the key "m_ip"; a reader takes them by position.
StreamContext& TrdLimitHeader::Stream(StreamContext& ctx, int mode) {
    Header::Stream(ctx, mode);
    auto& b = Routing();
    StreamInt(ctx, mode, "m_pid", b.m_pid);
    StreamAddress(ctx, mode, "m_ip", b.m_ip);
    StreamAddress(ctx, mode, "m_ip", b.m_serverIp);
    return ctx;
}

void TrdLimitHeader::FasterWrite(FasterStreamContext& ctx) {
    Header::FasterWrite(ctx);
    RoutingBlock::FasterWriteBlock(ctx);
}

void TrdLimitHeader::FasterRead(FasterStreamContext& ctx) {
    Header::FasterRead(ctx);
    RoutingBlock::FasterReadBlock(ctx);
}

// ---- TrdLimitDel ----

TrdLimitDel& TrdLimitDel::operator=(const TrdLimitDel& other) {
    if (this == &other) return *this;
    TrdLimitHeader::operator=(other);
    AssignBlockWithTail<TrdLimitDelBlockCopyableBase>(*this, other);
    return *this;
}
TrdLimitDel::~TrdLimitDel() = default;
QZ_DEFINE_VERCLSID(TrdLimitDel, TrdLimitDel_cc, "TrdLimitDel")

StreamContext& TrdLimitDel::Stream(StreamContext& ctx, int mode) {
    TrdLimitHeader::Stream(ctx, mode);
    StreamText(ctx, mode, "szTrader", Names().szTrader);
    StreamText(ctx, mode, "szAdmin", Names().szAdmin);
    return ctx;
}

void TrdLimitDel::FasterWrite(FasterStreamContext& ctx) {
    TrdLimitHeader::FasterWrite(ctx);
    DelBlock::FasterWriteBlock(ctx);
}

void TrdLimitDel::FasterRead(FasterStreamContext& ctx) {
    TrdLimitHeader::FasterRead(ctx);
    DelBlock::FasterReadBlock(ctx);
}

// ---- TraderLimit ----

TraderLimit& TraderLimit::operator=(const TraderLimit& other) {
    if (this == &other) return *this;
    TrdLimitHeader::operator=(other);
    AssignBlockWithTail<qz_stream_ns::EmptyBlock>(*this, other);
    stTraderInfo = other.stTraderInfo;
    stCreditLimit = other.stCreditLimit;
    return *this;
}
TraderLimit::~TraderLimit() = default;
QZ_DEFINE_VERCLSID(TraderLimit, TraderLimit_cc, "TraderLimit")

StreamContext& TraderLimit::Stream(StreamContext& ctx, int mode) {
    TrdLimitHeader::Stream(ctx, mode);
    if (IsWrite(mode)) {
        ctx.WriteStreamable("stTraderInfo", stTraderInfo);
        ctx.WriteStreamable("stCreditLimit", stCreditLimit);
    } else {
        ctx.ReadStreamable(stTraderInfo);
        ctx.ReadStreamable(stCreditLimit);
    }
    return ctx;
}

void TraderLimit::FasterWrite(FasterStreamContext& ctx) {
    TrdLimitHeader::FasterWrite(ctx);
    EmptyExtension::FasterWriteBlock(ctx);
    stTraderInfo.FasterWrite(ctx);
    stCreditLimit.FasterWrite(ctx);
}

void TraderLimit::FasterRead(FasterStreamContext& ctx) {
    TrdLimitHeader::FasterRead(ctx);
    EmptyExtension::FasterReadBlock(ctx);
    stTraderInfo.FasterRead(ctx);
    stCreditLimit.FasterRead(ctx);
}

// ---- LCTraderLimit ----

LCTraderLimit& LCTraderLimit::operator=(const LCTraderLimit& other) {
    if (this == &other) return *this;
    TrdLimitHeader::operator=(other);
    AssignBlockWithTail<qz_stream_ns::EmptyBlock>(*this, other);
    szLimitTrader = other.szLimitTrader;
    return *this;
}
LCTraderLimit::~LCTraderLimit() = default;
QZ_DEFINE_VERCLSID(LCTraderLimit, LCTraderLimit_cc, "LCTraderLimit")

StreamContext& LCTraderLimit::Stream(StreamContext& ctx, int mode) {
    TrdLimitHeader::Stream(ctx, mode);
    StreamString(ctx, mode, "szLimitTrader", szLimitTrader);
    return ctx;
}

void LCTraderLimit::FasterWrite(FasterStreamContext& ctx) {
    TrdLimitHeader::FasterWrite(ctx);
    EmptyExtension::FasterWriteBlock(ctx);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, szLimitTrader);
}

void LCTraderLimit::FasterRead(FasterStreamContext& ctx) {
    TrdLimitHeader::FasterRead(ctx);
    EmptyExtension::FasterReadBlock(ctx);
    qz_stream_ns::ReadString16FromFastBuffer(ctx, szLimitTrader);
}

// ---- LCExchTraderLimitList ----

LCExchTraderLimitList& LCExchTraderLimitList::operator=(const LCExchTraderLimitList& other) {
    if (this == &other) return *this;
    TrdLimitHeader::operator=(other);
    AssignBlockWithTail<qz_stream_ns::EmptyBlock>(*this, other);
    exchTraderVec = other.exchTraderVec;
    return *this;
}
LCExchTraderLimitList::~LCExchTraderLimitList() = default;
QZ_DEFINE_VERCLSID(LCExchTraderLimitList, LCExchTraderLimitList_cc, "LCExchTraderLimitList")

StreamContext& LCExchTraderLimitList::Stream(StreamContext& ctx, int mode) {
    TrdLimitHeader::Stream(ctx, mode);
    StreamRecordVector(ctx, mode, "exchTraderVec", exchTraderVec);
    return ctx;
}

void LCExchTraderLimitList::FasterWrite(FasterStreamContext& ctx) {
    TrdLimitHeader::FasterWrite(ctx);
    EmptyExtension::FasterWriteBlock(ctx);
    WriteFastVector(ctx, exchTraderVec);
}

void LCExchTraderLimitList::FasterRead(FasterStreamContext& ctx) {
    TrdLimitHeader::FasterRead(ctx);
    EmptyExtension::FasterReadBlock(ctx);
    ReadFastVector(ctx, exchTraderVec, kMinFastExchTrader);
}

// ---- LCProductLimitList ----

LCProductLimitList& LCProductLimitList::operator=(const LCProductLimitList& other) {
    if (this == &other) return *this;
    TrdLimitHeader::operator=(other);
    AssignBlockWithTail<qz_stream_ns::EmptyBlock>(*this, other);
    prodLimitList = other.prodLimitList;
    return *this;
}
LCProductLimitList::~LCProductLimitList() = default;
QZ_DEFINE_VERCLSID(LCProductLimitList, LCProductLimitList_cc, "LCProductLimitList")

StreamContext& LCProductLimitList::Stream(StreamContext& ctx, int mode) {
    TrdLimitHeader::Stream(ctx, mode);
    StreamRecordVector(ctx, mode, "prodLimitList", prodLimitList);
    return ctx;
}

void LCProductLimitList::FasterWrite(FasterStreamContext& ctx) {
    TrdLimitHeader::FasterWrite(ctx);
    EmptyExtension::FasterWriteBlock(ctx);
    WriteFastVector(ctx, prodLimitList);
}

void LCProductLimitList::FasterRead(FasterStreamContext& ctx) {
    TrdLimitHeader::FasterRead(ctx);
    EmptyExtension::FasterReadBlock(ctx);
    ReadFastVector(ctx, prodLimitList, kMinFastProductLimit);
}

}  // namespace qz_deprecated_core_ns
