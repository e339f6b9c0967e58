#include "orders/RequestForQuote.h"

#include "core/RecordSupport.h"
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
constexpr int16_t kQuoteType = 127, kCode214 = 214, kCode215 = 215, kFlag219 = 219, kText227 = 227, kValue228 = 228,
                  kText237 = 237, kText226 = 226, kText229 = 229;
}  // namespace

// ---- RFQC ----

RFQC::~RFQC() = default;
QZ_DEFINE_VERCLSID(RFQC, RFQC_cc, "RFQC")

RFQC& RFQC::operator=(const RFQC& other) {
    if (this == &other) return *this;
    BlockRecord::operator=(other);
    RoutingData::operator=(other);
    srs = other.srs;
    user_name = other.user_name;
    text237 = other.text237;
    return *this;
}

StreamContext& RFQC::Stream(StreamContext& ctx, int mode) {
    detail::RFQCBlockCopyableBase& b = Fields();
    if (mode == kStreamWrite) {
        PutRoutingAttachments(*this);
        {
            detail::StagedAttachments staged(*this);
            staged.Int(kQuoteType, b.quoteType);
            if (b.code214[0] != '\0') staged.Bytes(kCode214, b.code214, sizeof b.code214);
            if (b.code215[0] != '\0') staged.Bytes(kCode215, b.code215, sizeof b.code215);
            staged.Bool(kFlag219, b.flag219);
            if (b.text227[0] != '\0') staged.Bytes(kText227, b.text227, sizeof b.text227);
            staged.UInt(kValue228, b.value228);
            staged.Text(kText237, text237);
            CoreClass::Stream(ctx, mode);
        }
        ctx.WriteCoreClass("srs", srs);
        ctx.WriteInt("qty", b.qty);
        ctx.WriteInt("prc", b.prc);
        WriteEnumAs<AEnum_RFQActionCodes>(ctx, "action", b.action);
        WriteOwnFields(ctx);
        ctx.WriteString("user_name", user_name);
        DropAllRoutingAttachments(*this);
        return ctx;
    }
    CoreClass::Stream(ctx, mode);
    ctx.ReadRecord(srs);
    ctx.ReadInt(b.qty);
    ctx.ReadInt(b.prc);
    ReadEnumAs<AEnum_RFQActionCodes>(ctx, b.action);
    ReadOwnFields(ctx);
    ctx.ReadString(user_name);
    TakeRoutingAttachments(*this);
    DropDeprecatedKeyAttachment(*this);
    DefaultExchangeTrader();
    detail::TakeIntAttachment(*this, kQuoteType, b.quoteType);
    detail::TakeBytesAttachment(*this, kCode214, b.code214, sizeof b.code214);
    detail::TakeBytesAttachment(*this, kCode215, b.code215, sizeof b.code215);
    detail::TakeBoolAttachment(*this, kFlag219, b.flag219);
    detail::TakeBytesAttachment(*this, kText227, b.text227, sizeof b.text227);
    detail::TakeUIntAttachment(*this, kValue228, b.value228);
    detail::TakeTextAttachment(*this, kText237, text237);
    return ctx;
}

void RFQC::FasterWrite(FasterStreamContext& ctx) {
    {
        detail::StagedAttachments staged(*this);
        staged.Text(kText237, text237);
        CoreClass::FasterWrite(ctx);
    }
    BlockPart::FasterWriteBlock(ctx);
    RoutingData::FasterWrite(ctx);
    srs.FasterWrite(ctx);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, user_name);
}

void RFQC::FasterRead(FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    BlockPart::FasterReadBlock(ctx);
    RoutingData::FasterRead(ctx);
    srs.FasterRead(ctx);
    qz_stream_ns::ReadString16FromFastBuffer(ctx, user_name);
    detail::TakeTextAttachment(*this, kText237, text237);
}

// ---- RFQCRes ----

RFQCRes::~RFQCRes() = default;
QZ_DEFINE_VERCLSID(RFQCRes, RFQCRes_cc, "RFQCRes")

StreamContext& RFQCRes::Stream(StreamContext& ctx, int mode) {
    detail::RFQCResBlockCopyableBase& b = Fields();
    if (mode == kStreamWrite) {
        // Taken off again only after a write that succeeds.
        SetAttachment(kText226, text226);
        if (b.text229[0] != '\0') SetAgileAttachment(kText229, sizeof b.text229, b.text229);
        CoreClass::Stream(ctx, mode);
        ctx.WriteCoreClass("rfq", rfq);
        WriteEnumAs<AEnum_RFQStatusCodes>(ctx, "rfq_sts", b.rfq_sts);
        Attachments().Remove(kText226);
        Attachments().Remove(kText229);
        return ctx;
    }
    CoreClass::Stream(ctx, mode);
    ctx.ReadRecord(rfq);
    ReadEnumAs<AEnum_RFQStatusCodes>(ctx, b.rfq_sts);
    detail::TakeTextAttachment(*this, kText226, text226);
    detail::TakeBytesAttachment(*this, kText229, b.text229, sizeof b.text229);
    return ctx;
}

void RFQCRes::FasterWrite(FasterStreamContext& ctx) {
    SetAttachment(kText226, text226);
    BlockRecord::FasterWrite(ctx);
    rfq.FasterWrite(ctx);
    Attachments().Remove(kText226);
}

void RFQCRes::FasterRead(FasterStreamContext& ctx) {
    BlockRecord::FasterRead(ctx);
    rfq.FasterRead(ctx);
    detail::TakeTextAttachment(*this, kText226, text226);
}

}  // namespace qz_core_ns
