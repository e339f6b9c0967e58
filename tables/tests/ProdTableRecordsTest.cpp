// Product-table records and the binary block of the file transfer: wire bytes against
// fixtures computed by hand, round trips, the row conversions and bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "core/BlindCarrier.h"
#include "core/CatalogueReplies.h"
#include "core/tests/CoreTestSupport.h"
#include "tables/ProdTableRecords.h"
#include "tables/qz_ftp/BinaryData.h"

using namespace qz_core_ns;
using qz_core_test::Hex;
using qz_core_test::Named;
using qz_core_test::ReadNamed;
using qz_core_test::Received;
using qz_core_test::ToHex;

namespace {

const std::string kTag = "44 4F 56 01 ";
// The header's attachment 201 holding an extension value of 0, then its nine zero bytes.
const std::string kDefaultHeaderBody = "01 C9 00 0C 44 4F 56 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ";

std::string Repeat(const std::string& bytes, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += bytes;
    return out;
}

ProdTblReply SampleRow(int32_t exchange, const char* product) {
    ProdTblReply row;
    row.stProd.BlockData().srs_exch_id = exchange;
    row.stProd.BlockData().prod_type = 2;
    std::strcpy(row.stProd.BlockData().prod_chr, product);
    row.iMargin = 1000;
    row.iPointValue = 10;
    row.iPVDecimals = 2;
    row.iProdPrecision = 100;
    row.iPrcFormat = kPriceFormatDecimal;
    row.iPrcDispType = 3;
    row.iNominator = 1;
    row.iDenominator = 100;
    row.iRoundLotQty = 1;
    std::strcpy(row.szCurrency, "EUR");
    std::strcpy(row.szTickTbl, "T1");
    std::strcpy(row.szAlias, "BUND");
    std::strcpy(row.szDescription, "Euro Bund");
    return row;
}

// The body of SampleRow(5, "FGBL"): no attachments, the product, the ten numbers, the texts.
const std::string kSampleRowBody =
    "00 "
    "00 05 00 00 00 02 00 04 46 47 42 4C "
    "E8 03 00 00 0A 00 00 00 02 00 00 00 64 00 00 00 44 00 00 00 03 00 00 00 01 00 00 00 64 00 00 00 "
    "01 00 00 00 00 00 00 00 "
    "03 45 55 52 02 54 31 04 42 55 4E 44 09 45 75 72 6F 20 42 75 6E 64 ";
const std::string kDefaultRowBody = "00 00 00 00 00 00 00 00 00 " + Repeat("00 00 00 00 ", 10) + "00 00 00 00 ";

// A record made by the registry from its bytes, handed back to its factory at the end.
struct Made {
    explicit Made(const std::string& bytes) : object(Received(bytes)) {}
    ~Made() { object.Release(); }
    qz_stream_ns::Streamable* get() const { return object.Object(); }
    qz_stream_ns::FactoryCreatedObject object;
};

struct Fixture {
    const char* name;
    std::function<std::string()> bytes;
    std::string expected;
};

TEST(ProdTableWireFixtures, BytesAsComputedByHand) {
    const Fixture fixtures[] = {
        {"row with a product and texts",
         [] {
             ProdTblReply row = SampleRow(5, "FGBL");
             return Named(row);
         },
         kTag + "53 00 85 3C " + kSampleRowBody},
        {"row data alone",
         [] {
             ProdTblData data;
             data.iMargin = 7;
             std::strcpy(data.szCurrency, "USD");
             return Named(data);
         },
         kTag + "05 02 85 3C 00 07 00 00 00 " + Repeat("00 00 00 00 ", 9) + "03 55 53 44 00 00 00"},
        {"chunk of 50 with 3 filled rows: m_size 50 and all 50 rows",
         [] {
             SAR_ProdTblReply chunk(50);
             for (uint32_t i = 0; i < 3; ++i) chunk[i] = SampleRow(5, "FGBL");
             return Named(chunk);
         },
         kTag + "7F 00 85 3C 32 32 " + Repeat(kSampleRowBody, 3) + Repeat(kDefaultRowBody, 47)},
        {"default tick table: empty name, no entries, 20 default ticks",
         [] {
             TickTable table;
             return Named(table);
         },
         kTag + "E3 00 85 3C 00 00 00 00 00 00 14 " + Repeat("00 00 00 00 00 00 00 00 00 ", 20)},
        {"binary block of 3 bytes",
         [] {
             BinaryData block;
             block.m_sData = std::string("\x01\x00\xFF", 3);
             return Named(block);
         },
         kTag + "FF 00 85 3C 00 " + kDefaultHeaderBody + "03 01 00 FF"},
    };
    for (const Fixture& f : fixtures) EXPECT_EQ(ToHex(f.bytes()), ToHex(Hex(f.expected))) << f.name;
}

TEST(ProdTableRecords, RecordsComeBackFromTheirBytesThroughTheRegistry) {
    ProdTblReply row = SampleRow(7, "ES");
    Made made(Named(row));
    auto* back = dynamic_cast<ProdTblReply*>(made.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Named(*back), Named(row));

    SAR_ProdTblReply chunk(50);
    chunk[1] = SampleRow(9, "FDAX");
    Made madeChunk(Named(chunk));
    auto* chunkBack = dynamic_cast<SAR_ProdTblReply*>(madeChunk.get());
    ASSERT_NE(chunkBack, nullptr);
    EXPECT_EQ(chunkBack->Size(), 50u);
    EXPECT_STREQ((*chunkBack)[1].stProd.BlockData().prod_chr, "FDAX");

    BinaryData block;
    block.m_cHeader.trnCode() = 18512;
    block.m_cHeader.requestId() = 1234;
    block.m_sData = std::string("\0\x7F\x80\xFF", 4);
    Made madeBlock(Named(block));
    auto* blockBack = dynamic_cast<BinaryData*>(madeBlock.get());
    ASSERT_NE(blockBack, nullptr);
    EXPECT_EQ(blockBack->m_sData, block.m_sData);
    EXPECT_EQ(blockBack->m_cHeader.requestId(), 1234);
}

TEST(ProdTableRecords, AReplyCopyCarriesItsRows) {
    SAR_ProdTblReply rows(50);
    rows[2] = SampleRow(3, "X");
    Reply reply(&rows);
    reply.header.nElements() = 3;
    Reply copy(reply);
    auto* copied = dynamic_cast<SAR_ProdTblReply*>(copy.Payload());
    ASSERT_NE(copied, nullptr);
    ASSERT_NE(copied, &rows);
    EXPECT_EQ(Named(*copied), Named(rows));
}

TEST(ProdTableRecords, FastFormIsRefusedAndArraysRefuseMoreRowsThanTheySay) {
    ProdTblReply row;
    EXPECT_THROW(qz_core_test::Fast(row), std::logic_error);
    BinaryData block;
    EXPECT_THROW(qz_core_test::Fast(block), std::logic_error);
    // m_size 2, then a count of 3.
    SAR_ProdTblReply chunk;
    try {
        ReadNamed(Hex(kTag + "7F 00 85 3C 02 03 " + Repeat(kDefaultRowBody, 3)), chunk);
        FAIL() << "read more rows than the array holds";
    } catch (const qz_stream_ns::StreamUnderflow& e) {
        EXPECT_NE(std::string(e.what()).find("attempt to extract more items than available storage. # in stream=3"),
                  std::string::npos)
            << e.what();
    }
    // A binary block whose data length runs past the input.
    BinaryData truncated;
    EXPECT_THROW(ReadNamed(Hex(kTag + "FF 00 85 3C 00 " + kDefaultHeaderBody + "09 01 02"), truncated),
                 qz_stream_ns::StreamUnderflow);
}

TEST(ProdTableRecords, RowsAndStoredProductsConvertBothWays) {
    struct Case {
        int32_t rowFormat;
        int32_t itemFlag;
        int32_t backFormat;
    } formats[] = {{kPriceFormatFractional, 1, kPriceFormatFractional},
                   {kPriceFormatDecimal, 0, kPriceFormatDecimal},
                   {'f', 0, kPriceFormatDecimal},
                   {0, 0, kPriceFormatDecimal}};
    for (const Case& c : formats) {
        ProdTblReply row = SampleRow(5, "FGBL");
        row.iPrcFormat = c.rowFormat;
        row.iDeleteFlag = 1;
        ProdTableItem item;
        PTRowToItem(row, item);
        EXPECT_EQ(item.iFractional, c.itemFlag) << c.rowFormat;
        EXPECT_EQ(item.stTickPrice.n(), 1);
        EXPECT_EQ(item.stTickPrice.d(), 100);
        EXPECT_EQ(item.iProdPrecision, 100);
        EXPECT_STREQ(item.szDescription, "Euro Bund");
        ProdTblReply back;
        PTItemToRow(item, back, 0);
        EXPECT_EQ(back.iPrcFormat, c.backFormat) << c.rowFormat;
        EXPECT_EQ(back.iDeleteFlag, 0);
        back.iPrcFormat = row.iPrcFormat;
        back.iDeleteFlag = row.iDeleteFlag;
        EXPECT_EQ(Named(back), Named(row));
    }
}

TEST(ProdTableRecords, TextsFillingTheirFieldKeepAllButTheLastCharacterAndANul) {
    ProdTableItem item;
    std::memset(item.szDescription, 'd', sizeof item.szDescription);
    std::memset(item.szTickTbl, 't', sizeof item.szTickTbl);
    std::memset(item.szCurrency, 'c', sizeof item.szCurrency);
    std::memset(item.szAlias, 'a', sizeof item.szAlias);
    ProdTblReply row;
    PTItemToRow(item, row, 1);
    EXPECT_EQ(row.iDeleteFlag, 1);
    EXPECT_EQ(std::string(row.szDescription), std::string(127, 'd'));
    EXPECT_EQ(std::string(row.szTickTbl), std::string(15, 't'));
    EXPECT_EQ(std::string(row.szCurrency), std::string(3, 'c'));
    EXPECT_EQ(std::string(row.szAlias), std::string(15, 'a'));

    std::memset(row.szDescription, 'r', sizeof row.szDescription);
    ProdTableItem back;
    PTRowToItem(row, back);
    EXPECT_EQ(std::string(back.szDescription), std::string(127, 'r'));
    EXPECT_EQ(back.szDescription[127], '\0');
}

}  // namespace
