#include "orders/Quotes.h"

#include "core/TransactionCodes.h"
#include "orders/OrderClassCodes.h"
#include "orders/OrderEnums.h"
#include "orders/RecordAttachments.h"
#include "stream/StreamContext.h"

namespace qz_core_ns {

using detail::ReadEnumAs;
using detail::WriteEnumAs;
using qz_stream_ns::FasterStreamContext;
using qz_stream_ns::kStreamWrite;
using qz_stream_ns::StreamContext;

namespace {

constexpr int16_t kText145Attachment = 145;

// The mass quote's count of valid entries, refused outside 0 to 12.
uint32_t CheckedAmount(int32_t amount) {
    if (amount < 0 || amount > MassQuote::kMaxQuotes)
        throw qz_stream_ns::StreamUnderflow("mass quote amount outside 0 to 12: " + qz_stream_ns::FormatInteger(amount));
    return static_cast<uint32_t>(amount);
}

}  // namespace

// ---- SnglQuote ----

SnglQuote::~SnglQuote() = default;
QZ_DEFINE_VERCLSID(SnglQuote, SnglQuote_cc, "SnglQuote")

StreamContext& SnglQuote::Stream(StreamContext& ctx, int mode) {
    detail::SnglQuoteBlockCopyableBase& b = Fields();
    CoreClass::Stream(ctx, mode);
    if (mode == kStreamWrite) {
        ctx.WriteCoreClass("srs", srs);
        ctx.WriteInt("bid_qty", b.bid_qty);
        ctx.WriteInt("ask_qty", b.ask_qty);
        ctx.WriteInt("bid_prc", b.bid_prc);
        ctx.WriteInt("ask_prc", b.ask_prc);
        ctx.WriteInt("bid_reserve_qty", b.bid_reserve_qty);
        ctx.WriteInt("ask_reserve_qty", b.ask_reserve_qty);
        ctx.WriteUInt64("bid_order_no", b.bid_order_no);
        ctx.WriteUInt64("ask_order_no", b.ask_order_no);
        ctx.WriteCharArray("bid_site_order_key", b.bid_site_order_key);
        ctx.WriteCharArray("ask_site_order_key", b.ask_site_order_key);
        ctx.WriteString("user_name", user_name);
        return ctx;
    }
    ctx.ReadRecord(srs);
    ctx.ReadInt(b.bid_qty);
    ctx.ReadInt(b.ask_qty);
    ctx.ReadInt(b.bid_prc);
    ctx.ReadInt(b.ask_prc);
    ctx.ReadInt(b.bid_reserve_qty);
    ctx.ReadInt(b.ask_reserve_qty);
    ctx.ReadUInt64(b.bid_order_no);
    ctx.ReadUInt64(b.ask_order_no);
    ctx.ReadCharArray(b.bid_site_order_key);
    ctx.ReadCharArray(b.ask_site_order_key);
    ctx.ReadString(user_name);
    return ctx;
}

// ---- Quote ----

Quote::~Quote() = default;
QZ_DEFINE_VERCLSID(Quote, Quote_cc, "Quote")

StreamContext& Quote::Stream(StreamContext& ctx, int mode) {
    detail::QuoteBlockCopyableBase& b = Fields();
    CoreClass::Stream(ctx, mode);
    if (mode == kStreamWrite) {
        ctx.WriteCoreClass("srs", srs);
        ctx.WriteInt("quote_type", b.quote_type);
        WriteEnumAs<AEnum_QuoteStatusCodes>(ctx, "quote_sts", b.quote_sts);
        WriteEnumAs<AEnum_QuoteActionCodes>(ctx, "quote_action", b.quote_action);
        ctx.WriteInt("bid_qty", b.bid_qty);
        ctx.WriteInt("ask_qty", b.ask_qty);
        ctx.WriteInt("bid_prc", b.bid_prc);
        ctx.WriteInt("ask_prc", b.ask_prc);
        ctx.WriteUInt64("bid_order_no", b.bid_order_no);
        ctx.WriteUInt64("ask_order_no", b.ask_order_no);
        ctx.WriteInt("bid_reserve_qty", b.bid_reserve_qty);
        ctx.WriteInt("ask_reserve_qty", b.ask_reserve_qty);
        ctx.WriteCharArray("memberId", b.memberId);
        ctx.WriteCharArray("groupId", b.groupId);
        ctx.WriteCharArray("traderId", b.traderId);
        ctx.WriteCharArray("bid_site_order_key", b.bid_site_order_key);
        ctx.WriteCharArray("ask_site_order_key", b.ask_site_order_key);
        ctx.WriteString("user_name", user_name);
        return ctx;
    }
    ctx.ReadRecord(srs);
    ctx.ReadInt(b.quote_type);
    ReadEnumAs<AEnum_QuoteStatusCodes>(ctx, b.quote_sts);
    ReadEnumAs<AEnum_QuoteActionCodes>(ctx, b.quote_action);
    ctx.ReadInt(b.bid_qty);
    ctx.ReadInt(b.ask_qty);
    ctx.ReadInt(b.bid_prc);
    ctx.ReadInt(b.ask_prc);
    ctx.ReadUInt64(b.bid_order_no);
    ctx.ReadUInt64(b.ask_order_no);
    ctx.ReadInt(b.bid_reserve_qty);
    ctx.ReadInt(b.ask_reserve_qty);
    ctx.ReadCharArray(b.memberId);
    ctx.ReadCharArray(b.groupId);
    ctx.ReadCharArray(b.traderId);
    ctx.ReadCharArray(b.bid_site_order_key);
    ctx.ReadCharArray(b.ask_site_order_key);
    ctx.ReadString(user_name);
    return ctx;
}

// ---- MassQuote ----

MassQuote::~MassQuote() = default;
QZ_DEFINE_VERCLSID(MassQuote, MassQuote_cc, "MassQuote")

StreamContext& MassQuote::Stream(StreamContext& ctx, int mode) {
    detail::MassQuoteBlockCopyableBase& b = Fields();
    if (mode == kStreamWrite) {
        const uint32_t amount = CheckedAmount(b.amount);
        CoreClass::Stream(ctx, mode);
        WriteEnumAs<AEnum_QuoteStatusCodes>(ctx, "quote_sts", b.quote_sts);
        WriteEnumAs<AEnum_QuoteActionCodes>(ctx, "quote_action", b.quote_action);
        ctx.WriteCharArray("memberId", b.memberId);
        ctx.WriteCharArray("groupId", b.groupId);
        ctx.WriteCharArray("traderId", b.traderId);
        ctx.WriteInt("amount", b.amount);
        ctx.WriteRecordArray("array", quotes, amount);
        ctx.WriteString("user_name", user_name);
        return ctx;
    }
    CoreClass::Stream(ctx, mode);
    ReadEnumAs<AEnum_QuoteStatusCodes>(ctx, b.quote_sts);
    ReadEnumAs<AEnum_QuoteActionCodes>(ctx, b.quote_action);
    ctx.ReadCharArray(b.memberId);
    ctx.ReadCharArray(b.groupId);
    ctx.ReadCharArray(b.traderId);
    ctx.ReadInt(b.amount);
    ctx.ReadRecordArray(quotes, CheckedAmount(b.amount));
    ctx.ReadString(user_name);
    return ctx;
}

void MassQuote::FasterWrite(FasterStreamContext& ctx) {
    const uint32_t amount = CheckedAmount(Fields().amount);
    BlockRecord::FasterWrite(ctx);
    for (uint32_t i = 0; i < amount; ++i) quotes[i].FasterWrite(ctx);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, user_name);
}

