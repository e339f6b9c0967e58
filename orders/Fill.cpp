#include "orders/Fill.h"

#include <array>

#include "core/DiagnosticsMsg.h"
#include "core/RecordSupport.h"
#include "orders/Order.h"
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

constexpr int16_t kText150 = 150, kDate186 = 186, kIdentityRoutingTable = 208, kFlag213 = 213, kText233 = 233,
                  kText242 = 242, kText243 = 243, kText245 = 245, kOrderPassingState = 254;

// The strings that travel as attachments in both forms.
std::array<detail::TextAttachment, 4> AttachedTexts(Fill& fill) {
    return {{{kText233, &fill.text233}, {kText242, &fill.text242}, {kText243, &fill.text243}, {kText245, &fill.text245}}};
}

void StageAttached(detail::StagedAttachments& staged, Fill& fill) {
    detail::StageTextAttachments(staged, AttachedTexts(fill));
    staged.Int(kOrderPassingState, fill.orderPassingState);
}

void TakeAttached(Fill& fill) {
    detail::TakeTextAttachments(fill, AttachedTexts(fill));
    detail::TakeIntAttachment(fill, kOrderPassingState, fill.orderPassingState);
}

}  // namespace

// ---- Fill ----

Fill::Fill() {
    detail::FillBlockCopyableBase& b = Fields();
    b.trans_code = QZ_FILL_TRANS_TRADE;
    b.open_close = 'O';
    b.partial_fill = 'F';
    b.order_type = 'M';
    b.order_restrict = ' ';
    b.fee_code = ' ';
    b.buy_sell = ' ';
    b.fill_cmb_code = 500;
}

Fill::~Fill() = default;
QZ_DEFINE_VERCLSID(Fill, Fill_cc, "Fill")

Fill& Fill::operator=(const Fill& other) {
    if (this == &other) return *this;
    BlockRecord::operator=(other);
    RoutingData::operator=(other);
    srs = other.srs;
    m_fillModificationUserData = other.m_fillModificationUserData;
    user_name = other.user_name;
    text150 = other.text150;
    transactionNumber = other.transactionNumber;
    identityRoutingTable = other.identityRoutingTable;
    text233 = other.text233;
    text242 = other.text242;
    text243 = other.text243;
    text245 = other.text245;
    orderPassingState = other.orderPassingState;
    return *this;
}

void Fill::Clear() { *this = Fill(); }

bool Fill::operator==(const Fill& other) const { return detail::SameFastForm(*this, other); }

StreamContext& Fill::Stream(StreamContext& ctx, int mode) {
    if (mode == kStreamWrite) {
        WriteNamed(ctx);
    } else {
        ReadNamed(ctx);
    }
    return ctx;
}

