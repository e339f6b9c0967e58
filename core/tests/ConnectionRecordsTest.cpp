// The connection request and reply, the capability set, the login acceptance, the server
// status update, the login information record and the RPC messages: wire bytes against
// fixtures computed by hand, and what the records do with what they read.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/ConnectionRecords.h"
#include "core/DHParams.h"
#include "core/PalvorenLoginInfo.h"
#include "core/RPCMessages.h"
#include "core/tests/RecordsTestSupport.h"
#include "core/tests/TextDump.h"

using namespace qz_core_ns;
using namespace core_test;

namespace {

const std::string kTag = "44 4F 56 01 ";
// A zero identifier as an attachment value: tag, class header 497, the four parts.
const std::string kZeroUuidValue = "19 " + kTag + "F1 01 85 3C 00 00 00 00 00 00 00 00 08 " + Zeros(8);
// An empty capability set as an attachment value: tag, class header 509, no attachments, no values.
const std::string kNoCapabilitiesValue = "0A " + kTag + "FD 01 85 3C 00 00";

struct Fixture {
    const char* name;
    std::function<std::string()> bytes;
    std::string expected;
};

ConnReq SmallRequest() {
    ConnReq r;
    auto& b = r.Fields();
    b.clientPID = 1;
    b.clientIP = 0x0100007F;  // 127.0.0.1
    b.serverPID = 2;
    b.serverIP = 0x0200007F;
    b.dhParamLen = 3;
    std::memcpy(b.dhParam, "\xAA\xBB\xCC", 3);
    b.dhKeyLen = 2;
    std::memcpy(b.dhKey, "\x11\x22", 2);
    return r;
}

std::string BlockOf(const ConnReq& r) {
    return std::string(reinterpret_cast<const char*>(&r.Fields()), sizeof r.Fields());
}

class ConnectionFixtures : public ::testing::Test {
protected:
    void TearDown() override { SetUseEnhancedDHParam(false); }
};

TEST_F(ConnectionFixtures, BytesAsComputedByHand) {
    SetUseEnhancedDHParam(false);
    const Fixture fixtures[] = {
        {"request, named: attachments 180 and 188 even when zero, dhParam as count 3 and 3 bytes",
         [] {
             ConnReq r = SmallRequest();
             return Named(r);
         },
         kTag + "13 00 85 3C 02 B4 00 " + kZeroUuidValue + " BC 00 " + kNoCapabilitiesValue +
             " 01000000 00 7F000001 02000000 00 7F000002 00000000 03000000 03 AABBCC 02000000 02 1122"},
        {"request, fast: the 680-byte block, then the capabilities",
         [] {
             ConnReq r = SmallRequest();
             r.Fields().applicationID.Data1 = 0x01020304;
             r.capabilities.m_capabilities = {11, 6};
             return Fast(r);
         },
         std::string()},  // built below from the block
        {"reply, named, switch off: 256 bytes of the group as a character field",
         [] {
             ConnectReply r;
             std::memcpy(r.Fields().sInboxName, "_INBOX.1", 8);
             r.Fields().dhParamLen = 2;
             std::memcpy(r.Fields().dhParam, "\xAA\xBB", 2);
             r.Fields().dhKeyLen = 1;
             r.Fields().dhKey[0] = 0x11;
             return Named(r);
         },
         kTag + "41 00 85 3C 00 08 5F494E424F582E31 02000000 02 AABB 01000000 81 00 11 " + Zeros(127)},
        {"capabilities {5000, 3, 3}, named: count 2, then 3 and 5000",
         [] {
             ConnectionCapabilities c;
             for (int32_t v : {5000, 3, 3}) c.m_capabilities.insert(v);
             return Named(c);
         },
         kTag + "FD 01 85 3C 00 02 03000000 88130000"},
        {"capabilities {5000, 3, 3}, fast",
         [] {
             ConnectionCapabilities c;
             for (int32_t v : {5000, 3, 3}) c.m_capabilities.insert(v);
             return Fast(c);
         },
         kTag + "FD 01 08 00 0000 0000 0200 03000000 88130000"},
        {"login acceptance, named: attachment 200 always, then message and key",
         [] {
             LoginAcceptReply r("ok", "K", QZ_UUID{});
             return Named(r);
         },
         kTag + "C1 00 85 3C 01 C8 00 " + kZeroUuidValue + " 02 6F6B 01 4B"},
        {"server status update, named",
         [] {
             ServerStatusUpdate u;
             auto& b = u.Fields();
             b.status = 2;
             b.exchange = 5;
             b.priority = 1;
             b.cltAddr = 0x0100007F;
             b.accepted = 1;
             u.memberId = "M";
             u.groupId = "G";
             u.traderId = "T";
             return Named(u);
         },
         kTag + "63 01 85 3C 00 02000000 00000000 05000000 01000000 00 7F000001 00 00000000 01 01 4D 01 47 01 54"},
        {"login information, named: loginType 999 as a plain number",
         [] {
             PalvorenLoginInfo i;
             i.Fields().loginAction = 1;
             i.Fields().loginType = 999;
             i.Fields().reason = 3;
             i.ulname = "bob";
             i.msg = "hi";
             return Named(i);
         },
         kTag + "EB 01 85 3C 00 01000000 E7030000 03000000 03 626F62 02 6869"},
        {"login information, fast",
         [] {
             PalvorenLoginInfo i;
             i.Fields().loginAction = 1;
             i.ulname = "bob";
             return Fast(i);
         },
         kTag + "EB 01 08 00 0000 0C00 01000000 00000000 00000000 0300 626F62 0000"},
    };
    for (const Fixture& f : fixtures) {
        std::string expected = f.expected;
        if (expected.empty()) {
            ConnReq r = SmallRequest();
            r.Fields().applicationID.Data1 = 0x01020304;
            const std::string block = BlockOf(r);
            EXPECT_EQ(ToHex(block.substr(0, 24)), "01 00 00 00 02 00 00 00 03 00 00 00 02 00 00 00 7F 00 00 01 7F 00 00 02");
            EXPECT_EQ(ToHex(block.substr(664, 4)), "04 03 02 01");
            expected = ToHex(Hex(kTag + "13 00 08 00 0000 A802") + block + Hex("0000 0000 0200 06000000 0B000000"));
        }
        EXPECT_EQ(ToHex(f.bytes()), ToHex(Hex(expected))) << f.name;
    }
}

TEST_F(ConnectionFixtures, EveryFixtureReadsBackIntoTheSameBytes) {
    ConnReq request = SmallRequest();
    request.capabilities.m_capabilities = {6, 5000};
    request.Fields().applicationID.Data4[7] = 9;
    ConnReq back;
    ReadNamed(Named(request), back);
    EXPECT_EQ(ToHex(Fast(back)), ToHex(Fast(request)));
    EXPECT_EQ(back.Attachments().Count(), 0u) << "attachments 180 and 188 are taken out of the list";
    EXPECT_EQ(request.Attachments().Count(), 0u) << "and are not left behind by the write";
    ConnReq fast;
    ReadFast(Fast(request), fast);
    EXPECT_EQ(ToHex(Named(fast)), ToHex(Named(request)));
}

TEST_F(ConnectionFixtures, ReplyKeepsTheWholeGroupOnlyWithTheSwitch) {
    ConnectReply reply;
    for (int i = 0; i < 512; ++i) reply.Fields().dhParam[i] = static_cast<uint8_t>(i % 251 + 1);
    reply.Fields().dhParamLen = 512;
    for (const bool enhanced : {false, true}) {
        SetUseEnhancedDHParam(enhanced);
        ConnectReply back;
        ReadNamed(Named(reply), back);
        const size_t kept = enhanced ? 512 : 256;
        EXPECT_EQ(std::memcmp(back.Fields().dhParam, reply.Fields().dhParam, kept), 0) << enhanced;
        if (!enhanced) {
            EXPECT_EQ(back.Fields().dhParam[256], 0);
        }
        EXPECT_EQ(back.Fields().dhParamLen, 512);
    }
}

TEST_F(ConnectionFixtures, ReplyAttachesCapabilitiesAndTextOnlyWhenItHasThem) {
    ConnectReply reply;
    EXPECT_EQ(ToHex(Named(reply).substr(8, 1)), "00") << "no attachment";
    reply.capabilities.m_capabilities = {15};
    reply.sReplyText = "welcome";
    const std::string bytes = Named(reply);
    EXPECT_EQ(ToHex(bytes.substr(8, 3)), "02 BC 00");
    EXPECT_NE(bytes.find("\xC7\x00\x07welcome", 0, 10), std::string::npos);
    EXPECT_EQ(reply.Attachments().Count(), 0u);
    ConnectReply back;
    back.sReplyText = "old";
    ReadNamed(bytes, back);
    EXPECT_EQ(back.sReplyText, "welcome");
    EXPECT_EQ(back.capabilities.m_capabilities, std::set<int32_t>{15});
    // An empty attachment 199 empties the text; without one the text stays.
    reply.capabilities.m_capabilities.clear();
    reply.sReplyText.clear();
    ReadNamed(Named(reply), back);
    EXPECT_EQ(back.sReplyText, "welcome");
    EXPECT_EQ(back.capabilities.m_capabilities, std::set<int32_t>{15});
    std::string withEmpty = Named(reply);
    withEmpty.replace(8, 1, Hex("01 C7 00 00"));
    ReadNamed(withEmpty, back);
    EXPECT_EQ(back.sReplyText, "");
}

TEST(ConnectionRecords, RequestWithoutGroupSendsACountOfZeroAndReadsNothingIntoIt) {
    ConnReq r = SmallRequest();
    r.Fields().dhParamLen = 0;
    const std::string bytes = Named(r);
    EXPECT_NE(ToHex(bytes).find("00 00 00 00 00 02 00 00 00 02 11 22"), std::string::npos) << "length 0, count 0";
    ConnReq back;
    std::memset(back.Fields().dhParam, 0x5A, sizeof back.Fields().dhParam);
    ReadNamed(bytes, back);
    EXPECT_EQ(back.Fields().dhParam[0], 0x5A);
    EXPECT_EQ(back.Fields().dhKey[1], 0x22);
}

TEST(ConnectionRecords, RequestRefusesALengthOutsideItsArrayInBothFormsBothWays) {
    const struct {
        int32_t paramLen, keyLen;
        const char* text;
    } cases[] = {{513, 0, "ConnReq dhParamLen 513 is not within 0 to 512"},
                 {-1, 0, "ConnReq dhParamLen -1 is not within 0 to 512"},
                 {0, 129, "ConnReq dhKeyLen 129 is not within 0 to 128"},
                 {0, -5, "ConnReq dhKeyLen -5 is not within 0 to 128"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ConnReq bad;
        bad.Fields().dhParamLen = c.paramLen;
        bad.Fields().dhKeyLen = c.keyLen;
        for (const bool fast : {false, true}) {
            try {
                fast ? Fast(bad) : Named(bad);
                ADD_FAILURE() << "written";
            } catch (const qz_stream_ns::StreamOverflow& e) {
                EXPECT_EQ(std::string(e.what()), std::string("stream overflow: ") + c.text);
            }
        }
        EXPECT_EQ(bad.Attachments().Count(), 0u);
        // The same lengths as a peer would send them.
        ConnReq good;
        std::string named = Named(good);
        const size_t lengths = named.size() - 4 - 1 - 4 - 1;  // dhParamLen, count, dhKeyLen, count
        named.replace(lengths, 4, std::string(reinterpret_cast<const char*>(&c.paramLen), 4));
        named.replace(lengths + 5, 4, std::string(reinterpret_cast<const char*>(&c.keyLen), 4));
        std::string image = Fast(good);
        image.replace(12 + 8, 8, std::string(reinterpret_cast<const char*>(&c.paramLen), 4) +
                                     std::string(reinterpret_cast<const char*>(&c.keyLen), 4));
        for (const bool fast : {false, true}) {
            ConnReq target = SmallRequest();
            try {
                fast ? ReadFast(image, target) : ReadNamed(named, target);
                ADD_FAILURE() << "read";
            } catch (const qz_stream_ns::StreamUnderflow& e) {
                EXPECT_EQ(std::string(e.what()), std::string("stream underflow: ") + c.text);
            }
            EXPECT_GE(target.Fields().dhParamLen, 0);
            EXPECT_LE(target.Fields().dhParamLen, 512);
            EXPECT_GE(target.Fields().dhKeyLen, 0);
            EXPECT_LE(target.Fields().dhKeyLen, 128);
        }
    }
}

TEST(ConnectionRecords, KeyCountAboveTheKeyLengthIsRefused) {
    ConnReq r = SmallRequest();
    std::string bytes = Named(r);
    // "dhKeyLen" 2, then a count of 3 and three bytes.
    bytes.replace(bytes.size() - 3, 3, Hex("03 11 22 33"));
    ConnReq back;
    try {
        ReadNamed(bytes, back);
        ADD_FAILURE() << "read";
    } catch (const qz_stream_ns::StreamUnderflow& e) {
        EXPECT_STREQ(e.what(),
                     "stream underflow: attempt to extract more items than available storage. # in stream=3 type:unsigned "
                     "char [2]");
    }
}

TEST(ConnectionRecords, AnAttachmentThatCannotBeDecodedLeavesItsMemberAsItWas) {
    ConnReq r = SmallRequest();
    std::string bytes = Named(r);
    // Both attachment values cut to their tag.
    bytes.replace(8, 1 + 3 + 25 + 3 + 10, Hex("02 B400 04 444F5601 BC00 04 444F5601"));
    ConnReq back;
    back.Fields().applicationID.Data1 = 42;
    back.capabilities.m_capabilities = {7};
    ReadNamed(bytes, back);
    EXPECT_EQ(back.Fields().applicationID.Data1, 42u);
    EXPECT_EQ(back.capabilities.m_capabilities, std::set<int32_t>{7});
    EXPECT_EQ(back.Fields().dhKeyLen, 2);
}

TEST(ConnectionRecords, CapabilitySetCollapsesDuplicatesAndEveryReadStartsEmpty) {
    ConnectionCapabilities c;
    c.m_capabilities = {1, 2};
    ReadNamed(Hex(kTag + "FD 01 85 3C 00 03 05000000 05000000 FFFFFFFF"), c);
    EXPECT_EQ(c.m_capabilities, (std::set<int32_t>{-1, 5}));
    c.m_capabilities = {1, 2};
    ReadFast(Hex(kTag + "FD 01 08 00 0000 0000 0100 09000000"), c);
    EXPECT_EQ(c.m_capabilities, std::set<int32_t>{9});
    EXPECT_TRUE(c.HasAnyCapability());
    EXPECT_FALSE(ConnectionCapabilities().HasAnyCapability());
    EXPECT_EQ(CapabilityName(QZ_SUPPORTS_FASTER_PROTOCOL), "QZ_SUPPORTS_FASTER_PROTOCOL");
    EXPECT_EQ(CapabilityName(33), "QZ_SUPPORTS_PALVOREN_RISK_ADMINISTRATION");
    EXPECT_EQ(CapabilityName(5005), "QZ_SUPPORTS_EXCHANGE_TIMESTAMPS");
    EXPECT_EQ(CapabilityName(43), "");
}

TEST(ConnectionRecords, StatusUpdateDumpShowsTheUnnamedFieldBetweenStatusAndExchange) {
    ServerStatusUpdate u;
    u.Fields().iUnnamed = 77;
    u.Fields().exchange = 5;
    const std::string text = qz_core_test::TextDumpOf(u);
    const size_t status = text.find("status=");
    const size_t unnamed = text.find(";=77;");
    const size_t exchange = text.find("exchange=");
    ASSERT_NE(unnamed, std::string::npos) << text;
    EXPECT_LT(status, unnamed) << text;
    EXPECT_LT(unnamed, exchange) << text;
    EXPECT_NE(text.find("(ServerStatusCodes)"), std::string::npos) << text;
    EXPECT_NE(text.find("(ExchIds)"), std::string::npos) << text;
}

TEST(ConnectionRecords, LoginAcceptanceKeyTravelsButADumpMasksIt) {
    LoginAcceptReply r("accepted", "KEY-0123456789AB", QZ_UUID{7, 0, 0, {}});
    EXPECT_EQ(std::string(r.Fields().m_serverKey, 16), "KEY-0123456789AB");
    EXPECT_NE(Named(r).find("KEY-0123456789AB"), std::string::npos);
    const std::string text = qz_core_test::TextDumpOf(r);
    EXPECT_EQ(text.find("KEY-"), std::string::npos) << text;
    EXPECT_NE(text.find("accepted"), std::string::npos) << text;
    LoginAcceptReply back;
    ReadNamed(Named(r), back);
    EXPECT_EQ(back.Fields().m_uuid.Data1, 7u);
    EXPECT_EQ(std::string(back.Fields().m_serverKey, 16), "KEY-0123456789AB");
    EXPECT_EQ(back.Attachments().Count(), 0u);
}

TEST(ConnectionRecords, LoginInformationFromAShorterBlockKeepsTheReason) {
    PalvorenLoginInfo info;
    info.Fields().reason = 77;
    ReadFast(Hex(kTag + "EB 01 08 00 0000 0800 01000000 02000000 0000 0000"), info);
    EXPECT_EQ(info.Fields().loginAction, 1u);
    EXPECT_EQ(info.Fields().loginType, 2u);
    EXPECT_EQ(info.Fields().reason, 77u);
    const std::string text = qz_core_test::TextDumpOf(info);
    EXPECT_EQ(text.find("= ("), std::string::npos) << "no enumeration annotation: " << text;
}

// ---- RPC messages ----

// The named form of an RPC record from its class header on: the header of a fresh record
// of the class, then the body.
template <class T>
std::string RpcBytes(const std::string& bodyHex, size_t freshBody) {
    T fresh;
    const std::string named = Named(fresh);
    return named.substr(0, named.size() - freshBody) + Hex(bodyHex);
}

TEST(RpcMessages, AttributeListOfAKeyTwiceKeepsTheLaterValue) {
    qz_ruz_ns::_Sbl_RUZ_Message m;
    m._attrlist = {{"x", "old"}};
    ReadNamed(RpcBytes<qz_ruz_ns::_Sbl_RUZ_Message>("02 01 61 01 31 01 61 01 32", 1), m);
    EXPECT_EQ(m._attrlist, (std::map<std::string, std::string>{{"a", "2"}}));
    ReadNamed(RpcBytes<qz_ruz_ns::_Sbl_RUZ_Message>("00", 1), m);
    EXPECT_TRUE(m._attrlist.empty());
    // Written in key order: code 0 with the class name, then the list.
    m._attrlist = {{"b", "2"}, {"a", "1"}};
    const std::string bytes = Named(m);
    EXPECT_EQ(ToHex(bytes.substr(0, 6)), "44 4F 56 01 00 00");
    EXPECT_NE(bytes.find("_Sbl_RUZ_Message"), std::string::npos);
    EXPECT_EQ(ToHex(bytes.substr(bytes.size() - 9)), "02 01 61 01 31 01 62 01 32");
}

TEST(RpcMessages, AttributeLengthPastTheDataIsRefused) {
    qz_ruz_ns::_Sbl_RUZ_Message m;
    try {
        ReadNamed(RpcBytes<qz_ruz_ns::_Sbl_RUZ_Message>("01 05 61 62", 1), m);
        ADD_FAILURE() << "read";
    } catch (const qz_stream_ns::StreamUnderflow& e) {
        EXPECT_STREQ(e.what(), "stream underflow: ReadFromStream - unable to retrieve multiple data");
    }
}

TEST(RpcMessages, FieldsInTheirOrderAndTheHelperMessageDefaults) {
    qz_ruz_ns::RPCMethodCall call;
    call.arg = "A";
    call.sndr_inst = "S";
    call.reqid = 0x01020304;
    call.mid = "M";
    EXPECT_EQ(ToHex(Named(call).substr(Named(call).size() - 10)), "01 41 01 53 04 03 02 01 01 4D");
    qz_ruz_ns::RPCReturn ret;
    ret.reqid = 5;
    EXPECT_EQ(ToHex(Named(ret).substr(Named(ret).size() - 6)), "00 00 05 00 00 00");

    _EAHelperMessage fresh;
    _EAHelperMessage back;
    back.type = _EAHelperMessage::hb_t{7};
    back.uuid = "x";
    ReadNamed(Named(fresh), back);
    EXPECT_EQ(back.type, 2);
    EXPECT_EQ(back.uuid, "*INVALID*");
    EXPECT_EQ(ToHex(Named(fresh).substr(Named(fresh).size() - 14)), "02 00 00 00 09 2A 49 4E 56 41 4C 49 44 2A");
}

}  // namespace
