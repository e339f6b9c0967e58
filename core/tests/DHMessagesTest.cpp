// The Diffie-Hellman messages through the stand-in daemon: what a listener of the subject
// receives, the reply from the peer table, and the failures of the messaging.
#include "core/DHMessages.h"

#include <cstring>
#include <vector>

#include "core/BlindCarrier.h"
#include "core/DHCipher.h"
#include "core/DHParamFileGroups.h"
#include "core/DHParams.h"
#include "core/EncryptedData.h"
#include "core/Header.h"
#include "core/tests/MessagingTestSupport.h"
#include "core/tests/RecordsTestSupport.h"
#include "messaging/client/DaemonMonitor.h"

namespace {

using namespace core_test;
using qz_stream_ns::DOVmSender;
using qz_stream_ns::Streamable;

const std::string kGroup = qz_core_ns::DHParamFileGroups()[0];
constexpr int32_t kExchange = 7;
constexpr uint32_t kServerAddress = 0x0200000A;

// What a listener saw of one message.
struct Seen {
    int32_t trnCode = 0;
    int32_t exchange = 0;
    std::string replySubject;
    bool isReply = false;
    qz_core_ns::detail::DHParamBlockCopyableBase param{};
};

Seen Record(DOVmSender* reply, Streamable* object) {
    Seen s;
    if (reply != nullptr) s.replySubject = reply->GetSubject().GetText();
    if (auto* header = dynamic_cast<qz_core_ns::Header*>(object)) {
        s.trnCode = header->trnCode();
        s.exchange = header->exchange();
    } else if (auto* envelope = dynamic_cast<qz_core_ns::Reply*>(object)) {
        s.isReply = true;
        s.trnCode = envelope->header.trnCode();
        s.exchange = envelope->header.exchange();
        if (auto* param = dynamic_cast<qz_core_ns::DHParam*>(envelope->Payload())) s.param = param->BlockData();
    }
    return s;
}

class DHMessages : public MessagingTest {
protected:
    void SetUp() override {
        qz_core_ns::ClearPeerDHParams();
        config_test::Log().Clear();
        MessagingTest::SetUp();
    }
    // Listens on the subject, recording what arrives.
    void Listen(DOVmSession& session, const char* subject) {
        m_listener.handler = [this](DOVmSession&, const DOVmSubject&, DOVmSender* reply, Streamable* object) {
            m_seen.push_back(Record(reply, object));
        };
        session.CreateListener(subject, &m_listener);
    }

    TestListener m_listener;
    std::vector<Seen> m_seen;
};

TEST_F(DHMessages, RequestAndInitArriveAsBareHeaders) {
    DOVmSession session("dhtest", "7500", "", 0);
    Listen(session, "DH.TEST.PV.7");
    int results[2] = {-1, -1};
    m_listener.tick = [&](DOVmSession& s) {
        results[0] = qz_core_ns::PublishDHRequest(kExchange, s, "DH.TEST.PV.7", DOVmSubject("DH.TEST.INBOX", 7500));
        results[1] = qz_core_ns::PublishDHInit(s, "DH.TEST.PV.7");
    };
    session.CreateTimer(&m_listener, 0, false);
    RunUntil(session, m_listener, [&] { return m_listener.count.load() >= 2; });
    m_listener.Close();
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[1], 1);
    ASSERT_EQ(m_seen.size(), 2u);
    EXPECT_FALSE(m_seen[0].isReply);
    EXPECT_EQ(m_seen[0].trnCode, 18550);
    EXPECT_EQ(m_seen[0].exchange, kExchange);
    EXPECT_EQ(m_seen[0].replySubject, "DH.TEST.INBOX");
    EXPECT_EQ(m_seen[1].trnCode, 18554);
    EXPECT_EQ(m_seen[1].exchange, 0);
    EXPECT_EQ(config_test::Log().Take().find("ERROR"), std::string::npos);
}