void MassQuote::FasterRead(FasterStreamContext& ctx) {
    BlockRecord::FasterRead(ctx);
    const uint32_t amount = CheckedAmount(Fields().amount);
    for (uint32_t i = 0; i < amount; ++i) quotes[i].FasterRead(ctx);
    qz_stream_ns::ReadString16FromFastBuffer(ctx, user_name);
}

// ---- QReply ----

QReply::~QReply() = default;
QZ_DEFINE_VERCLSID(QReply, QReply_cc, "QReply")

StreamContext& QReply::Stream(StreamContext& ctx, int mode) {
    detail::QReplyBlockCopyableBase& b = Fields();
    CoreClass::Stream(ctx, mode);
    if (mode == kStreamWrite) {
        WriteEnumAs<AEnum_IntTrnCodes>(ctx, "reqTrnCode", b.reqTrnCode);
    } else {
        ReadEnumAs<AEnum_IntTrnCodes>(ctx, b.reqTrnCode);
    }
    switch (b.reqTrnCode) {
        case QZ_QUOTE_ADD:
        case QZ_QUOTE_DEL:
            if (mode == kStreamWrite) {
                ctx.WriteCoreClass("sq", sq);
            } else {
                ctx.ReadRecord(sq);
            }
            break;
        case QZ_QUOTE_MASS_ADD:
        case QZ_QUOTE_MASS_DEL:
            if (mode == kStreamWrite) {
                ctx.WriteCoreClass("mq", mq);
            } else {
                ctx.ReadRecord(mq);
            }
            break;
        default:
            break;
    }
    if (mode == kStreamWrite) {
        ctx.WriteCharArray("msgTxt", b.msgTxt);
    } else {
        ctx.ReadCharArray(b.msgTxt);
    }
    return ctx;
}

