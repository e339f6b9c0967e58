#include "orders/Order.h"

#include <array>
#include <cstring>

#include "core/BlockTail.h"
#include "core/DiagnosticsMsg.h"
#include "core/RecordSupport.h"
#include "orders/OrderClassCodes.h"
#include "orders/OrderEnums.h"
#include "orders/RecordAttachments.h"
#include "stream/FasterStreamContext.h"
#include "stream/StreamContext.h"

namespace qz_core_ns {

using detail::ReadEnumAs;
using detail::WriteEnumAs;
using qz_stream_ns::FasterStreamContext;
using qz_stream_ns::kStreamWrite;
using qz_stream_ns::StreamContext;

namespace {

// The order's own attachments of the named form.
constexpr int16_t kText150 = 150, kHoldOrderFeatures = 179, kIdentityRoutingTable = 208, kFlag213 = 213,
                  kCode214 = 214, kCode215 = 215, kFlag219 = 219, kText233 = 233, kText242 = 242, kText243 = 243,
                  kValue249 = 249, kOrderPassingState = 254, kText255 = 255, kValue256 = 256, kText258 = 258;

constexpr int32_t kNoPrice = -268435456;  // 0xF0000000

// A fast-form list of strings: a 16-bit count, then each string.
void WriteFastList(FasterStreamContext& ctx, const std::vector<std::string>& list) {
    const uint16_t count = static_cast<uint16_t>(list.size());
    ctx.WriteValue(count);
    for (uint16_t i = 0; i < count; ++i) qz_stream_ns::WriteString16ToFastBuffer(ctx, list[i]);
}

void ReadFastList(FasterStreamContext& ctx, std::vector<std::string>& list) {
    // Each string takes at least its 2-byte length.
    const uint16_t count = detail::ReadFastCount(ctx, 2);
    list.clear();
    for (uint16_t i = 0; i < count; ++i) {
        list.emplace_back();
        qz_stream_ns::ReadString16FromFastBuffer(ctx, list.back());
    }
}

// The strings that travel as attachments in both forms.
std::array<detail::TextAttachment, 5> AttachedTexts(Order& order) {
    return {{{kText233, &order.text233},
             {kText242, &order.text242},
             {kText243, &order.text243},
             {kText255, &order.text255},
             {kText258, &order.text258}}};
}

}  // namespace

void NormaliseOrderSource(int32_t& firstSource, int16_t& orderSource, uint64_t& mask) {
    if (mask != 0) return;
    struct Rule {
        int32_t read, becomes;
        int16_t source;
        uint64_t bits;
    };
    static constexpr Rule kRules[] = {{0, 0, 0, 0x1},        {1, 1, 1, 0x2002},        {2, 2, 2, 0x2004},
                                      {5, 6, 6, 0x40},       {7, 0, 0, 0x1},           {9, 9, 19, 0x80200},
                                      {10, 10, 20, 0x100400}, {12, 12, 12, 0x401000}};
    for (const Rule& r : kRules) {
        if (r.read != firstSource) continue;
        firstSource = r.becomes;
        orderSource = r.source;
        mask = r.bits;
        return;
    }
    orderSource = static_cast<int16_t>(firstSource);
    mask = firstSource >= 0 && firstSource <= 63 ? uint64_t{1} << firstSource : 0;
}

bool Flag219FromSource(int32_t firstSource) {
    switch (firstSource) {
        case 1: case 2: case 3: case 6: case 7: case 10: case 11: case 12: case 19:
            return true;
        default:
            return false;
    }
}

Order::Order() {
    detail::OrderBlockCopyableBase& b = Fields();
    b.order_action = ' ';
    b.order_action_orig = ' ';
    b.order_type = ' ';
    b.order_restrict = ' ';
    b.buy_sell = ' ';
    b.price_check = 'N';
    b.approve_flag = ' ';
    b.open_close = 'O';
    b.intended_qty = kNoPrice;
    b.limit_prc = kNoPrice;
    b.stop_prc = kNoPrice;
    b.fee_code = ' ';
    b.handling = 'N';
    b.value448 = -1;
    b.value249 = -32768;
}

Order::~Order() = default;

QZ_DEFINE_VERCLSID(Order, Order_cc, "Order")

Order& Order::operator=(const Order& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<detail::OrderBlockCopyableBase>(*this, other);
    RoutingData::operator=(other);
    srs = other.srs;
    parents = other.parents;
    children = other.children;
    exchTransNo = other.exchTransNo;
    user_name = other.user_name;
    text150 = other.text150;
    text243 = other.text243;
    identityRoutingTable = other.identityRoutingTable;
    text233 = other.text233;
    text242 = other.text242;
    text255 = other.text255;
    text258 = other.text258;
    return *this;
}

void Order::Clear() { *this = Order(); }

bool Order::operator==(const Order& other) const {
    return detail::SameFastForm(*this, other);
}

void Order::KeyFromClearingAccount() {
    SetDeprecatedRoutingKey(detail::FieldText(Fields().m_exchangeClearingAccount));
}

StreamContext& Order::Stream(StreamContext& ctx, int mode) {
    if (mode == kStreamWrite) {
        WriteNamed(ctx);
    } else {
        ReadNamed(ctx);
    }
    return ctx;
}

void Order::WriteNamed(StreamContext& ctx) {
    detail::OrderBlockCopyableBase& b = Fields();
    // The routing attachments stay on the list after the write.
    KeyFromClearingAccount();
    PutIdentifierAttachments(*this);
    PutDeprecatedKeyAttachment(*this);
    {
        detail::StagedAttachments staged(*this);
        if (!text150.empty()) staged.Text(kText150, text150);
        if (b.holdOrderFeatures != 0) staged.Int(kHoldOrderFeatures, b.holdOrderFeatures);
        staged.Bool(kFlag213, b.flag213);
        if (b.code214[0] != '\0') staged.Bytes(kCode214, b.code214, sizeof b.code214);
        if (b.code215[0] != '\0') staged.Bytes(kCode215, b.code215, sizeof b.code215);
        staged.Short(kValue249, b.value249);
        staged.Bool(kFlag219, b.flag219);
        detail::StageTextAttachments(staged, {{kText233, &text233}, {kText242, &text242}, {kText243, &text243}});
        staged.Int(kOrderPassingState, b.orderPassingState);
        detail::StageTextAttachments(staged, {{kText255, &text255}});
        staged.UInt(kValue256, b.value256);
        detail::StageTextAttachments(staged, {{kText258, &text258}});
        CoreClass::Stream(ctx, kStreamWrite);
    }
    ctx.WriteCoreClass("srs", srs);
    ctx.WriteIntCompressed("order_status", b.order_status);
    ctx.WriteIntCompressed("order_status_modifier", b.order_status_modifier);
    ctx.WriteIntCompressed("status_history", b.status_history);
    ctx.WriteIntCompressed("hints", b.hints);
    ctx.WriteIntCompressed("order_action", b.order_action);
    ctx.WriteIntCompressed("order_action_orig", b.order_action_orig);
    ctx.WriteIntCompressed("order_type", b.order_type);
    ctx.WriteIntCompressed("order_restrict", b.order_restrict);
    detail::WriteCharAsIntCompressed(ctx, "buy_sell", b.buy_sell);
    ctx.WriteCharCompressed("price_check", b.price_check);
    ctx.WriteIntCompressed("approve_flag", b.approve_flag);
    ctx.WriteIntCompressed("open_close", b.open_close);
    ctx.WriteIntCompressed("m_firstSourceAppliedToOrder", b.m_firstSourceAppliedToOrder);
    ctx.WriteIntCompressed("order_qty", b.order_qty);
    ctx.WriteIntCompressed("exec_qty", b.exec_qty);
    ctx.WriteIntCompressed("fill_qty", b.fill_qty);
    ctx.WriteIntCompressed("chg_qty", b.chg_qty);
    ctx.WriteIntCompressed("wrk_qty", b.wrk_qty);
    ctx.WriteIntCompressed("min_qty", b.min_qty);
    ctx.WriteIntCompressed("disclosed_qty", b.disclosed_qty);
    ctx.WriteIntCompressed("deviation_qty", b.deviation_qty);
    ctx.WriteIntAsInt64Compressed("limit_prc", b.limit_prc);
    ctx.WriteIntAsInt64Compressed("stop_prc", b.stop_prc);
    ctx.WriteIntCompressed("stop_trigger_qty", b.stop_trigger_qty);
    ctx.WriteUInt64("order_no", b.order_no);
    ctx.WriteUInt64("order_no_old", b.order_no_old);
    ctx.WriteUInt64Compressed("order_key", b.order_key);
    ctx.WriteInt("sender", b.sender);
    ctx.WriteIntCompressed("order_flags", b.order_flags);
    ctx.WriteQZDate("order_exp_date", b.order_exp_date);
    ctx.WriteQZTime("order_exp_time", b.order_exp_time);
    ctx.WriteQZDate("order_submit_date", b.order_submit_date);
    ctx.WriteQZTime("order_submit_time", b.order_submit_time);
    ctx.WriteQZDate("order_date", b.order_date);
    ctx.WriteQZTime("time_sent", b.time_sent);
    ctx.WriteQZDate("date_received", b.date_received);
    ctx.WriteQZTime("time_received", b.time_received);
    ctx.WriteQZDate("date_processed", b.date_processed);
    ctx.WriteQZTime("time_processed", b.time_processed);
    ctx.WriteQZDate("date_exch", b.date_exch);
    ctx.WriteQZTime("time_exch", b.time_exch);
    WriteEnumAs<AEnum_Account>(ctx, "acct", b.acct);
    ctx.WriteCharCompressed("cti_code", b.cti_code);
    ctx.WriteCharCompressed("origin", b.origin);
    ctx.WriteCharArray("m_exchangeClearingAccount", b.m_exchangeClearingAccount);
    ctx.WriteCharArray("m_exchangeSubAccount", b.m_exchangeSubAccount);
    ctx.WriteCharArray("m_freeText", b.m_freeText);
    WriteOwnFields(ctx);
    WriteExchangeFields(ctx);
    ctx.WriteCharArray("cntr_member", b.cntr_member);
    ctx.WriteCharArray("cntr_group", b.cntr_group);
    ctx.WriteCharArray("cntr_trader", b.cntr_trader);
    ctx.WriteCharArray("clearing_mbr", b.clearing_mbr);
    WriteEnumAs<AEnum_OrderSourceCodes>(ctx, "m_firstSourceAppliedToOrder", b.m_firstSourceAppliedToOrder);
    ctx.WriteIntCompressed("handling", b.handling);
    ctx.WriteCharArray("destination", b.destination);
    ctx.WriteCharArray("exchange_order_id", b.exchange_order_id);
    ctx.WriteCharArray("site_order_key", b.site_order_key);
    ctx.WriteStringVector("parents", parents);
    ctx.WriteStringVector("children", children);
    ctx.WriteInt("iSession", b.iSession);
    ctx.WriteUIntCompressed("batchPolicies", 0);
    ctx.WriteIntCompressed("fee_code", b.fee_code);
    ctx.WriteString("exchTransNo", exchTransNo);
    ctx.WriteString("user_name", user_name);
    ctx.WriteString("trans_id", std::string());
    ctx.WriteInt("intended_qty", b.intended_qty);
}

void Order::ReadNamed(StreamContext& ctx) {
    detail::OrderBlockCopyableBase& b = Fields();
    CoreClass::Stream(ctx, qz_stream_ns::kStreamRead);
    ctx.ReadRecord(srs);
    ctx.ReadIntCompressed(b.order_status);
    ctx.ReadIntCompressed(b.order_status_modifier);
    ctx.ReadIntCompressed(b.status_history);
    ctx.ReadIntCompressed(b.hints);
    ctx.ReadIntCompressed(b.order_action);
    ctx.ReadIntCompressed(b.order_action_orig);
    ctx.ReadIntCompressed(b.order_type);
    ctx.ReadIntCompressed(b.order_restrict);
    detail::ReadIntCompressedIntoChar(ctx, b.buy_sell);
    ctx.ReadCharCompressed(b.price_check);
    ctx.ReadIntCompressed(b.approve_flag);
    ctx.ReadIntCompressed(b.open_close);
    ctx.ReadIntCompressed(b.m_firstSourceAppliedToOrder);
    ctx.ReadIntCompressed(b.order_qty);
    ctx.ReadIntCompressed(b.exec_qty);
    ctx.ReadIntCompressed(b.fill_qty);
    ctx.ReadIntCompressed(b.chg_qty);
    ctx.ReadIntCompressed(b.wrk_qty);
    ctx.ReadIntCompressed(b.min_qty);
    ctx.ReadIntCompressed(b.disclosed_qty);
    ctx.ReadIntCompressed(b.deviation_qty);
    ctx.ReadInt64CompressedIntoInt(b.limit_prc);
    ctx.ReadInt64CompressedIntoInt(b.stop_prc);
    ctx.ReadIntCompressed(b.stop_trigger_qty);
    ctx.ReadUInt64(b.order_no);
    ctx.ReadUInt64(b.order_no_old);
    ctx.ReadUInt64Compressed(b.order_key);
    ctx.ReadInt(b.sender);
    ctx.ReadIntCompressed(b.order_flags);
    ctx.ReadQZDate(b.order_exp_date);
    ctx.ReadQZTime(b.order_exp_time);
    ctx.ReadQZDate(b.order_submit_date);
    ctx.ReadQZTime(b.order_submit_time);
    ctx.ReadQZDate(b.order_date);
    ctx.ReadQZTime(b.time_sent);
    ctx.ReadQZDate(b.date_received);
    ctx.ReadQZTime(b.time_received);
    ctx.ReadQZDate(b.date_processed);
    ctx.ReadQZTime(b.time_processed);
    ctx.ReadQZDate(b.date_exch);
    ctx.ReadQZTime(b.time_exch);
    ReadEnumAs<AEnum_Account>(ctx, b.acct);
    ctx.ReadCharCompressed(b.cti_code);
    ctx.ReadCharCompressed(b.origin);
    ctx.ReadCharArray(b.m_exchangeClearingAccount);
    ctx.ReadCharArray(b.m_exchangeSubAccount);
    ctx.ReadCharArray(b.m_freeText);
    ReadOwnFields(ctx);
    ReadExchangeFields(ctx);
    ctx.ReadCharArray(b.cntr_member);
    ctx.ReadCharArray(b.cntr_group);
    ctx.ReadCharArray(b.cntr_trader);
    ctx.ReadCharArray(b.clearing_mbr);
    ReadEnumAs<AEnum_OrderSourceCodes>(ctx, b.m_firstSourceAppliedToOrder);
    ctx.ReadIntCompressed(b.handling);
    ctx.ReadCharArray(b.destination);
    ctx.ReadCharArray(b.exchange_order_id);
    ctx.ReadCharArray(b.site_order_key);
    ctx.ReadStringVector(parents);
    ctx.ReadStringVector(children);
    ctx.ReadInt(b.iSession);
    uint32_t batchPolicies = 0;
    ctx.ReadUIntCompressed(batchPolicies);
    ctx.ReadIntCompressed(b.fee_code);
    ctx.ReadString(exchTransNo);
    ctx.ReadString(user_name);
    std::string transId;
    ctx.ReadString(transId);
    ctx.ReadInt(b.intended_qty);

    TakeIdentifierAttachments(*this);
    DropDeprecatedKeyAttachment(*this);
    detail::TakeTextAttachment(*this, kText150, text150);
    detail::TakeIntAttachment(*this, kHoldOrderFeatures, b.holdOrderFeatures);
    GetRecordAttachment(kIdentityRoutingTable, identityRoutingTable, true);
    detail::TakeBoolAttachment(*this, kFlag213, b.flag213);
    detail::TakeBytesAttachment(*this, kCode214, b.code214, sizeof b.code214);
    detail::TakeBytesAttachment(*this, kCode215, b.code215, sizeof b.code215);
    detail::TakeShortAttachment(*this, kValue249, b.value249);
    if (!detail::TakeBoolAttachment(*this, kFlag219, b.flag219)) b.flag219 = Flag219FromSource(b.m_firstSourceAppliedToOrder);
    detail::TakeIntAttachment(*this, kOrderPassingState, b.orderPassingState);
    detail::TakeUIntAttachment(*this, kValue256, b.value256);
    detail::TakeTextAttachments(*this, AttachedTexts(*this));
    NormaliseOrderSource(b.m_firstSourceAppliedToOrder, b.orderSource, b.orderSourcesMask);
}

void Order::FasterWrite(FasterStreamContext& ctx) {
    {
        detail::StagedAttachments staged(*this);
        detail::StageTextAttachments(staged, AttachedTexts(*this));
        CoreClass::FasterWrite(ctx);
    }
    OrderBlock::FasterWriteBlock(ctx);
    KeyFromClearingAccount();
    RoutingData::FasterWrite(ctx);
    srs.FasterWrite(ctx);
    WriteFastList(ctx, parents);
    WriteFastList(ctx, children);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, exchTransNo);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, user_name);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, text150);
    identityRoutingTable.FasterWrite(ctx);
}

void Order::FasterRead(FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    OrderBlock::FasterReadBlock(ctx);
    RoutingData::FasterRead(ctx);
    srs.FasterRead(ctx);
    ReadFastList(ctx, parents);
    ReadFastList(ctx, children);
    qz_stream_ns::ReadString16FromFastBuffer(ctx, exchTransNo);
    qz_stream_ns::ReadString16FromFastBuffer(ctx, user_name);
    qz_stream_ns::ReadString16FromFastBuffer(ctx, text150);
    identityRoutingTable.FasterRead(ctx);
    detail::TakeTextAttachments(*this, AttachedTexts(*this));
    detail::OrderBlockCopyableBase& b = Fields();
    NormaliseOrderSource(b.m_firstSourceAppliedToOrder, b.orderSource, b.orderSourcesMask);
}

SAR_Order::~SAR_Order() = default;
QZ_DEFINE_VERCLSID(SAR_Order, SAR_Order_cc, "SAR_Order")

template <>
QZ_DEFINE_VERCLSID(DownloadBlock<Order>, DownloadOrderBlock_cc, "DownloadOrderBlock")

}  // namespace qz_core_ns
