// The user records: wire bytes of both forms against fixtures computed by hand, round trips,
// copies, text dumps and bad input.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "core/tests/CoreTestSupport.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "stream/Protocol.h"
#include "users/UserRecords.h"

using namespace qz_core_ns;
using qz_core_test::Fast;
using qz_core_test::Hex;
using qz_core_test::Named;
using qz_core_test::ReadFast;
using qz_core_test::ReadNamed;
using qz_core_test::ToHex;

namespace {

const std::string kTag = "44 4F 56 01 ";

// A user with one exchange login, one account and one product.
CCoreUser SampleUser() {
    CCoreUser u;
    u.Fields().requestTime = 0x01020304;
    u.Fields().address = inet_addr("10.1.2.3");
    u.Fields().features = 5;
    u.m_sName = "bob";
    u.m_sPassword = "pw";
    u.m_sVersions = "V1";
    CLogin& l = u.m_mapLogins[7];
    l.Fields().m_iId = 7;
    l.Fields().m_iPreferredServer = 0x102;
    l.Fields().account = 3;
    l.Fields().m_bOwner = true;
    l.Fields().m_bPrimary = true;
    l.m_sMember = "M";
    l.m_sGroup = "G";
    l.m_sTrader = "T";
    l.m_sClearingFirm = "CF";
    CAccount& a = u.m_mapAccounts[7]["acc"];
    a.Fields().m_iId = 1;
    a.Fields().m_eOrderPermissions = 2;
    a.m_sName = "A";
    CProduct& p = u.m_mapProducts["ES"];
    p.m_cProdID.BlockData().srs_exch_id = 5;
    p.m_cProdID.BlockData().prod_type = 2;
    std::memcpy(p.m_cProdID.BlockData().prod_chr, "ES", 2);
    p.Fields().m_eProdQOS = 1;
    return u;
}

// Named form: header 297, the four attachments (request time, address, features as typed
// values; versions raw), no enciphered items, the fields, then the three maps.
const std::string kSampleNamed =
    kTag + "29 01 85 3C "
           "04 AE 00 08 44 4F 56 01 04 03 02 01 "
           "AF 00 08 44 4F 56 01 0A 01 02 03 "
           "B9 00 08 44 4F 56 01 05 00 00 00 "
           "C2 00 02 56 31 "
           "00 "                     // m_encryptedData
           "01 03 62 6F 62 02 70 77 "  // m_bLoginOK, m_sName, m_sPassword
           // m_mapLogins: one entry, key 7; the login: attachments 120 "CF" and 121 (account 3)
           "01 07 00 00 00 "
           "02 78 00 02 43 46 79 00 08 44 4F 56 01 03 00 00 00 00 "
           "07 00 00 00 01 01 01 4D 01 47 01 54 00 02 01 00 00 "
           // m_mapAccounts: key 7 -> { "acc" -> account 1 "A", fill -1, order 2 }
           "01 07 00 00 00 01 03 61 63 63 00 01 00 00 00 01 41 FF FF FF FF 02 00 00 00 "
           // m_mapProducts: "ES" -> product of ProdID 5/2/"ES", quality 1, price -1
           "01 02 45 53 00 00 05 00 00 00 02 00 02 45 53 01 00 00 00 FF FF FF FF";

// Fast form: header 297 version 8.0, no attachments, the 20-byte block, three texts, the maps.
const std::string kSampleFast =
    kTag + "29 01 08 00 00 00 "
           "14 00 00 00 00 00 04 03 02 01 0A 01 02 03 05 00 00 00 01 00 00 00 "
           "03 00 62 6F 62 02 00 70 77 02 00 56 31 "
           "01 00 07 00 00 00 00 00 10 00 07 00 00 00 02 01 00 00 03 00 00 00 01 01 00 00 "
           "01 00 4D 01 00 47 01 00 54 00 00 02 00 43 46 "
           "01 00 07 00 00 00 01 00 03 00 61 63 63 00 00 0C 00 01 00 00 00 FF FF FF FF 02 00 00 00 01 00 41 "
           "01 00 02 00 45 53 00 00 08 00 01 00 00 00 FF FF FF FF "
           "00 00 18 00 05 00 00 00 02 00 00 00 45 53 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

// A text dump that keeps the strings and annotations it is shown.
class TextDump : public qz_stream_ns::Protocol {
public:
    TextDump() { m_format = 1; }
    Protocol* Clone() const override { return new TextDump(*this); }
    void Annotate(const std::string& text) override { *out << "#" << text << ";"; }
    void InsertInteger(const char* name, const char*, bool, int, const void*, bool, bool) override { *out << name << ";"; }
    void InsertRawInteger(const char* name, const char*, int, const void*) override { *out << name << ";"; }
    void InsertChars(const char* name, const char* chars, uint32_t length, const int*) override {
        *out << name << "=" << std::string(chars, length) << ";";
    }
    void InsertString(const char* name, const std::string& text, const int*) override { *out << name << "=" << text << ";"; }
    void InsertBlock(const char* name, const void*, uint32_t) override { *out << name << ";"; }
    void InsertRaw(const char* name, uint32_t length, const void* bytes) override {
        *out << name << "=" << std::string(static_cast<const char*>(bytes), length) << ";";
    }
    void ExtractInteger(bool, int, void*, bool, bool) override {}
    void ExtractRawInteger(int, void*) override {}
    void ExtractChars(qz_stream_ns::CountedBuffer&, const int*) override {}
    void ExtractString(std::string&, const int*) override {}
    void ExtractRaw(uint32_t, void*) override {}
    std::shared_ptr<std::ostringstream> out = std::make_shared<std::ostringstream>();
};

std::string Dump(qz_stream_ns::Streamable& record) {
    std::stringstream sink;
    TextDump proto;
    qz_stream_ns::StreamContext ctx(sink, proto);
    record.Stream(ctx, qz_stream_ns::kStreamWrite);
    return dynamic_cast<TextDump*>(ctx.GetProtocol())->out->str();
}

void ExpectSameAsSample(const CCoreUser& u) {
    EXPECT_EQ(u.Fields().requestTime, 0x01020304u);
    EXPECT_EQ(u.Fields().address, inet_addr("10.1.2.3"));
    EXPECT_EQ(u.Fields().features, 5);
    EXPECT_TRUE(u.Fields().m_bLoginOK);
    EXPECT_EQ(u.m_sName, "bob");
    EXPECT_EQ(u.m_sPassword, "pw");
    EXPECT_EQ(u.m_sVersions, "V1");
    ASSERT_EQ(u.m_mapLogins.size(), 1u);
    const CLogin& l = u.m_mapLogins.at(7);
    EXPECT_EQ(l.Fields().m_iPreferredServer, 0x102);
    EXPECT_EQ(l.Fields().account, 3);
    EXPECT_TRUE(l.Fields().m_bOwner && l.Fields().m_bPrimary);
    EXPECT_EQ(l.m_sMember + l.m_sGroup + l.m_sTrader + l.m_sClearingFirm, "MGTCF");
    EXPECT_EQ(u.m_mapAccounts.at(7).at("acc").m_sName, "A");
    EXPECT_EQ(u.m_mapAccounts.at(7).at("acc").Fields().m_eFillPermissions, -1);
    EXPECT_EQ(u.m_mapProducts.at("ES").m_cProdID.BlockData().srs_exch_id, 5);
    EXPECT_EQ(u.m_mapProducts.at("ES").Fields().m_eProdQOS, 1);
    EXPECT_EQ(u.Attachments().Count(), 0u);
}

}  // namespace

