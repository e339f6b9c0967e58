#include "limits/LimitRecords.h"

#include "core/BlockTail.h"
#include "limits/LimitFields.h"
#include "stream/FasterStreamContext.h"
#include "stream/StreamContext.h"

namespace qz_deprecated_core_ns {

using qz_core_ns::AssignBlockWithTail;
using qz_stream_ns::FasterStreamContext;
using qz_stream_ns::StreamContext;

using namespace detail;

// ---- LCTraderInfo ----

LCTraderInfo& LCTraderInfo::operator=(const LCTraderInfo& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<detail::LCTraderInfoBlockCopyableBase>(*this, other);
    sUserId = other.sUserId;
    szBofAccount = other.szBofAccount;
    return *this;
}
LCTraderInfo::~LCTraderInfo() = default;
QZ_DEFINE_VERCLSID(LCTraderInfo, LCTraderInfo_cc, "LCTraderInfo")

StreamContext& LCTraderInfo::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    auto& b = BlockData();
    StreamString(ctx, mode, "sUserId", sUserId);
    StreamText(ctx, mode, "szMember", b.szMember);
    StreamText(ctx, mode, "szGroup", b.szGroup);
    StreamText(ctx, mode, "szTrader", b.szTrader);
    StreamText(ctx, mode, "szAlias", b.szAlias);
    StreamString(ctx, mode, "szBofAccount", szBofAccount);
    return ctx;
}

void LCTraderInfo::FasterWrite(FasterStreamContext& ctx) {
    CoreClass::FasterWrite(ctx);
    FasterWriteBlock(ctx);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, sUserId);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, szBofAccount);
}

void LCTraderInfo::FasterRead(FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    FasterReadBlock(ctx);
    qz_stream_ns::ReadString16FromFastBuffer(ctx, sUserId);
    qz_stream_ns::ReadString16FromFastBuffer(ctx, szBofAccount);
}

// ---- LCCreditLimit ----

LCCreditLimit& LCCreditLimit::operator=(const LCCreditLimit& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<detail::LCCreditLimitBlockCopyableBase>(*this, other);
    return *this;
}
LCCreditLimit::~LCCreditLimit() = default;
QZ_DEFINE_VERCLSID(LCCreditLimit, LCCreditLimit_cc, "LCCreditLimit")

StreamContext& LCCreditLimit::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    auto& b = BlockData();
    StreamInt(ctx, mode, "iCredit", b.iCredit);
    StreamText(ctx, mode, "szCurrency", b.szCurrency);
    StreamEnum<AEnum_LCPermitted>(ctx, mode, "eTradingPermitted", b.eTradingPermitted);
    StreamEnum<AEnum_LCIgnorePL>(ctx, mode, "eIgnorePL", b.eIgnorePL);
    StreamEnum<AEnum_LCRiskCheck>(ctx, mode, "eRiskCheck", b.eRiskCheck);
    StreamDateTimeWho(ctx, mode, b);
    StreamAddress(ctx, mode, "stIPAddress", b.stIPAddress);
    return ctx;
}

void LCCreditLimit::FasterWrite(FasterStreamContext& ctx) {
    CoreClass::FasterWrite(ctx);
    FasterWriteBlock(ctx);
}

void LCCreditLimit::FasterRead(FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    FasterReadBlock(ctx);
}

// ---- LCExchTrader ----

LCExchTrader& LCExchTrader::operator=(const LCExchTrader& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<detail::LCExchTraderBlockCopyableBase>(*this, other);
    return *this;
}
LCExchTrader::~LCExchTrader() = default;
QZ_DEFINE_VERCLSID(LCExchTrader, LCExchTrader_cc, "LCExchTrader")

StreamContext& LCExchTrader::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    auto& b = BlockData();
    StreamInt(ctx, mode, "iExchange", b.iExchange);
    StreamText(ctx, mode, "szMember", b.szMember);
    StreamText(ctx, mode, "szGroup", b.szGroup);
    StreamText(ctx, mode, "szTrader", b.szTrader);
    return ctx;
}

void LCExchTrader::FasterWrite(FasterStreamContext& ctx) {
    CoreClass::FasterWrite(ctx);
    FasterWriteBlock(ctx);
}

void LCExchTrader::FasterRead(FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    FasterReadBlock(ctx);
}

// ---- LCProductLimit ----

LCProductLimit& LCProductLimit::operator=(const LCProductLimit& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<detail::LCProductLimitBlockCopyableBase>(*this, other);
    stProduct = other.stProduct;
    return *this;
}
LCProductLimit::~LCProductLimit() = default;
QZ_DEFINE_VERCLSID(LCProductLimit, LCProductLimit_cc, "LCProductLimit")

StreamContext& LCProductLimit::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    auto& b = BlockData();
    if (IsWrite(mode)) {
        ctx.WriteStreamable("stProduct", stProduct);
    } else {
        ctx.ReadStreamable(stProduct);
    }
    StreamInt(ctx, mode, "iTrdMargin", b.iTrdMargin);
    StreamEnum<AEnum_LCTradeout>(ctx, mode, "eTradeOut", b.eTradeOut);
    StreamInt(ctx, mode, "iMaxOrdQty", b.iMaxOrdQty);
    StreamInt(ctx, mode, "iMaxPos", b.iMaxPos);
    StreamDateTimeWho(ctx, mode, b);
    StreamAddress(ctx, mode, "stIPAddress", b.stIPAddress);
    return ctx;
}

void LCProductLimit::FasterWrite(FasterStreamContext& ctx) {
    CoreClass::FasterWrite(ctx);
    FasterWriteBlock(ctx);
    stProduct.FasterWrite(ctx);
}

void LCProductLimit::FasterRead(FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    FasterReadBlock(ctx);
    stProduct.FasterRead(ctx);
}

// ---- LCPrice ----

LCPrice& LCPrice::operator=(const LCPrice& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<detail::LCPriceBlockCopyableBase>(*this, other);
    return *this;
}
LCPrice::~LCPrice() = default;
QZ_DEFINE_VERCLSID(LCPrice, LCPrice_cc, "LCPrice")

StreamContext& LCPrice::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    auto& b = BlockData();
    StreamInt(ctx, mode, "precision", b.precision);
    StreamInt(ctx, mode, "decimals", b.decimals);
    StreamInt(ctx, mode, "value", b.value);
    return ctx;
}

void LCPrice::FasterWrite(FasterStreamContext& ctx) {
    CoreClass::FasterWrite(ctx);
    FasterWriteBlock(ctx);
}

void LCPrice::FasterRead(FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    FasterReadBlock(ctx);
}

// ---- arrays ----

SAR_LCExchTrader::~SAR_LCExchTrader() = default;
QZ_DEFINE_VERCLSID(SAR_LCExchTrader, SAR_LCExchTrader_cc, "SAR_LCExchTrader")
SAR_LCProductLimit::~SAR_LCProductLimit() = default;
QZ_DEFINE_VERCLSID(SAR_LCProductLimit, SAR_LCProductLimit_cc, "SAR_LCProductLimit")

}  // namespace qz_deprecated_core_ns
