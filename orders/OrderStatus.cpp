#include "orders/OrderStatus.h"

#include <cstring>

#include "orders/OrderClassCodes.h"
#include "orders/OrderEnums.h"
#include "orders/RecordAttachments.h"
#include "core/RecordSupport.h"
#include "stream/StreamContext.h"

namespace qz_core_ns {

using detail::ReadEnumAs;
using detail::WriteEnumAs;
using qz_stream_ns::kStreamWrite;
using qz_stream_ns::StreamContext;

namespace {
constexpr int16_t kMessageSource = 244;
}  // namespace

// ---- OrderStatus ----

OrderStatus::~OrderStatus() = default;
QZ_DEFINE_VERCLSID(OrderStatus, OrderStatus_cc, "OrderStatus")

OrderStatus& OrderStatus::operator=(const OrderStatus& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    routed = other.routed;
    std::memcpy(msgTxt, other.msgTxt, sizeof msgTxt);
    messageSource = other.messageSource;
    return *this;
}

StreamContext& OrderStatus::Stream(StreamContext& ctx, int mode) {
    if (mode == kStreamWrite) {
        {
            detail::StagedAttachments staged(*this);
            staged.Int(kMessageSource, messageSource);
            CoreClass::Stream(ctx, mode);
        }
        ctx.WriteCoreClass("routed", routed);
        ctx.WriteCharArray("msgTxt", msgTxt);
        return ctx;
    }
    CoreClass::Stream(ctx, mode);
    ctx.ReadRecord(routed);
    ctx.ReadCharArray(msgTxt);
    detail::TakeIntAttachment(*this, kMessageSource, messageSource);
    return ctx;
}

// ---- Giveup ----

Giveup::~Giveup() = default;
QZ_DEFINE_VERCLSID(Giveup, Giveup_cc, "Giveup")

Giveup& Giveup::operator=(const Giveup& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    trans_code = other.trans_code;
    res_code = other.res_code;
    std::memcpy(giveup_mbr, other.giveup_mbr, sizeof giveup_mbr);
    std::memcpy(takeup_mbr, other.takeup_mbr, sizeof takeup_mbr);
    fill = other.fill;
    return *this;
}

StreamContext& Giveup::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kStreamWrite) {
        WriteEnumAs<AEnum_GiveupTransCodes>(ctx, "trans_code", trans_code);
        ctx.WriteInt("res_code", res_code);
        ctx.WriteCharArray("giveup_mbr", giveup_mbr);
        ctx.WriteCharArray("takeup_mbr", takeup_mbr);
        ctx.WriteCoreClass("fill", fill);
    } else {
        ReadEnumAs<AEnum_GiveupTransCodes>(ctx, trans_code);
        ctx.ReadInt(res_code);
        ctx.ReadCharArray(giveup_mbr);
        ctx.ReadCharArray(takeup_mbr);
        ctx.ReadRecord(fill);
    }
    return ctx;
}

}  // namespace qz_core_ns