TEST(UserRecords, BothFormsOfAUserAreTheBytesComputedByHand) {
    CCoreUser u = SampleUser();
    EXPECT_EQ(ToHex(Named(u)), ToHex(Hex(kSampleNamed)));
    // The fast form carries no enciphered items.
    u.m_encryptedData = {"cipher one", "cipher two"};
    EXPECT_EQ(ToHex(Fast(u)), ToHex(Hex(kSampleFast)));
}

TEST(UserRecords, RoundTripsThroughBothFormsAndTheRegistry) {
    CCoreUser fromNamed;
    ReadNamed(Hex(kSampleNamed), fromNamed);
    ExpectSameAsSample(fromNamed);
    CCoreUser fromFast;
    ReadFast(Hex(kSampleFast), fromFast);
    ExpectSameAsSample(fromFast);
    qz_stream_ns::FactoryCreatedObject created = qz_core_test::Received(Hex(kSampleNamed));
    auto* received = dynamic_cast<CCoreUser*>(created.Object());
    ASSERT_NE(received, nullptr);
    ExpectSameAsSample(*received);
    created.Release();
    // Enciphered items travel in the named form.
    CCoreUser sent = SampleUser();
    sent.m_encryptedData = {"one", "two"};
    CCoreUser back;
    ReadNamed(Named(sent), back);
    EXPECT_EQ(back.m_encryptedData, sent.m_encryptedData);
}

