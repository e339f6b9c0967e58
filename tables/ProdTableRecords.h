#pragma once
// The records in which product tables travel between the server, the Palv servers and the
// client applications, and the stored form of one product. Tick, TickTable, SAR_ProdID and
// SAR_TickTablePS are core records (core/CatalogueReplies.h, core/SAR_Arrays.h).
#include <cstdint>

#include "core/ProdID.h"
#include "core/SAR_Arrays.h"
#include "core/TickPrice.h"
#include "stream/CoreClass.h"
#include "stream/DoesNotSupportFaster.h"
#include "stream/SAR_Array.h"
#include "tables/TableClassCodes.h"

namespace qz_core_ns {

// The price formats of a product-table row.
inline constexpr int32_t kPriceFormatFractional = 70;  // 'F'
inline constexpr int32_t kPriceFormatDecimal = 68;     // 'D'

// The product attributes of one product-table row (class code 517).
class ProdTblData : public qz_stream_ns::DoesNotSupportFasterNoQZLinkDLL<qz_stream_ns::CoreClass> {
public:
    ProdTblData() = default;
    ProdTblData(const ProdTblData&) = default;
    ProdTblData& operator=(const ProdTblData&) = default;
    ~ProdTblData() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;

    int32_t iMargin = 0;
    int32_t iPointValue = 0;
    int32_t iPVDecimals = 0;
    int32_t iProdPrecision = 0;
    int32_t iPrcFormat = 0;
    int32_t iPrcDispType = 0;
    int32_t iNominator = 0;
    int32_t iDenominator = 0;
    int32_t iRoundLotQty = 0;
    int32_t iDeleteFlag = 0;
    char szCurrency[4] = {};
    char szTickTbl[16] = {};
    char szAlias[16] = {};
    char szDescription[128] = {};

protected:
    // The fourteen fields, in stream order, without the CoreClass part.
    void StreamFields(qz_stream_ns::StreamContext& ctx, int mode);
};

// One row of a product table (class code 83): the product identity and its attributes.
class ProdTblReply : public qz_stream_ns::DoesNotSupportFasterNoQZLinkDLL<ProdTblData> {
public:
    ProdTblReply() = default;
    ProdTblReply(const ProdTblReply&) = default;
    ProdTblReply& operator=(const ProdTblReply&) = default;
    ~ProdTblReply() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;

    ProdID stProd;
};

// The rows of a QZ_PRODTBL_REPLY (class code 127). The store sends chunks of 50 rows of which
// the header's nElements are filled.
QZ_RECORD_ARRAY(SAR_ProdTblReply, ProdTblReply, 50)

// What the tick arithmetic reads of a product: the first five members of its stored form.
struct ProductTickSettings {
    TickPrice stTickPrice;
    int32_t iFractional = 0;  // 1 fractional, 0 decimal
    int32_t iPointValue = 0;
    int32_t iPrcDispType = 0;
    char szTickTbl[16] = {};
};

// The stored form of one product; never streamed as such.
struct ProdTableItem : ProductTickSettings {
    ProdID stProd;
    int32_t iMargin = 0;
    int32_t iRoundLotQty = 0;
    int32_t iProdPrecision = 0;
    int32_t iPVDecimals = 0;
    char szCurrency[4] = {};
    char szAlias[16] = {};
    char szDescription[128] = {};
};

// A row from a stored product; the delete flag goes into iDeleteFlag. Texts are cut to their
// field and end with a NUL.
void PTItemToRow(const ProdTableItem& item, ProdTblReply& row, int32_t deleteFlag);
// A stored product from a row; iDeleteFlag is not kept, and only 'F' (70) is fractional.
void PTRowToItem(const ProdTblReply& row, ProdTableItem& item);

}  // namespace qz_core_ns