void Fill::WriteNamed(StreamContext& ctx) {
    detail::FillBlockCopyableBase& b = Fields();
    SetDeprecatedRoutingKey(detail::FieldText(b.m_exchangeClearingAccount));
    PutIdentifierAttachments(*this);
    PutDeprecatedKeyAttachment(*this);
    {
        detail::StagedAttachments staged(*this);
        if (!text150.empty()) staged.Text(kText150, text150);
        staged.Date(kDate186, b.date186);
        staged.Bool(kFlag213, b.flag213);
        StageAttached(staged, *this);
        CoreClass::Stream(ctx, kStreamWrite);
    }
    int32_t wireTransactionNumber = 0;
    GetIntAttachment(kFillTransactionNumberAttachment, wireTransactionNumber, false);
    ctx.WriteInt("record_no", b.record_no);
    WriteEnumAs<AEnum_FillTransCodes>(ctx, "trans_code", b.trans_code);
    ctx.WriteCoreClass("srs", srs);
    ctx.WriteInt("transactionNumberToTheWireAsInt", wireTransactionNumber);
    ctx.WriteUInt64("order_no", b.order_no);
    WriteEnumAs<BuySellCodesEnum>(ctx, "buy_sell", static_cast<signed char>(b.buy_sell));
    WriteEnumAs<AEnum_OpenCloseCodes>(ctx, "open_close", b.open_close);
    WriteEnumAs<AEnum_PartFillCodes>(ctx, "partial_fill", b.partial_fill);
    WriteEnumAs<AEnum_OrderTypeCodes>(ctx, "order_type", b.order_type);
    WriteEnumAs<AEnum_OrderResCodes>(ctx, "order_restrict", b.order_restrict);
    ctx.WriteInt("order_flags", b.order_flags);
    ctx.WriteInt("fill_cmb_code", b.fill_cmb_code);
    ctx.WriteInt("long_qty", b.long_qty);
    ctx.WriteInt("short_qty", b.short_qty);
    ctx.WriteInt("wrk_qty", b.wrk_qty);
    ctx.WriteInt("match_prc", b.match_prc);
    ctx.WriteInt("dummyPrice", 0);
    ctx.WriteInt("fee_amount", b.fee_amount);
    ctx.WriteQZTime("order_time", b.order_time);
    ctx.WriteQZDate("order_date", b.order_date);
    ctx.WriteQZTime("trans_time", b.trans_time);
    ctx.WriteQZDate("trans_date", b.trans_date);
    ctx.WriteCoreClass("m_fillModificationUserData", m_fillModificationUserData);
    WriteOwnFields(ctx);
    WriteExchangeFields(ctx);
    ctx.WriteCharArray("clearing_mbr", b.clearing_mbr);
    ctx.WriteCharArray("giveup_mbr", b.giveup_mbr);
    ctx.WriteCharArray("cntr_party", b.cntr_party);
    ctx.WriteCharArray("cntr_clg", b.cntr_clg);
    WriteEnumAs<AEnum_Account>(ctx, "acct", b.acct);
    ctx.WriteCharArray("m_exchangeClearingAccount", b.m_exchangeClearingAccount);
    ctx.WriteCharArray("m_exchangeSubAccount", b.m_exchangeSubAccount);
    ctx.WriteCharArray("m_freeText", b.m_freeText);
    ctx.WriteCharArray("source_id", b.source_id);
    ctx.WriteCharArray("fillKey", b.fillKey);
    WriteEnumAs<AEnum_OrderSourceCodes>(ctx, "m_firstSourceAppliedToOrder", b.m_firstSourceAppliedToOrder);
    ctx.WriteCharArray("exchange_order_id", b.exchange_order_id);
    ctx.WriteCharArray("site_order_key", b.site_order_key);
    ctx.WriteInt("iSession", b.iSession);
    ctx.WriteChar("cti_code", b.cti_code);
    ctx.WriteChar("origin", b.origin);
    WriteEnumAs<AEnum_FeeCodes>(ctx, "fee_code", b.fee_code);
    ctx.WriteString("user_name", user_name);
    // Left on the list when a field above fails.
    DropAllRoutingAttachments(*this);
}

void Fill::ReadNamed(StreamContext& ctx) {
    detail::FillBlockCopyableBase& b = Fields();
    CoreClass::Stream(ctx, kStreamRead);
    ctx.ReadInt(b.record_no);
    ReadEnumAs<AEnum_FillTransCodes>(ctx, b.trans_code);
    ctx.ReadRecord(srs);
    int32_t wireTransactionNumber = 0;
    ctx.ReadInt(wireTransactionNumber);
    if (wireTransactionNumber != 0) {
        transactionNumber = qz_stream_ns::FormatInteger(wireTransactionNumber);
        detail::SetIntAttachment(*this, kFillTransactionNumberAttachment, wireTransactionNumber);
    }
    ctx.ReadUInt64(b.order_no);
    ctx.ReadInt32IntoChar(b.buy_sell);
    ReadEnumAs<AEnum_OpenCloseCodes>(ctx, b.open_close);
    ReadEnumAs<AEnum_PartFillCodes>(ctx, b.partial_fill);
    ReadEnumAs<AEnum_OrderTypeCodes>(ctx, b.order_type);
    ReadEnumAs<AEnum_OrderResCodes>(ctx, b.order_restrict);
    ctx.ReadInt(b.order_flags);
    int32_t wide = 0;
    ctx.ReadInt(wide);
    b.fill_cmb_code = static_cast<int16_t>(wide);
    ctx.ReadInt(b.long_qty);
    ctx.ReadInt(b.short_qty);
    ctx.ReadInt(b.wrk_qty);
    ctx.ReadInt(b.match_prc);
    int32_t dummyPrice = 0;
    ctx.ReadInt(dummyPrice);
    ctx.ReadInt(b.fee_amount);
    ctx.ReadQZTime(b.order_time);
    ctx.ReadQZDate(b.order_date);
    ctx.ReadQZTime(b.trans_time);
    ctx.ReadQZDate(b.trans_date);
    ctx.ReadRecord(m_fillModificationUserData);
    ReadOwnFields(ctx);
    ReadExchangeFields(ctx);
    ctx.ReadCharArray(b.clearing_mbr);
    ctx.ReadCharArray(b.giveup_mbr);
    ctx.ReadCharArray(b.cntr_party);
    ctx.ReadCharArray(b.cntr_clg);
    ReadEnumAs<AEnum_Account>(ctx, b.acct);
    ctx.ReadCharArray(b.m_exchangeClearingAccount);
    ctx.ReadCharArray(b.m_exchangeSubAccount);
    ctx.ReadCharArray(b.m_freeText);
    ctx.ReadCharArray(b.source_id);
    ctx.ReadCharArray(b.fillKey);
    ReadEnumAs<AEnum_OrderSourceCodes>(ctx, b.m_firstSourceAppliedToOrder);
    ctx.ReadCharArray(b.exchange_order_id);
    ctx.ReadCharArray(b.site_order_key);
    ctx.ReadInt(b.iSession);
    ctx.ReadChar(b.cti_code);
    ctx.ReadChar(b.origin);
    ReadEnumAs<AEnum_FeeCodes>(ctx, b.fee_code);
    ctx.ReadString(user_name);

    TakeIdentifierAttachments(*this);
    DropDeprecatedKeyAttachment(*this);
    detail::TakeTextAttachment(*this, kText150, text150);
    detail::TakeDateAttachment(*this, kDate186, b.date186);
    GetRecordAttachment(kIdentityRoutingTable, identityRoutingTable, true);
    detail::TakeBoolAttachment(*this, kFlag213, b.flag213);
    TakeAttached(*this);
    NormaliseOrderSource(b.m_firstSourceAppliedToOrder, b.orderSource, b.orderSourcesMask);
}

