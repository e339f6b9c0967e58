#include "tables/ProdTableRecords.h"

#include <arpa/inet.h>

#include <cstdarg>
#include <cstdio>

#include "tables/TableFields.h"

namespace qz_core_ns {

using qz_stream_ns::StreamContext;
using namespace tables_detail;

std::string tables_detail::DottedAddress(uint32_t networkAddress) {
    in_addr address{};
    address.s_addr = networkAddress;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::string tables_detail::Format(const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string text(static_cast<size_t>(n) + 1, '\0');
    va_start(args, format);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.resize(static_cast<size_t>(n));
    return text;
}

// ---- ProdTblData ----

ProdTblData::~ProdTblData() = default;
QZ_DEFINE_VERCLSID(ProdTblData, ProdTblData_cc, "ProdTblData")

void ProdTblData::StreamFields(StreamContext& ctx, int mode) {
    StreamInt(ctx, mode, "iMargin", iMargin);
    StreamInt(ctx, mode, "iPointValue", iPointValue);
    StreamInt(ctx, mode, "iPVDecimals", iPVDecimals);
    StreamInt(ctx, mode, "iProdPrecision", iProdPrecision);
    StreamInt(ctx, mode, "iPrcFormat", iPrcFormat);
    StreamInt(ctx, mode, "iPrcDispType", iPrcDispType);
    StreamInt(ctx, mode, "iNominator", iNominator);
    StreamInt(ctx, mode, "iDenominator", iDenominator);
    StreamInt(ctx, mode, "iRoundLotQty", iRoundLotQty);
    StreamInt(ctx, mode, "iDeleteFlag", iDeleteFlag);
    StreamText(ctx, mode, "szCurrency", szCurrency);
    StreamText(ctx, mode, "szTickTbl", szTickTbl);
    StreamText(ctx, mode, "szAlias", szAlias);
    StreamText(ctx, mode, "szDescription", szDescription);
}

StreamContext& ProdTblData::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    StreamFields(ctx, mode);
    return ctx;
}

// ---- ProdTblReply ----

ProdTblReply::~ProdTblReply() = default;
QZ_DEFINE_VERCLSID(ProdTblReply, ProdTblReply_cc, "ProdTblReply")

StreamContext& ProdTblReply::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (IsWrite(mode)) {
        ctx.WriteStreamable("stProd", stProd);
    } else {
        ctx.ReadStreamable(stProd);
    }
    StreamFields(ctx, mode);
    return ctx;
}

// ---- SAR_ProdTblReply ----

SAR_ProdTblReply::~SAR_ProdTblReply() = default;
QZ_DEFINE_VERCLSID(SAR_ProdTblReply, SAR_ProdTblReply_cc, "SAR_ProdTblReply")

// ---- conversions ----

void PTItemToRow(const ProdTableItem& item, ProdTblReply& row, int32_t deleteFlag) {
    row.stProd = item.stProd;
    row.iMargin = item.iMargin;
    row.iPointValue = item.iPointValue;
    row.iPVDecimals = item.iPVDecimals;
    row.iProdPrecision = item.iProdPrecision;
    row.iRoundLotQty = item.iRoundLotQty;
    row.iPrcDispType = item.iPrcDispType;
    row.iNominator = item.stTickPrice.n();
    row.iDenominator = item.stTickPrice.d();
    row.iDeleteFlag = deleteFlag;
    row.iPrcFormat = item.iFractional == 1 ? kPriceFormatFractional : kPriceFormatDecimal;
    CopyTextCut(row.szTickTbl, item.szTickTbl);
    CopyTextCut(row.szCurrency, item.szCurrency);
    CopyTextCut(row.szAlias, item.szAlias);
    CopyTextCut(row.szDescription, item.szDescription);
}

void PTRowToItem(const ProdTblReply& row, ProdTableItem& item) {
    item.stProd = row.stProd;
    item.iMargin = row.iMargin;
    item.iPointValue = row.iPointValue;
    item.iPVDecimals = row.iPVDecimals;
    item.iProdPrecision = row.iProdPrecision;
    item.iRoundLotQty = row.iRoundLotQty;
    item.iPrcDispType = row.iPrcDispType;
    item.stTickPrice.n() = row.iNominator;
    item.stTickPrice.d() = row.iDenominator;
    item.iFractional = row.iPrcFormat == kPriceFormatFractional ? 1 : 0;
    CopyTextCut(item.szTickTbl, row.szTickTbl);
    CopyTextCut(item.szCurrency, row.szCurrency);
    CopyTextCut(item.szAlias, row.szAlias);
    CopyTextCut(item.szDescription, row.szDescription);
}

}  // namespace qz_core_ns
