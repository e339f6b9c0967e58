// The acknowledgement, the series creation request and the file download messages: wire bytes
// against fixtures computed by hand, and what the records keep of what they read.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "core/FileDownload.h"
#include "core/SeriesCreateReq.h"
#include "core/TrnACK.h"
#include "core/tests/RecordsTestSupport.h"

using namespace qz_core_ns;
using namespace core_test;
using qz_core_test::Keys;

namespace {

const std::string kTag = "44 4F 56 01 ";

struct Fixture {
    const char* name;
    std::function<std::string()> bytes;
    std::string expected;
};

FileDownloadDataReply TenBytes() {
    FileDownloadDataReply r;
    r.m_fileToDownload = "a.txt";
    r.Fields().m_datasize = 10;
    std::memcpy(r.Fields().m_data, "0123456789", 10);
    return r;
}

TEST(TransactionRecords, BytesAsComputedByHand) {
    const std::string legs = Named(*std::make_unique<FullLegList>()).substr(8);
    const std::string typedZero = "08 " + kTag + "00 00 00 00";
    const Fixture fixtures[] = {
        {"acknowledgement, named",
         [] {
             TrnACK a;
             a.Fields().clAddr = 0x0100007F;
             a.Fields().pid = 5;
             return Named(a);
         },
         kTag + "39 00 85 3C 00 00 7F000001 05000000"},
        {"acknowledgement, fast",
         [] {
             TrnACK a;
             a.Fields().clAddr = 0x0100007F;
             a.Fields().pid = 5;
             return Fast(a);
         },
         kTag + "39 00 08 00 0000 0800 7F000001 05000000"},
        {"series creation, named: the routing attachments, 147 always, the own fields, the legs",
         [] {
             SeriesCreateReq r;
             return Named(r);
         },
         kTag + "29 00 85 3C 08 8A00 0C " + Zeros(12) + "8B00 04 " + Zeros(4) + "8C00 0C " + Zeros(12) + "FC00 " +
             typedZero + " FD00 " + typedZero + " 0101 " + typedZero + " CC00 00 9300 00 00 00 00 " + ToHex(legs)},
        {"series creation, fast: the codes in the block, the text as attachment 147",
         [] {
             SeriesCreateReq r;
             std::memcpy(r.Fields().code214, "AB", 2);
             std::memcpy(r.Fields().code215, "CDE", 3);
             r.text147 = "t";
             return Fast(r);
         },
         kTag + "29 00 08 00 0100 9300 0100 74 0700 414200 43444500 5800 " + Zeros(88) + "0000 " +
             ToHex(Fast(*std::make_unique<FullLegList>()).substr(8))},
        {"file data of 10 bytes, named: 10 bytes under \"file\"",
         [] {
             FileDownloadDataReply r = TenBytes();
             return Named(r);
         },
         kTag + "0B 02 85 3C 00 05 612E747874 0A000000 0A 30313233343536373839"},
        {"file data of 10 bytes, fast: the whole 2048-byte data area",
         [] {
             FileDownloadDataReply r = TenBytes();
             return Fast(r);
         },
         kTag + "0B 02 08 00 0000 0408 0A000000 30313233343536373839 " + Zeros(2038) + "0500 612E747874"},
        {"download refused, named: the error before the file",
         [] {
             FileDownloadRejectReply r;
             r.m_errorMessage = "no";
             r.m_fileToDownload = "f";
             return Named(r);
         },
         kTag + "0F 02 85 3C 00 02 6E6F 01 66"},
        {"download refused, fast: the error before the file",
         [] {
             FileDownloadRejectReply r;
             r.m_errorMessage = "no";
             r.m_fileToDownload = "f";
             return Fast(r);
         },
         kTag + "0F 02 08 00 0000 0000 0200 6E6F 0100 66"},
        {"download request, named and fast",
         [] {
             FileDownloadRequest r;
             r.m_fileToDownload = "f";
             return Named(r) + Fast(r);
         },
         kTag + "07 02 85 3C 00 01 66 " + kTag + "07 02 08 00 0000 0000 0100 66"},
    };
    for (const Fixture& f : fixtures) EXPECT_EQ(ToHex(f.bytes()), ToHex(Hex(f.expected))) << f.name;
    FileDownloadStartReply start;
    FileDownloadEndReply end;
    EXPECT_EQ(ToHex(Named(start).substr(4, 2)), "09 02");
    EXPECT_EQ(ToHex(Named(end).substr(4, 2)), "0D 02");
}

TEST(TransactionRecords, AcknowledgementKeepsTheTailOfANewerPeer) {
    const std::string image = Hex(kTag + "39 00 08 00 0000 0C00 7F000001 05000000 DEADBEEF");
    TrnACK a;
    ReadFast(image, a);
    EXPECT_EQ(a.Fields().pid, 5);
    EXPECT_EQ(ToHex(Fast(a)), ToHex(image)) << "L = 12, the 4 surplus bytes after the block";
    TrnACK copy;
    copy = a;
    EXPECT_EQ(ToHex(Fast(copy)), ToHex(image));
}

TEST(TransactionRecords, SeriesCreationWritesItsCodesOnlyWhenSetAndLeavesItsListAsBefore) {
    SeriesCreateReq r;
    r.SetAttachment(7, "keep");
    const std::string withoutCodes = Named(r);
    EXPECT_EQ(Keys(r), std::vector<int>{7});
    SeriesCreateReq back;
    ReadNamed(withoutCodes, back);
    EXPECT_EQ(Keys(back), std::vector<int>{7});

    std::memcpy(r.Fields().code214, "AB", 2);
    std::memcpy(r.Fields().code215, "CDE", 3);
    r.text147 = "free text";
    r.SetDeprecatedRoutingKey("KEY");
    const std::string withCodes = Named(r);
    EXPECT_NE(withCodes.find(Hex("D600 03 414200")), std::string::npos) << "attachment 214, 3 raw bytes";
    EXPECT_NE(withCodes.find(Hex("D700 04 43444500")), std::string::npos) << "attachment 215, 4 raw bytes";
    EXPECT_NE(withCodes.find(Hex("CC00 03 4B4559")), std::string::npos) << "the deprecated key as attachment 204";
    EXPECT_EQ(Keys(r), std::vector<int>{7});
    EXPECT_EQ(r.DeprecatedRoutingKey(), "") << "emptied with the routing attachments";
    ReadNamed(withCodes, back);
    EXPECT_STREQ(back.Fields().code214, "AB");
    EXPECT_STREQ(back.Fields().code215, "CDE");
    EXPECT_EQ(back.text147, "free text");
    EXPECT_EQ(Keys(back), std::vector<int>{7});
}

TEST(TransactionRecords, SeriesCreationReadWithoutAnExchangeTraderTakesTheOwnOne) {
    SeriesCreateReq r;
    r.SetQZDetailsMGT("OWNMBR", "OG", "OWNTRD");
    r.SetExchangeDetailsMGT("EXMBR", "EG", "");
    SeriesCreateReq back;
    ReadNamed(Named(r), back);
    EXPECT_EQ(back.GetExchangeMember(), "OWNMBR");
    EXPECT_EQ(back.GetExchangeGroup(), "OG");
    EXPECT_EQ(back.GetExchangeTrader(), "OWNTRD");
    r.SetExchangeDetailsMGT("EXMBR", "EG", "EXTRD");
    ReadNamed(Named(r), back);
    EXPECT_EQ(back.GetExchangeMember(), "EXMBR");
    EXPECT_EQ(back.GetExchangeTrader(), "EXTRD");
}

TEST(TransactionRecords, SeriesCreationWithATextTooLongForAnAttachmentIsWrittenWithoutIt) {
    SeriesCreateReq r;
    r.text147.assign(24577, 't');
    const std::string bytes = Named(r);
    EXPECT_EQ(bytes.find(std::string(100, 't')), std::string::npos);
    SeriesCreateReq back;
    back.text147 = "before";
    ReadNamed(bytes, back);
    EXPECT_EQ(back.text147, "before");
}

TEST(TransactionRecords, FileDataOfTenBytesReadsBackInBothForms) {
    FileDownloadDataReply r = TenBytes();
    for (const bool fast : {false, true}) {
        FileDownloadDataReply back;
        std::memset(back.Fields().m_data, 'z', sizeof back.Fields().m_data);
        fast ? ReadFast(Fast(r), back) : ReadNamed(Named(r), back);
        EXPECT_EQ(back.Fields().m_datasize, 10u);
        EXPECT_EQ(std::string(back.Fields().m_data, 10), "0123456789");
        EXPECT_EQ(back.Fields().m_data[10], fast ? '\0' : 'z') << "the named form carries the valid bytes only";
        EXPECT_EQ(back.m_fileToDownload, "a.txt");
    }
}

TEST(TransactionRecords, FileDataAbove2048BytesIsRefusedInBothFormsBothWays) {
    FileDownloadDataReply bad = TenBytes();
    bad.Fields().m_datasize = 2049;
    const std::string text = "FileDownloadDataReply m_datasize 2049 is more than its 2048 data bytes";
    for (const bool fast : {false, true}) {
        try {
            fast ? Fast(bad) : Named(bad);
            ADD_FAILURE() << "written";
        } catch (const qz_stream_ns::StreamOverflow& e) {
            EXPECT_EQ(e.what(), "stream overflow: " + text);
        }
    }
    FileDownloadDataReply good = TenBytes();
    std::string named = Named(good);
    named.replace(named.find(Hex("0A000000")), 4, Hex("01080000"));
    std::string image = Fast(good);
    image.replace(12, 4, Hex("01080000"));
    for (const bool fast : {false, true}) {
        FileDownloadDataReply target = TenBytes();
        try {
            fast ? ReadFast(image, target) : ReadNamed(named, target);
            ADD_FAILURE() << "read";
        } catch (const qz_stream_ns::StreamUnderflow& e) {
            EXPECT_EQ(e.what(), "stream underflow: " + text);
        }
        EXPECT_EQ(target.Fields().m_datasize, 10u) << "the size it had";
    }
}

TEST(TransactionRecords, CopiesCarryEveryMember) {
    SeriesCreateReq r;
    std::memcpy(r.Fields().code214, "AB", 2);
    r.text147 = "x";
    r.SetQZDetailsMGT("M", "G", "T");
    r.SetDeprecatedRoutingKey("K");
    r.legs.legList.emplace_back();
    SeriesCreateReq copy;
    copy = r;
    EXPECT_EQ(ToHex(Fast(copy)), ToHex(Fast(r)));
    EXPECT_EQ(copy.DeprecatedRoutingKey(), "K");
    EXPECT_EQ(copy.legs.legList.size(), 1u);
    FileDownloadRejectReply reject;
    reject.m_errorMessage = "e";
    reject.m_fileToDownload = "f";
    FileDownloadRejectReply rejectCopy;
    rejectCopy = reject;
    EXPECT_EQ(ToHex(Named(rejectCopy)), ToHex(Named(reject)));
}

}  // namespace
