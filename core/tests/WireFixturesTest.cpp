// Wire bytes of the core records against fixtures computed by hand.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/BlindCarrier.h"
#include "core/CatalogueRequests.h"
#include "core/Price.h"
#include "core/ProdID.h"
#include "core/SAR_Arrays.h"
#include "core/SeriesID.h"
#include "core/TransactionCodes.h"
#include "core/tests/CoreTestSupport.h"

using namespace qz_core_ns;
using namespace qz_core_test;

namespace {

const std::string kTag = "44 4F 56 01 ";

// The header's attachment 201 holding an extension value of 0.
const std::string kExtensionZero = "01 C9 00 0C 44 4F 56 01 00 00 00 00 00 00 00 00 ";

std::string CompactBytes(Price price) {
    qz_stream_ns::FastStreamBuffer buffer(0, true);
    qz_stream_ns::StreamContext ctx(buffer, true);
    ctx.MarkBodyOnly();
    price.StreamCompact(ctx, qz_stream_ns::kStreamWrite);
    return buffer.ToString();
}

struct Fixture {
    const char* name;
    std::function<std::string()> bytes;
    std::string expected;
};

Price MakePrice(char id, bool hasPrecision, int32_t precision, int32_t decimals, int32_t value) {
    Price p;
    p.id = id;
    p.hasPrecision = hasPrecision;
    p.precision = precision;
    p.decimals = decimals;
    p.value = value;
    return p;
}

TEST(WireFixtures, BytesAsComputedByHand) {
    const Fixture fixtures[] = {
        {"default header, named",
         [] {
             Header h;
             return Named(h);
         },
         kTag + "07 00 85 3C " + kExtensionZero + "00 00 00 00 00 00 00 00 00"},
        {"default header, fast",
         [] {
             Header h;
             return Fast(h);
         },
         kTag + "07 00 08 00 00 00 20 00 " + Zeros(32) + "00 00 10 00 " + Zeros(16)},
        {"QZ_LOAD_EXCHCFG header",
         [] {
             Header h;
             h.trnCode() = QZ_LOAD_EXCHCFG;
             h.exchange() = 3;
             h.requestId() = 77;
             h.extensionValue() = 0x0102030405060708ull;
             return Named(h);
         },
         kTag + "07 00 85 3C 01 C9 00 0C 44 4F 56 01 08 07 06 05 04 03 02 01 81 91 1E 00 03 00 00 00 00 80 4D 00"},
        {"request around an integer",
         [] {
             Integer i;
             i.i = 5;
             Request r(&i);
             r.header.trnCode() = QZ_LOAD_EXCHCFG;
             return Named(r);
         },
         kTag + "0B 00 85 3C 00 0D 44 4F 56 01 2B 00 85 3C 00 05 00 00 00 " + kExtensionZero +
             "81 91 1E 00 00 00 00 00 00 00 00"},
        {"price with id, precision and decimals",
         [] {
             Price p = MakePrice('A', true, 5, 2, 100);
             return Named(p);
         },
         kTag + "B9 00 85 3C 00 26 8A 41 02 80 64"},
        {"default price",
         [] {
             Price p;
             return Named(p);
         },
         kTag + "B9 00 85 3C 00 00 01 00 C0 FF FF FF FF FF 80 80 80 00"},
        {"compact price without precision", [] { return CompactBytes(MakePrice(3, false, 1, 0, 100)); }, "03 80 64"},
        {"compact price with precision",
         [] { return CompactBytes(MakePrice(3, true, 2, 4, 100)); },
         "83 80 64 02 04 00 00 00"},
        {"compact price with a packed id",
         [] { return CompactBytes(MakePrice(0x40, false, 1, 0, kNoPriceValue)); },
         "A6 C7 80 80 80 00 82 40 00 00 00 00"},
        {"product, named",
         [] {
             ProdID p;
             p.BlockData().srs_exch_id = 5;
             p.BlockData().prod_type = 2;
             std::memcpy(p.BlockData().prod_chr, "ES", 2);
             p.prod_group = {3, 7};
             return Named(p);
         },
         kTag + "99 00 85 3C 00 05 00 00 00 02 02 03 00 00 00 07 00 00 00 02 45 53"},
        {"product, fast",
         [] {
             ProdID p;
             p.BlockData().srs_exch_id = 5;
             p.BlockData().prod_type = 2;
             std::memcpy(p.BlockData().prod_chr, "ES", 2);
             p.prod_group = {3, 7};
             return Fast(p);
         },
         kTag + "99 00 08 00 00 00 18 00 05 00 00 00 02 00 00 00 45 53 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                " 02 00 03 00 00 00 07 00 00 00"},
        {"default series, named",
         [] {
             SeriesID s;
             return Named(s);
         },
         kTag + "9D 00 85 3C 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 20 00 00 00 80 46 00 00"
                " 83 74 00 00 00 00 00 01 00 00 00 00 80 44 00 00 00 00 00 00"},
        {"WAN status array of one row",
         [] {
             SAR_WanStatusReply array(1);
             array[0].iStatus = 1;
             array[0].iBandwidth = 1000;
             array[0].stPrimary.s_addr = inet_addr("10.0.0.1");
             return Named(array);
         },
         kTag + "83 00 85 3C 01 01 00 01 00 00 00 E8 03 00 00 00 0A 00 00 01 " + Zeros(25)},
    };
    for (const Fixture& f : fixtures) EXPECT_EQ(ToHex(f.bytes()), ToHex(Hex(f.expected))) << f.name;
}

TEST(WireFixtures, ExtensionValueTravelsAsAttachmentAndLeavesTheListAsItWas) {
    Header h;
    h.extensionValue() = 42;
    h.trnNumber() = 2147483647;
    const std::string bytes = Named(h);
    EXPECT_EQ(h.Attachments().Count(), 0u);
    Header back;
    ReadNamed(bytes, back);
    EXPECT_EQ(back.extensionValue(), 42u);
    EXPECT_EQ(back.trnNumber(), 2147483647);
    EXPECT_EQ(back.Attachments().Count(), 0u);
}

TEST(WireFixtures, TrnNumberAboveTheIntRangeIsRefused) {
    // trnNumber 2147483648 as a compressed 64-bit value.
    const std::string bytes = Hex(kTag + "07 00 85 3C 00 00 88 80 80 80 00 00 00 00 00 00 00 00");
    Header h;
    try {
        ReadNamed(bytes, h);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("compressed value is larger than type accepts"), std::string::npos);
    }
}

TEST(WireFixtures, HeaderFastBlocksKeepWhatNewerPeersAdd) {
    Header h;
    // A first block of 40 bytes: 8 surplus bytes kept and sent again.
    std::string image = Hex(kTag + "07 00 08 00 00 00 28 00");
    std::string block(40, '\0');
    block[4] = 9;  // trnCode
    block[32] = 'x';
    block[39] = 'y';
    image += block + Hex("00 00 10 00") + std::string(16, '\0');
    ReadFast(image, h);
    EXPECT_EQ(h.trnCode(), 9);
    EXPECT_EQ(h.FirstBlock().Tail().size(), 8u);
    EXPECT_EQ(ToHex(Fast(h)), ToHex(image));
    Header copy(h);
    EXPECT_TRUE(copy.FirstBlock().Tail().empty());
    Header assigned;
    assigned = h;
    EXPECT_EQ(assigned.FirstBlock().Tail().size(), 8u);
    // A first block of 20 bytes leaves the rest as it was.
    Header older;
    older.nElements() = 12;
    std::string shortImage = Hex(kTag + "07 00 08 00 00 00 14 00") + std::string(20, '\1') + Hex("00 00 00 00");
    ReadFast(shortImage, older);
    EXPECT_EQ(older.requestId(), 0x01010101);
    EXPECT_EQ(older.nElements(), 12);
}

TEST(TransactionCodes, NamesByCode) {
    EXPECT_EQ(TransactionCodeTable().count, 409u);
    EXPECT_EQ(TransactionCodeName(2025), "QZ_ADM_BANCLIENT");
    EXPECT_EQ(TransactionCodeName(18550), "QZ_DH_REQUEST");
    EXPECT_EQ(TransactionCodeName(20000), "QZ_GLOBAL_EXIT");
    EXPECT_EQ(TransactionCodeName(18590), "QZ_LOAD_EXCHCFG");
    EXPECT_EQ(TransactionCodeName(0), "QZ_INVALID_TRNCODE");
    EXPECT_EQ(TransactionCodeName(1), "QZ_TEST_PING");
    EXPECT_EQ(TransactionCodeName(2), "");
    EXPECT_EQ(TransactionCodeName(30316), "QZ_ADMIN_ROUTE_ADMIN_ORDER_PASS");
    const AgileNS::EnumNameTable& t = TransactionCodeTable();
    for (size_t i = 1; i < t.count; ++i) EXPECT_LE(t.entries[i - 1].value, t.entries[i].value);
}

struct EnumBitsCase {
    void (SeriesID::*set)(char);
    char (SeriesID::*get)() const;
    char letter;
    uint32_t bits;
};

TEST(SeriesEnums, LettersAndTheirBits) {
    const EnumBitsCase cases[] = {
        {&SeriesID::SetDelivery, &SeriesID::GetDelivery, 'C', 0x1},
        {&SeriesID::SetDelivery, &SeriesID::GetDelivery, 'P', 0x2},
        {&SeriesID::SetDelivery, &SeriesID::GetDelivery, 'X', 0x0},
        {&SeriesID::SetOptionStyle, &SeriesID::GetOptionStyle, 'A', 0x4},
        {&SeriesID::SetOptionStyle, &SeriesID::GetOptionStyle, 'E', 0x8},
        {&SeriesID::SetExpiry, &SeriesID::GetExpiry, 'D', 0x10},
        {&SeriesID::SetExpiry, &SeriesID::GetExpiry, 'M', 0x20},
        {&SeriesID::SetExpiry, &SeriesID::GetExpiry, 'Q', 0x30},
        {&SeriesID::SetExpiry, &SeriesID::GetExpiry, 'Y', 0x40},
        {&SeriesID::SetExpiry, &SeriesID::GetExpiry, 'W', 0x50},
        {&SeriesID::SetDepth, &SeriesID::GetDepth, 'N', 0x80},
        {&SeriesID::SetDepth, &SeriesID::GetDepth, 'D', 0x0},
        {&SeriesID::SetHalfPipTicking, &SeriesID::GetHalfPipTicking, 'H', 0x100},
        {&SeriesID::SetTenor, &SeriesID::GetTenor, 'D', 0x200},
        {&SeriesID::SetTenor, &SeriesID::GetTenor, 'W', 0x400},
        {&SeriesID::SetTenor, &SeriesID::GetTenor, 'M', 0x600},
        {&SeriesID::SetTenor, &SeriesID::GetTenor, 'Q', 0x800},
        {&SeriesID::SetTenor, &SeriesID::GetTenor, 'Y', 0xA00},
    };
    for (const EnumBitsCase& c : cases) {
        SeriesID s;
        (s.*c.set)(c.letter);
        EXPECT_EQ(s.BlockData().m_seriesEnumFlags, c.bits) << c.letter;
        EXPECT_EQ((s.*c.get)(), c.letter) << c.letter;
    }
    SeriesID all;
    all.BlockData().m_seriesEnumFlags = 0x70;
    EXPECT_EQ(all.GetExpiry(), 'W');
    all.SetExpiry('Z');
    EXPECT_EQ(all.GetExpiry(), 'X');
}

TEST(SeriesEnums, TravelInAttachment184OfTheNamedForm) {
    SeriesID s;
    s.SetExpiry('W');
    s.SetTenor('W');
    s.BlockData().m_seriesEnumNumber = 7;
    const std::string bytes = Named(s);
    EXPECT_EQ(s.Attachments().Count(), 0u);
    // One attachment: key 184, the transfer record (tag, code 503, version, count 7, entries).
    const std::string transfer = Hex("44 4F 56 01 F7 01 85 3C 07") + std::string("X\0\0\0X\0\0\0W\0\0\0\7\0\0\0D\0\0\0N\0\0\0W\0\0\0", 28);
    EXPECT_EQ(bytes.substr(8, 4 + transfer.size()), Hex("01 B8 00 25") + transfer);
    SeriesID back;
    ReadNamed(bytes, back);
    EXPECT_EQ(back.BlockData().m_seriesEnumFlags, 0x450u);
    EXPECT_EQ(back.BlockData().m_seriesEnumNumber, 7);
    EXPECT_EQ(back.Attachments().Count(), 0u);
    // Flags 0 and a number: nothing travels in the named form.
    SeriesID numberOnly;
    numberOnly.BlockData().m_seriesEnumNumber = 7;
    SeriesID plain;
    EXPECT_EQ(Named(numberOnly), Named(plain));
}

}  // namespace