void QReply::FasterWrite(FasterStreamContext& ctx) {
    BlockRecord::FasterWrite(ctx);
    mq.FasterWrite(ctx);
    sq.FasterWrite(ctx);
}

void QReply::FasterRead(FasterStreamContext& ctx) {
    BlockRecord::FasterRead(ctx);
    mq.FasterRead(ctx);
    sq.FasterRead(ctx);
}

// ---- FillModificationUserData ----

FillModificationUserData::FillModificationUserData() { Fields().m_deprecatedFillRecordNumber = -1; }
FillModificationUserData::~FillModificationUserData() = default;
QZ_DEFINE_VERCLSID(FillModificationUserData, FillModificationUserData_cc, "FillModificationUserData")

void FillModificationUserData::Clear() { *this = FillModificationUserData(); }

StreamContext& FillModificationUserData::Stream(StreamContext& ctx, int mode) {
    detail::FillModificationUserDataBlockCopyableBase& b = Fields();
    if (mode == kStreamWrite) {
        detail::StagedAttachments staged(*this);
        if (!text145.empty()) staged.Text(kText145Attachment, text145);
        CoreClass::Stream(ctx, mode);
        ctx.WriteInt("m_deprecatedFillRecordNumber", b.m_deprecatedFillRecordNumber);
        ctx.WriteCharArray("m_deprecatedFillKey", b.m_deprecatedFillKey);
        ctx.WriteInt("m_workstationIP", b.m_workstationIP);
        ctx.WriteCharArray("m_member", b.m_member);
        ctx.WriteCharArray("m_group", b.m_group);
        ctx.WriteCharArray("m_trader", b.m_trader);
        ctx.WriteQZDate("m_modificationDate", b.m_modificationDate);
        ctx.WriteQZTime("m_modificationTime", b.m_modificationTime);
        ctx.WriteCharArray("m_deprecatedNewExchangeClearingAccountValue", b.m_deprecatedNewExchangeClearingAccountValue);
        return ctx;
    }
    CoreClass::Stream(ctx, mode);
    ctx.ReadInt(b.m_deprecatedFillRecordNumber);
    ctx.ReadCharArray(b.m_deprecatedFillKey);
    ctx.ReadInt(b.m_workstationIP);
    ctx.ReadCharArray(b.m_member);
    ctx.ReadCharArray(b.m_group);
    ctx.ReadCharArray(b.m_trader);
    ctx.ReadQZDate(b.m_modificationDate);
    ctx.ReadQZTime(b.m_modificationTime);
    ctx.ReadCharArray(b.m_deprecatedNewExchangeClearingAccountValue);
    detail::TakeTextAttachment(*this, kText145Attachment, text145);
    return ctx;
}

void FillModificationUserData::FasterWrite(FasterStreamContext& ctx) {
    BlockRecord::FasterWrite(ctx);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, text145);
}

void FillModificationUserData::FasterRead(FasterStreamContext& ctx) {
    BlockRecord::FasterRead(ctx);
    qz_stream_ns::ReadString16FromFastBuffer(ctx, text145);
}

}  // namespace qz_core_ns