void Fill::FasterWrite(FasterStreamContext& ctx) {
    {
        detail::StagedAttachments staged(*this);
        StageAttached(staged, *this);
        CoreClass::FasterWrite(ctx);
    }
    BlockPart::FasterWriteBlock(ctx);
    SetDeprecatedRoutingKey(detail::FieldText(Fields().m_exchangeClearingAccount));
    RoutingData::FasterWrite(ctx);
    srs.FasterWrite(ctx);
    m_fillModificationUserData.FasterWrite(ctx);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, user_name);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, text150);
    identityRoutingTable.FasterWrite(ctx);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, transactionNumber);
}

void Fill::FasterRead(FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    BlockPart::FasterReadBlock(ctx);
    RoutingData::FasterRead(ctx);
    srs.FasterRead(ctx);
    m_fillModificationUserData.FasterRead(ctx);
    qz_stream_ns::ReadString16FromFastBuffer(ctx, user_name);
    qz_stream_ns::ReadString16FromFastBuffer(ctx, text150);
    identityRoutingTable.FasterRead(ctx);
    qz_stream_ns::ReadString16FromFastBuffer(ctx, transactionNumber);
    TakeAttached(*this);
    detail::FillBlockCopyableBase& b = Fields();
    NormaliseOrderSource(b.m_firstSourceAppliedToOrder, b.orderSource, b.orderSourcesMask);
}

// ---- FillStatus ----

FillStatus::~FillStatus() = default;
QZ_DEFINE_VERCLSID(FillStatus, FillStatus_cc, "FillStatus")

StreamContext& FillStatus::Stream(StreamContext& ctx, int mode) {
    detail::FillStatusBlockCopyableBase& b = Fields();
    CoreClass::Stream(ctx, mode);
    if (mode == kStreamWrite) {
        WriteEnumAs<AEnum_FillStatusCodes>(ctx, "m_fillStatus", b.m_fillStatus);
        ctx.WriteCoreClass("m_fill", m_fill);
        ctx.WriteCharArray("m_messageText", b.m_messageText);
    } else {
        ReadEnumAs<AEnum_FillStatusCodes>(ctx, b.m_fillStatus);
        ctx.ReadRecord(m_fill);
        ctx.ReadCharArray(b.m_messageText);
    }
    return ctx;
}

void FillStatus::FasterWrite(FasterStreamContext& ctx) {
    BlockRecord::FasterWrite(ctx);
    m_fill.FasterWrite(ctx);
}

void FillStatus::FasterRead(FasterStreamContext& ctx) {
    BlockRecord::FasterRead(ctx);
    m_fill.FasterRead(ctx);
}

// ---- SessionId ----

SessionId::~SessionId() = default;
QZ_DEFINE_VERCLSID(SessionId, SessionId_cc, "SessionId")

StreamContext& SessionId::Stream(StreamContext& ctx, int mode) {
    detail::SessionIdBlockCopyableBase& b = Fields();
    CoreClass::Stream(ctx, mode);
    if (mode == kStreamWrite) {
        ctx.WriteInt("m_previousSessionId", b.m_previousSessionId);
        ctx.WriteInt("m_currentSessionId", b.m_currentSessionId);
    } else {
        ctx.ReadInt(b.m_previousSessionId);
        ctx.ReadInt(b.m_currentSessionId);
    }
    return ctx;
}

}  // namespace qz_core_ns
