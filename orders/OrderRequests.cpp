#include "orders/OrderRequests.h"

#include "core/RecordSupport.h"
#include "orders/OrderClassCodes.h"
#include "orders/OrderEnums.h"
#include "orders/RecordAttachments.h"
#include "stream/StreamContext.h"

namespace qz_core_ns {

using detail::ReadEnumAs;
using detail::WriteEnumAs;
using qz_stream_ns::FasterStreamContext;
using qz_stream_ns::kStreamRead;
using qz_stream_ns::kStreamWrite;
using qz_stream_ns::StreamContext;

namespace {
constexpr int16_t kText243 = 243;
}  // namespace

// ---- OrderReq ----

OrderReq::~OrderReq() = default;
QZ_DEFINE_VERCLSID(OrderReq, OrderReq_cc, "OrderReq")

StreamContext& OrderReq::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kStreamWrite) {
        ctx.WriteInt("realTime", Fields().realTime);
        ctx.WriteInt("pacing", Fields().pacing);
    } else {
        ctx.ReadInt(Fields().realTime);
        ctx.ReadInt(Fields().pacing);
    }
    return ctx;
}

// ---- Position ----

Position::~Position() = default;
QZ_DEFINE_VERCLSID(Position, Position_cc, "Position")

Position& Position::operator=(const Position& other) {
    if (this == &other) return *this;
    BlockRecord::operator=(other);
    RoutingData::operator=(other);
    srs = other.srs;
    text243 = other.text243;
    return *this;
}

void Position::Clear() { *this = Position(); }

bool Position::operator==(const Position& other) const { return detail::SameFastForm(*this, other); }

StreamContext& Position::Stream(StreamContext& ctx, int mode) {
    detail::PositionBlockCopyableBase& b = Fields();
    if (mode == kStreamWrite) {
        PutRoutingAttachments(*this);
        {
            detail::StagedAttachments staged(*this);
            staged.Text(kText243, text243);
            CoreClass::Stream(ctx, mode);
        }
        ctx.WriteCoreClass("srs", srs);
        WriteEnumAs<AEnum_PosTypeCodes>(ctx, "position_type_code", b.position_type_code);
        ctx.WriteInt("long_position", b.long_position);
        ctx.WriteInt("short_position", b.short_position);
        ctx.WriteInt("net_position", b.net_position);
        ctx.WriteInt("avg_buy_price", b.avg_buy_price);
        ctx.WriteInt("avg_sell_price", b.avg_sell_price);
        ctx.WriteInt("avg_net_price", b.avg_net_price);
        ctx.WriteInt("avg_decimals", b.avg_decimals);
        ctx.WriteInt("avg_precision", b.avg_precision);
        ctx.WriteQZDate("pos_date", b.pos_date);
        ctx.WriteQZTime("pos_time", b.pos_time);
        static const char kNoAccount[16] = {};
        ctx.WriteCharArray("exchangeClearingAccount", kNoAccount);
        WriteOwnFields(ctx);
        ctx.WriteInt("iSession", b.iSession);
        ctx.WriteInt("iSeqNo", b.iSeqNo);
        DropAllRoutingAttachments(*this);
        return ctx;
    }
    CoreClass::Stream(ctx, mode);
    ctx.ReadRecord(srs);
    ReadEnumAs<AEnum_PosTypeCodes>(ctx, b.position_type_code);
    ctx.ReadInt(b.long_position);
    ctx.ReadInt(b.short_position);
    ctx.ReadInt(b.net_position);
    ctx.ReadInt(b.avg_buy_price);
    ctx.ReadInt(b.avg_sell_price);
    ctx.ReadInt(b.avg_net_price);
    ctx.ReadInt(b.avg_decimals);
    ctx.ReadInt(b.avg_precision);
    ctx.ReadQZDate(b.pos_date);
    ctx.ReadQZTime(b.pos_time);
    char account[16];
    ctx.ReadCharArray(account);
    ReadOwnFields(ctx);
    ctx.ReadInt(b.iSession);
    ctx.ReadInt(b.iSeqNo);
    TakeRoutingAttachments(*this);
    DropDeprecatedKeyAttachment(*this);
    detail::TakeTextAttachment(*this, kText243, text243);
    DefaultExchangeTrader();
    return ctx;
}