TEST(UserRecords, NamedWriteCarriesItsAttachmentsOnlyWhileItWrites) {
    CCoreUser u = SampleUser();
    u.SetAttachment(kLoginNoticeKey, "notice");
    const std::string bytes = Named(u);
    for (int16_t key : {kUserRequestTimeKey, kUserAddressKey, kUserFeaturesKey, kUserVersionsKey}) {
        std::string value;
        EXPECT_FALSE(u.GetAttachment(key, value)) << key;
    }
    std::string notice;
    EXPECT_TRUE(u.GetAttachment(kLoginNoticeKey, notice));
    EXPECT_EQ(notice, "notice");
    EXPECT_EQ(u.m_mapLogins.at(7).Attachments().Count(), 0u);  // 120 and 121 gone again too
    CCoreUser back;
    ReadNamed(bytes, back);
    EXPECT_EQ(back.Attachments().Count(), 1u);
    EXPECT_TRUE(back.GetAttachment(kLoginNoticeKey, notice));
}

TEST(UserRecords, ReadingKeepsWhatTheAttachmentsDoNotCarry) {
    // Without any attachment the versions text and the block values stay as they were.
    const std::string bytes = Hex(kTag + "29 01 85 3C 00 00 01 01 78 00 00 00 00");
    CCoreUser target;
    target.m_sVersions = "kept";
    target.Fields().requestTime = 99;
    ReadNamed(bytes, target);
    EXPECT_EQ(target.m_sName, "x");
    EXPECT_EQ(target.m_sVersions, "kept");
    EXPECT_EQ(target.Fields().requestTime, 99u);
    // An attachment that does not decode leaves its field too.
    CCoreUser odd;
    odd.Fields().requestTime = 7;
    const std::string good = Named(odd);
    std::string broken = good;
    const size_t at = broken.find(Hex("AE 00 08"));
    ASSERT_NE(at, std::string::npos);
    broken[at + 3] = 'X';  // no stream tag in the value
    CCoreUser read;
    read.Fields().requestTime = 55;
    ReadNamed(broken, read);
    EXPECT_EQ(read.Fields().requestTime, 55u);
    EXPECT_EQ(read.Attachments().Count(), 0u);
}

TEST(UserRecords, DefaultsAndEmptyMaps) {
    CCoreUser u;
    EXPECT_TRUE(u.Fields().m_bLoginOK);
    uint32_t local = 0;
    ASSERT_TRUE(qz_coreutils_ns::SysGetIPAddress(&local, std::string()));
    EXPECT_EQ(u.Fields().address, local);
    CAccount a;
    EXPECT_EQ(a.Fields().m_eFillPermissions, -1);
    EXPECT_EQ(a.Fields().m_eOrderPermissions, -1);
    CProduct p;
    EXPECT_EQ(p.Fields().m_eProdQOS, 0);
    EXPECT_EQ(p.Fields().m_ePricePermissions, -1);
    // Empty maps: a count of 0 each; reading them empties the target's maps.
    u.Fields().address = 0;
    const std::string bytes = Named(u);
    EXPECT_EQ(ToHex(bytes).substr(ToHex(bytes).size() - 14), "00 00 00 00 00");  // name, password, three maps
    CCoreUser target = SampleUser();
    ReadNamed(bytes, target);
    EXPECT_TRUE(target.m_mapLogins.empty() && target.m_mapAccounts.empty() && target.m_mapProducts.empty());
}