TEST_F(DHMessages, ReplyCarriesTheStoredParametersAndAnUnknownPairSendsNothing) {
    std::vector<uint8_t> key(64);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xC0 + i);
    ASSERT_EQ(qz_core_ns::StorePeerDHParams(kExchange, kServerAddress, kGroup.data(),
                                            static_cast<uint32_t>(kGroup.size()), key.data(),
                                            static_cast<uint32_t>(key.size())),
              1);
    DOVmSession session("dhtest", "7500", "", 0);
    Listen(session, "DH.TEST.CLIENTS");
    int unknown[2] = {-1, -1};
    int known = -1;
    m_listener.tick = [&](DOVmSession& s) {
        unknown[0] = qz_core_ns::ReplyDHParams(kExchange, kServerAddress + 1, s, "DH.TEST.CLIENTS");
        unknown[1] = qz_core_ns::ReplyDHParams(kExchange + 1, kServerAddress, s, "DH.TEST.CLIENTS");
        known = qz_core_ns::ReplyDHParams(kExchange, kServerAddress, s, "DH.TEST.CLIENTS");
    };
    session.CreateTimer(&m_listener, 0, false);
    RunUntil(session, m_listener, [&] { return m_listener.count.load() >= 1; });
    m_listener.Close();
    EXPECT_EQ(unknown[0], 0);
    EXPECT_EQ(unknown[1], 0);
    EXPECT_EQ(known, 1);
    // The unknown pairs were asked first on the same subject: had they sent, they came first.
    ASSERT_EQ(m_seen.size(), 1u);
    const Seen& s = m_seen[0];
    ASSERT_TRUE(s.isReply);
    EXPECT_EQ(s.trnCode, 18551);
    EXPECT_EQ(s.exchange, kExchange);
    EXPECT_EQ(s.param.iExchange, kExchange);
    EXPECT_EQ(s.param.iIPAddr, kServerAddress);
    ASSERT_EQ(s.param.iPGParamsLen, static_cast<int32_t>(kGroup.size()));
    EXPECT_EQ(std::string(s.param.szPGParams, kGroup.size()), kGroup);
    EXPECT_EQ(std::string(s.param.szPGParams + kGroup.size(), 512 - kGroup.size()),
              std::string(512 - kGroup.size(), '\0'));
    ASSERT_EQ(s.param.iPubKeyLen, 64);
    EXPECT_EQ(std::vector<uint8_t>(s.param.szPubKey, s.param.szPubKey + 64), key);
    EXPECT_EQ(std::vector<uint8_t>(s.param.szPubKey + 64, s.param.szPubKey + 128), std::vector<uint8_t>(64, 0));
}

// The server asks the risk server for its parameters; the risk server answers from its table;
// the server stores what arrived, enciphers login data for it, and the risk server deciphers
// it with its own key. Both sides run on one event loop: the server's login-data agreement
// and the risk server's parameter agreement are separate objects.
TEST_F(DHMessages, PeersExchangingRequestAndReplyAgreeAKey) {
    qz_core_ns::DHAgreement& own = qz_core_ns::ParamAgreement();
    ASSERT_EQ(own.SetDomainText(kGroup.data(), static_cast<uint32_t>(kGroup.size())), 0);
    ASSERT_EQ(own.GenerateKeys(), 0);
    ASSERT_EQ(qz_core_ns::StorePeerDHParams(kExchange, kServerAddress, kGroup.data(),
                                            static_cast<uint32_t>(kGroup.size()), own.PublicKey().data(),
                                            static_cast<uint32_t>(own.PublicKey().size())),
              1);
    DOVmSession session("dhtest", "7500", "", 0);
    TestListener riskServer;
    int answered = -1;
    riskServer.handler = [&](DOVmSession& s, const DOVmSubject&, DOVmSender* reply, Streamable* object) {
        auto* header = dynamic_cast<qz_core_ns::Header*>(object);
        if (header == nullptr || header->trnCode() != 18550 || reply == nullptr) return;
        answered = qz_core_ns::ReplyDHParams(header->exchange(), kServerAddress, s, reply->GetSubject().GetText());
    };
    session.CreateListener("DH.TEST.PV.7", &riskServer);
    qz_core_ns::EncryptedData login;
    bool stored = false;
    m_listener.handler = [&](DOVmSession&, const DOVmSubject&, DOVmSender*, Streamable* object) {
        auto* envelope = dynamic_cast<qz_core_ns::Reply*>(object);
        auto* param = envelope != nullptr ? dynamic_cast<qz_core_ns::DHParam*>(envelope->Payload()) : nullptr;
        if (param == nullptr || envelope->header.trnCode() != 18551 || !param->HasUsableLengths()) return;
        const auto& p = param->BlockData();
        qz_core_ns::ClearPeerDHParams();  // only what came over the wire is used
        stored = qz_core_ns::StorePeerDHParams(p.iExchange, p.iIPAddr, p.szPGParams, p.iPGParamsLen, p.szPubKey,
                                               p.iPubKeyLen) == 1;
        char passwd[16] = "s3cret";
        stored = stored && login.EncryptBuffer(p.iExchange, p.iIPAddr, passwd, sizeof passwd);
    };
    session.CreateListener("DH.TEST.INBOX", &m_listener);
    m_listener.tick = [&](DOVmSession& s) {
        qz_core_ns::PublishDHRequest(kExchange, s, "DH.TEST.PV.7", DOVmSubject("DH.TEST.INBOX", 7500));
    };
    session.CreateTimer(&m_listener, 0, false);
    RunUntil(session, m_listener, [&] { return m_listener.count.load() >= 1; });
    riskServer.Close();
    m_listener.Close();
    EXPECT_EQ(answered, 1);
    ASSERT_TRUE(stored);
    ASSERT_EQ(login.m_encryptedData.size(), 1u);
    EXPECT_EQ(login.m_encryptedData[0].find("s3cret"), std::string::npos);
    std::string text;
    ASSERT_TRUE(login.DecryptFirstParam(text));
    EXPECT_EQ(text, std::string("s3cret") + std::string(10, '\0'));
}