void Position::FasterWrite(FasterStreamContext& ctx) {
    {
        detail::StagedAttachments staged(*this);
        staged.Text(kText243, text243);
        CoreClass::FasterWrite(ctx);
    }
    BlockPart::FasterWriteBlock(ctx);
    RoutingData::FasterWrite(ctx);
    srs.FasterWrite(ctx);
}

void Position::FasterRead(FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    BlockPart::FasterReadBlock(ctx);
    RoutingData::FasterRead(ctx);
    srs.FasterRead(ctx);
    detail::TakeTextAttachment(*this, kText243, text243);
}

SAR_Position::~SAR_Position() = default;
QZ_DEFINE_VERCLSID(SAR_Position, SAR_Position_cc, "SAR_Position")

// ---- BofPosInquiryReq ----

BofPosInquiryReq::~BofPosInquiryReq() = default;
QZ_DEFINE_VERCLSID(BofPosInquiryReq, BofPosInquiryReq_cc, "BofPosInquiryReq")

StreamContext& BofPosInquiryReq::Stream(StreamContext& ctx, int mode) {
    detail::BofPosInquiryReqBlockCopyableBase& b = Fields();
    CoreClass::Stream(ctx, mode);
    if (mode == kStreamWrite) {
        static const char kNoAccount[16] = {};
        ctx.WriteCoreClass("srs", srs);
        WriteEnumAs<AEnum_PosTypeCodes>(ctx, "position_type_code", b.position_type_code);
        ctx.WriteQZDate("pos_date", qz_coreutils_ns::QZDate());
        ctx.WriteQZTime("pos_time", qz_coreutils_ns::QZTime());
        ctx.WriteCharArray("exchangeClearingAccount", kNoAccount);
        ctx.WriteCharArray("member_id", b.member_id);
        ctx.WriteCharArray("group_id", b.group_id);
        ctx.WriteCharArray("trader_id", b.trader_id);
        ctx.WriteInt("sessionId", -1);
        ctx.WriteStringVector("vAccount", std::vector<std::string>());
        return ctx;
    }
    ctx.ReadRecord(srs);
    ReadEnumAs<AEnum_PosTypeCodes>(ctx, b.position_type_code);
    qz_coreutils_ns::QZDate date;
    ctx.ReadQZDate(date);
    qz_coreutils_ns::QZTime time;
    ctx.ReadQZTime(time);
    char account[16];
    ctx.ReadCharArray(account);
    ctx.ReadCharArray(b.member_id);
    ctx.ReadCharArray(b.group_id);
    ctx.ReadCharArray(b.trader_id);
    int32_t sessionId = 0;
    ctx.ReadInt(sessionId);
    std::vector<std::string> accounts;
    ctx.ReadStringVector(accounts);
    return ctx;
}

void BofPosInquiryReq::FasterWrite(FasterStreamContext& ctx) {
    BlockRecord::FasterWrite(ctx);
    srs.FasterWrite(ctx);
}

void BofPosInquiryReq::FasterRead(FasterStreamContext& ctx) {
    BlockRecord::FasterRead(ctx);
    srs.FasterRead(ctx);
}

// ---- CrossOrder ----

CrossOrder::~CrossOrder() = default;
QZ_DEFINE_VERCLSID(CrossOrder, CrossOrder_cc, "CrossOrder")

StreamContext& CrossOrder::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kStreamWrite) {
        WriteEnumAs<AEnum_CrossOrderFlags>(ctx, "cross_order_flag", Fields().cross_order_flag);
        ctx.WriteCoreClass("order1", order1);
        ctx.WriteCoreClass("order2", order2);
        ctx.WriteString("msgTxt", msgTxt);
        return ctx;
    }
    ReadEnumAs<AEnum_CrossOrderFlags>(ctx, Fields().cross_order_flag);
    ctx.ReadRecord(order1);
    ctx.ReadRecord(order2);
    ctx.ReadString(msgTxt);
    return ctx;
}

void CrossOrder::FasterWrite(FasterStreamContext& ctx) {
    BlockRecord::FasterWrite(ctx);
    order1.FasterWrite(ctx);
    order2.FasterWrite(ctx);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, msgTxt);
}

void CrossOrder::FasterRead(FasterStreamContext& ctx) {
    BlockRecord::FasterRead(ctx);
    order1.FasterRead(ctx);
    order2.FasterRead(ctx);
    qz_stream_ns::ReadString16FromFastBuffer(ctx, msgTxt);
}

}  // namespace qz_core_ns
