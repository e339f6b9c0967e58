#include "core/LoginReq.h"

#include <arpa/inet.h>

#include <memory>
#include <sstream>

#include "core/tests/RecordsTestSupport.h"
#include "core/tests/TextDump.h"
#include "stream/DOVFactoryRegistry.h"

namespace {

using namespace core_test;
using qz_core_ns::LoginReq;
using qz_core_ns::SAR_LoginReq;

// The fields of a default request after its attachments and blob list.
const std::string kDefaultFields =
    "00 00"           // sUserId, sUserPasswd
    " 00 00 00"       // memberId, groupId, traderId
    " 00000000"       // acct
    " 00 00 00"       // clearingFirm, passwd, chgPasswd
    " E7030000"       // loginType 999
    " 00000000 00000000"  // service, timeStamp
    " 00 00000000 00000000 00 00000000 00000000"  // cltAddress, cltPid, srvAddress, srvPid
    " 00 00 00 00 00";  // szHndOffMbr, szHndOffGrp, szHndOffTrd, szCustId, sMsg

TEST(LoginReq, DefaultNamedBytes) {
    LoginReq r;
    const std::string expected = NamedHeader("15 00") +
                                 Hex("02 D800 05 444F5601 01 D900 05 444F5601 01")  // flags 216, 217
                                 + Hex("00")  // m_encryptedData
                                 + Hex(kDefaultFields);
    EXPECT_EQ(ToHex(Named(r)), ToHex(expected));
    EXPECT_EQ(ToHex(Named(r)), ToHex(expected));  // the same bytes twice
    EXPECT_EQ(r.Attachments().Count(), 0u);
}

TEST(LoginReq, FilledNamedBytesAndRoundTrip) {
    LoginReq r;
    auto& f = r.Fields();
    r.sUserId = "ann";
    std::strcpy(f.memberId, "MEM1");
    std::strcpy(f.traderId, "TRD");
    f.acct = 3;
    f.service = 13;
    f.cltAddress = inet_addr("10.0.0.1");
    f.cltPid = 4711;
    f.brokerId = 0x0102;
    f.flag217 = false;
    r.sMsg = "hi";
    r.SetAttachment(7, "x");
    const std::string expected =
        NamedHeader("15 00") +
        Hex("04 0700 01 78"                 // the record's own attachment, then 205 (broker id),
            " CD00 06 444F5601 0201"        // 216 and 217 (bools)
            " D800 05 444F5601 01 D900 05 444F5601 00")
        + Hex("00 03 616E6E 00 04 4D454D31 00 03 545244 03000000 00 00 00 E7030000 0D000000 00000000"
              " 00 0A000001 67120000 00 00000000 00000000 00 00 00 00 02 6869");
    const std::string bytes = Named(r);
    EXPECT_EQ(ToHex(bytes), ToHex(expected));
    LoginReq back;
    ReadNamed(bytes, back);
    EXPECT_EQ(back.sUserId, "ann");
    EXPECT_STREQ(back.Fields().memberId, "MEM1");
    EXPECT_EQ(back.Fields().brokerId, 0x0102);
    EXPECT_EQ(back.Fields().companyId, 0);
    EXPECT_TRUE(back.Fields().flag216);
    EXPECT_FALSE(back.Fields().flag217);
    EXPECT_EQ(back.Fields().cltAddress, inet_addr("10.0.0.1"));
    EXPECT_EQ(back.sMsg, "hi");
    EXPECT_EQ(back.Attachments().Count(), 1u);
    EXPECT_EQ(r.Attachments().Count(), 1u);
}

TEST(LoginReq, PeerWithoutFlagAttachmentsReadsTrue) {
    const std::string bytes = NamedHeader("15 00") + Hex("00 00") + Hex(kDefaultFields);
    LoginReq r;
    ReadNamed(bytes, r);
    EXPECT_TRUE(r.Fields().flag216);
    EXPECT_TRUE(r.Fields().flag217);
    EXPECT_EQ(r.Fields().brokerId, 0);
    EXPECT_EQ(r.Fields().loginType, 999);
}

TEST(LoginReq, FastBytes) {
    LoginReq r;
    r.sUserId = "u";
    std::string block(200, '\0');
    std::memcpy(block.data(), &r.Fields(), 200);
    EXPECT_EQ(block[4], '\xE7');
    EXPECT_EQ(block[44], 1);
    EXPECT_EQ(block[45], 1);
    const std::string expected = FastHeader("15 00") + Hex("0000 0000 0000") + Hex("C800") + block + Hex("0100 75 0000 0000");
    EXPECT_EQ(ToHex(Fast(r)), ToHex(expected));
    LoginReq back;
    back.Fields().loginType = 5;
    ReadFast(expected, back);
    EXPECT_EQ(back.Fields().loginType, 999);
    EXPECT_EQ(back.sUserId, "u");
}

const std::vector<char>& EncryptedTail(const LoginReq& r) {
    return static_cast<const qz_stream_ns::EmptyBlockCopyableExtension&>(r).Tail();
}

struct TailCase {
    uint16_t length;
    size_t surplus;
};

class LoginReqTail : public ::testing::TestWithParam<TailCase> {};

TEST_P(LoginReqTail, ShorterKeepsFieldsLongerKeepsSurplus) {
    const TailCase c = GetParam();
    std::string block(c.length, '\x41');
    const std::string bytes = FastHeader("15 00") + Hex("0000 0000 0000") +
                              std::string{static_cast<char>(c.length & 0xFF), static_cast<char>(c.length >> 8)} +
                              block + Hex("0000 0000 0000");
    LoginReq r;
    std::memset(&r.Fields(), 0x7A, 200);
    ReadFast(bytes, r);
    const auto* raw = reinterpret_cast<const uint8_t*>(&r.Fields());
    for (size_t i = 0; i < 200; ++i) ASSERT_EQ(raw[i], i < c.length ? 0x41 : 0x7A) << i;
    EXPECT_EQ(r.BlockTail().size(), c.surplus);
    if (c.length >= 200) {
        EXPECT_EQ(ToHex(Fast(r)), ToHex(bytes));
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, LoginReqTail,
                         ::testing::Values(TailCase{180, 0}, TailCase{200, 0}, TailCase{210, 10}));

TEST(LoginReq, CopiesKeepBlobsAndStrings) {
    LoginReq source;
    source.m_encryptedData = {"b1", "b2"};
    source.sUserId = "u";
    std::strcpy(source.Fields().passwd, "secret");
    ReadFast(FastHeader("15 00") + Hex("0000 0300 010203 0000 CA00") + std::string(202, '\x01') + Hex("0000 0000 0000"),
             source);
    ASSERT_EQ(source.BlockTail().size(), 2u);
    ASSERT_EQ(EncryptedTail(source).size(), 3u);
    LoginReq copy(source);
    EXPECT_EQ(copy.BlockTail().size(), 0u);
    EXPECT_EQ(EncryptedTail(copy).size(), 0u);
    EXPECT_EQ(std::memcmp(&copy.Fields(), &source.Fields(), 200), 0);
    LoginReq assigned;
    assigned = source;
    EXPECT_EQ(assigned.BlockTail().size(), 2u);
    EXPECT_EQ(EncryptedTail(assigned).size(), 3u);
    EXPECT_EQ(ToHex(Fast(assigned)), ToHex(Fast(source)));
}

TEST(LoginReq, RegistryMakesLoginData) {
    LoginReq r;
    r.sUserId = "x";
    const std::string bytes = Named(r);
    qz_stream_ns::FastStreamBuffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    qz_stream_ns::StreamContext ctx(buffer, false);
    qz_stream_ns::FactoryCreatedObject created = qz_stream_ns::DOVFactoryRegistry::CreateFromStream(ctx);
    auto* data = dynamic_cast<qz_connectivity_ns::LoginData*>(created.Object());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->sUserId, "x");
    EXPECT_EQ(data->GetVerClsId().GetClassCode(), 21);
    EXPECT_EQ(data->GetVerClsId().GetClassName(), "LoginData");
    EXPECT_EQ(Named(*data), bytes);
    created.Release();
}

TEST(SAR_LoginReq, FreshArrayWritesFiveDefaults) {
    SAR_LoginReq array;
    LoginReq element;
    const std::string body = Named(element).substr(8);
    std::string expected = Hex("444F5601 7500 853C 05 05");
    for (int i = 0; i < 5; ++i) expected += body;
    EXPECT_EQ(ToHex(Named(array)), ToHex(expected));
}

TEST(SAR_LoginReq, TooManyElementsIsRefused) {
    LoginReq element;
    const std::string body = Named(element).substr(8);
    std::string bytes = Hex("444F5601 7500 853C 05 06");
    for (int i = 0; i < 6; ++i) bytes += body;
    SAR_LoginReq array;
    array[0].sUserId = "old";
    try {
        ReadNamed(bytes, array);
        FAIL() << "no exception";
    } catch (const qz_stream_ns::StreamUnderflow& e) {
        EXPECT_NE(std::string(e.what()).find("attempt to extract more items than available storage. # in stream=6 type:"),
                  std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("LoginReq [5]"), std::string::npos) << e.what();
    }
}

TEST(LoginReq, TextDumpNamesValuesAndHidesSecrets) {
    LoginReq r;
    r.sUserPasswd = "userSecret";
    std::strcpy(r.Fields().passwd, "exchSecret");
    std::strcpy(r.Fields().chgPasswd, "newSecret");
    r.Fields().acct = 4;
    r.Fields().service = 20;
    const std::string text = qz_core_test::TextDumpOf(r);
    EXPECT_EQ(text.find("Secret"), std::string::npos) << text;
    EXPECT_NE(text.find(" 999 = (LoginTypes) QZ_LOGIN_MIN "), std::string::npos) << text;
    EXPECT_NE(text.find(" 4 = (Account) G1 "), std::string::npos) << text;
    EXPECT_NE(text.find(" 20 = (Services) UNIVERSAL LOGIN "), std::string::npos) << text;
}

}  // namespace