TEST(UserRecords, CopiesAreDeepAndOnlyAssignmentKeepsTheBlockTail) {
    // A block of 24 bytes from a newer peer: 4 surplus bytes.
    std::string image = Hex(kSampleFast);
    const size_t block = Hex(kTag + "29 01 08 00 00 00").size();
    image[block] = 24;
    image.insert(block + 2 + 20, "tail");
    CCoreUser received;
    ReadFast(image, received);
    ASSERT_EQ(received.BlockTail().size(), 4u);
    EXPECT_EQ(Fast(received), image);
    CCoreUser copy(received);
    EXPECT_TRUE(copy.BlockTail().empty());
    copy.m_mapLogins.at(7).m_sMember = "changed";
    EXPECT_EQ(received.m_mapLogins.at(7).m_sMember, "M");
    CCoreUser assigned;
    assigned = received;
    EXPECT_EQ(assigned.BlockTail().size(), 4u);
    EXPECT_EQ(Fast(assigned), image);
    assigned = assigned;
    EXPECT_EQ(Fast(assigned), image);
}

TEST(UserRecords, TextDumpsShowNoPassword) {
    CCoreUser u = SampleUser();
    u.m_sPassword = "userSecret";
    u.m_mapLogins.at(7).m_sPassword = "exchSecret";
    u.SetAttachment(kNewPasswordKey, "newSecret");
    const std::string text = Dump(u);
    EXPECT_EQ(text.find("Secret"), std::string::npos) << text;
    EXPECT_NE(text.find("#map: m_mapLogins;"), std::string::npos) << text;
    EXPECT_NE(text.find("#pair: (assoc entry);"), std::string::npos) << text;
    EXPECT_NE(text.find("m_sName=bob;"), std::string::npos) << text;
    // The record itself keeps them.
    std::string newPassword;
    EXPECT_TRUE(u.GetAttachment(kNewPasswordKey, newPassword));
    EXPECT_EQ(newPassword, "newSecret");
    EXPECT_EQ(u.m_sPassword, "userSecret");
    // Stripping empties every one of them.
    u.StripPasswords();
    EXPECT_TRUE(u.m_sPassword.empty());
    EXPECT_TRUE(u.m_mapLogins.at(7).m_sPassword.empty());
    EXPECT_TRUE(u.GetAttachment(kNewPasswordKey, newPassword));
    EXPECT_TRUE(newPassword.empty());
    // Without a back end the maps refuse as every field does.
    qz_stream_ns::StreamContext none;
    EXPECT_THROW(u.Stream(none, qz_stream_ns::kStreamWrite), std::logic_error);
}

TEST(UserRecords, BadInputIsRefusedWithoutReadingPastTheBytes) {
    struct Case {
        const char* name;
        bool fast;
        std::string bytes;
        const char* text;
    };
    const Case cases[] = {
        {"named login count beyond the bytes", false,
         kTag + "29 01 85 3C 00 00 01 01 78 00 FF FF FF 0F", "ReadFromStream - unable to retrieve data"},
        {"named account count beyond the bytes", false,
         kTag + "29 01 85 3C 00 00 01 01 78 00 00 8F FF FF 7F", "ReadFromStream - unable to retrieve data"},
        {"named product key longer than the bytes", false,
         kTag + "29 01 85 3C 00 00 01 01 78 00 00 00 01 7F 45", "ReadFromStream - unable to retrieve multiple data"},
        {"fast login count beyond the bytes", true,
         kTag + "29 01 08 00 00 00 00 00 00 00 00 00 00 00 FF FF", "ReadFromStream - unable to retrieve data"},
        {"fast product key longer than the bytes", true,
         kTag + "29 01 08 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 FF 00 45 53 00 00",
         "ReadFromStream - unable to retrieve multiple data"},
        {"fast block longer than the bytes", true, kTag + "29 01 08 00 00 00 40 00 00 00",
         "ReadFromStream - unable to retrieve multiple data"},
    };
    for (const Case& c : cases) {
        CCoreUser u;
        try {
            if (c.fast) {
                ReadFast(Hex(c.bytes), u);
            } else {
                ReadNamed(Hex(c.bytes), u);
            }
            ADD_FAILURE() << c.name;
        } catch (const qz_stream_ns::StreamUnderflow& e) {
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << c.name << ": " << e.what();
        }
    }
    CCoreUser sample = SampleUser();
    qz_core_test::ExpectEveryCutThrows(sample);
}