// A session whose daemon went: no publisher can be had for the subject.
TEST_F(DHMessages, SendAfterTheDaemonWentIsLoggedAndReported) {
    const uint8_t key[4] = {1, 2, 3, 4};
    ASSERT_EQ(qz_core_ns::StorePeerDHParams(kExchange, kServerAddress, "3046", 4, key, 4), 1);
    DOVmSession session("dhtest", "7500", "", 0);
    ASSERT_TRUE(m_daemon->Stop());
    ASSERT_TRUE(qzmd_testing::WaitUntil([] { return !qzm::api::detail::IsDaemonConnected(); }, 3000));
    config_test::Log().Clear();
    EXPECT_EQ(qz_core_ns::PublishDHInit(session, "DH.TEST.PV.7"), 0);
    EXPECT_EQ(qz_core_ns::PublishDHRequest(kExchange, session, "DH.TEST.PV.7", DOVmSubject("DH.TEST.INBOX", 7500)), 0);
    EXPECT_EQ(qz_core_ns::ReplyDHParams(kExchange, kServerAddress, session, "DH.TEST.CLIENTS"), 0);
    const std::string log = config_test::Log().Take();
    for (const char* id : {"10004003", "10004004", "10004002"}) {
        const std::string line = std::string("ERROR | ") + id +
                                 " | Could not initialize cQZMPublisher while constructing DOVmSender\n";
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    }
}

}  // namespace

// Without a linked session every message fails in the messaging: the failure is logged with
// the message's id and the caller hears 0, never that the message went out.
TEST(DHMessagesWithoutLink, MessagingFailuresAreLoggedAndReported) {
    qz_core_ns::ClearPeerDHParams();
    const uint8_t key[4] = {1, 2, 3, 4};
    ASSERT_EQ(qz_core_ns::StorePeerDHParams(kExchange, kServerAddress, "3046", 4, key, 4), 1);
    config_test::Log().Clear();
    qz_stream_ns::DOVmSession unlinked;
    const struct {
        std::function<int()> send;
        const char* line;
    } cases[] = {
        {[&] { return qz_core_ns::PublishDHRequest(kExchange, unlinked, "DH.TEST.PV.7", DOVmSubject("DH.TEST.INBOX", 7500)); },
         "ERROR | 10004004 | DOVmSession::InternalCreateSender called on an unitialized object"},
        {[&] { return qz_core_ns::PublishDHInit(unlinked, "DH.TEST.PV.7"); },
         "ERROR | 10004003 | DOVmSession::InternalCreateSender called on an unitialized object"},
        {[&] { return qz_core_ns::ReplyDHParams(kExchange, kServerAddress, unlinked, "DH.TEST.CLIENTS"); },
         "ERROR | 10004002 | DOVmSession::InternalCreateSender called on an unitialized object"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.send(), 0) << c.line;
        const std::string log = config_test::Log().Take();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
    // The module lock is free again after the failed reply.
    std::thread other([] { EXPECT_EQ(qz_core_ns::FindPeerDHParams(kExchange, kServerAddress, nullptr, nullptr, nullptr, nullptr), 1); });
    other.join();
}
