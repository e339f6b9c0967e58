// The proxy service: the link frames, and end-to-end runs of two daemons linked as proxy peers
// with this process publishing through the client library on one host and reading the other
// host's subscriber queues through the pool.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "messaging/api/DOVmSender.h"
#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/client/QZMInit.h"
#include "messaging/client/QZMPublisherBase.h"
#include "messaging/client/StreamingDataBufferWriter.h"
#include "messaging/ipc/PoolManager.h"
#include "messaging/message/MessageLayout.h"
#include "messaging/testing/DaemonProcess.h"
#include "qzmd/ProxyLinks.h"
#include "stream/DOVmOpaque.h"
#include "stream/FastStreamBuffer.h"
#include "stream/StreamContext.h"

namespace {

using namespace qzmd_testing;
using qz_stream_ns::DOVmOpaque;
using qz_stream_ns::DOVmSender;
using qz_stream_ns::DOVmSubject;
using qzm::message::cSubject;

TEST(ProxyFrames, AMessageFrameHasTheLayoutOfTheLinkProtocol) {
    qzmd::ProxyMessage m;
    m.service = 9800;
    m.subject = "A.B";
    m.replyService = 0x0102;
    m.reply = "R";
    m.payload = std::string("\x00\xFF", 2);
    const std::string expected("\x00\x00\x00\x0D" "\x02" "\x26\x48" "\x01\x02" "\x03" "A.B" "\x01" "R" "\x00\xFF", 17);
    EXPECT_EQ(qzmd::EncodeProxyMessage(m), expected);
    qzmd::ProxyMessage back;
    ASSERT_TRUE(qzmd::DecodeProxyMessage(expected.substr(5), &back));
    EXPECT_EQ(back.service, 9800);
    EXPECT_EQ(back.subject, "A.B");
    EXPECT_EQ(back.replyService, 0x0102);
    EXPECT_EQ(back.reply, "R");
    EXPECT_EQ(back.payload, m.payload);
    EXPECT_EQ(qzmd::EncodeProxyHello(), std::string("\x00\x00\x00\x0B\x01QZMPROXY\x00\x01", 15));

    // Bodies that run past their end, an empty subject, a NUL inside a subject.
    for (const std::string& bad : {std::string("\x26\x48\x00", 3), std::string("\x26\x48\x00\x00\x05" "A.B", 8),
                                   std::string("\x26\x48\x00\x00\x00\x00", 6),
                                   std::string("\x26\x48\x00\x00\x03" "A\0B" "\x00", 9)})
        EXPECT_FALSE(qzmd::DecodeProxyMessage(bad, &back)) << bad.size();
    // What a frame cannot carry is refused when it is encoded.
    qzmd::ProxyMessage tooLong = m;
    tooLong.subject.assign(128, 's');
    EXPECT_EQ(qzmd::EncodeProxyMessage(tooLong), "");
    qzmd::ProxyMessage tooBig = m;
    tooBig.payload.assign(qzmd::kProxyMaxFrame, 'p');
    EXPECT_EQ(qzmd::EncodeProxyMessage(tooBig), "");
}

// The payload bytes a record becomes.
std::string RecordBytes(const qz_stream_ns::Streamable& record) {
    qz_stream_ns::FastStreamBuffer buffer;
    {
        qz_stream_ns::StreamContext ctx(buffer, true);
        ctx.WriteStreamable("object", const_cast<qz_stream_ns::Streamable&>(record));
    }
    return buffer.ToString();
}

constexpr uint16_t kProxyService = 9800;

class ProxyQzmd : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
        ::unsetenv("QZM_SMQ_REQUEST_PORT");
        m_portA = FreePort();
        m_portB = FreePort();
        m_proxyPort = FreePort();
        ASSERT_TRUE(m_portA != 0 && m_portB != 0 && m_proxyPort != 0);
        m_subject = "PX.T." + std::to_string(::getpid()) + "." +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override {
        if (m_facadeUp) m_facade.Release();
        if (m_adminFd >= 0) ::close(m_adminFd);
        if (m_peerFd >= 0) ::close(m_peerFd);
        if (m_a) m_a->Stop();
        if (m_b) m_b->Stop();
    }

    // The peer host's daemon, accepting proxy links, with a subscriber on the subject at services
    // 9800 and 9801.
    void StartPeer() {
        m_b = std::make_unique<Daemon>(m_env, m_portB, "peer", std::vector<std::string>{"--proxy-listen=" + std::to_string(m_proxyPort)});
        ASSERT_TRUE(m_b->Up());
        LinkReply reply;
        ASSERT_TRUE(Link(m_portB, &m_peerFd, &reply));
        ASSERT_TRUE(m_peer.Attach(reply.poolName));
        ASSERT_EQ(m_peer.Subscribe(&m_heard, m_subject.c_str(), kProxyService, true), 2);
        ASSERT_EQ(m_peer.Subscribe(&m_other, m_subject.c_str(), kProxyService + 1, true), 2);
    }
    // This host's daemon: service 9800 goes to the proxy peer, whose link is tried every 50 ms.
    void StartHost(uint32_t proxyQueueLimit, uint32_t holdMs = 60000) {
        m_a = std::make_unique<Daemon>(m_env, m_portA, "host",
                                       std::vector<std::string>{"--proxy-services=" + std::to_string(kProxyService),
                                                                "--proxy-peer=127.0.0.1:" + std::to_string(m_proxyPort),
                                                                "--proxy-retry-ms=50",
                                                                "--proxy-hold-ms=" + std::to_string(holdMs),
                                                                "--proxy-queue-limit=" + std::to_string(proxyQueueLimit)});
        ASSERT_TRUE(m_a->Up());
        LinkReply reply;
        ASSERT_TRUE(Link(m_portA, &m_adminFd, &reply));
        QZMInitSettings settings;
        settings.usRequestPort = m_portA;
        ASSERT_TRUE(m_facade.Init(&settings));
        m_facadeUp = true;
    }
    std::string ProxyLine(bool up) const {
        return std::string(up ? "ProxyConnect=" : "ProxyDisconnect=") + "127.0.0.1:" + std::to_string(m_proxyPort);
    }
    // The next message of the peer's subscription: its payload, and its subject and reply text.
    bool Heard(Subscription* s, std::string* payload, std::string* subject = nullptr, std::string* reply = nullptr,
               int timeoutMs = 10000) {
        qz_smq_ns::PoolSlotHandle message;
        qz_smq_ns::QueueEventPtr event;
        if (!qz_smq_ns::QueueReader::PopWait(m_peer.Pool(), s->queue.Entry(), &message, &event, timeoutMs)) return false;
        const uint32_t room = m_peer.Pool()->UsableBufferSize();
        cSubject on, replyTo;
        if (!qzm::message::CopyPayload(m_peer.Pool().get(), message.Buffer(), payload) ||
            !qzm::message::ReadDestinationSubject(message.Buffer(), room, &on) ||
            !qzm::message::ReadReplySubject(message.Buffer(), room, &replyTo))
            return false;
        if (subject != nullptr) *subject = std::string(on.GetText()) + "@" + std::to_string(on.GetServiceNumber());
        if (reply != nullptr) *reply = replyTo.IsEmpty() ? "-" : replyTo.GetText();
        return true;
    }
    // A message of the publisher's own making, published without waiting for room.
    int PublishNoWait(qzm::client::cPublisher* publisher, const std::string& text) {
        qzm::message::sIPCMessagePtr m;
        if (!qzm::client::InitIPCDataMessage(qzm::ipc::cPoolManager::Instance()->GetPool()->Pool(), &m, 1000) ||
            !publisher->InitializeMessage(&m, nullptr, nullptr))
            return -1;
        {
            qzm::client::cStreamingDataBufferWriter writer(&m, 1460);
            if (!writer.Write(text.data(), static_cast<uint32_t>(text.size()))) return -1;
        }
        return publisher->PublishData(&m, false, false);
    }

    TestEnvironment m_env;
    uint16_t m_portA = 0, m_portB = 0, m_proxyPort = 0;
    std::string m_subject;
    std::unique_ptr<Daemon> m_a, m_b;
    int m_adminFd = -1, m_peerFd = -1;
    PoolClient m_peer;
    Subscription m_heard, m_other;
    qz_stream_ns::detail::DOVmFiniHelper m_facade;
    bool m_facadeUp = false;
};

TEST_F(ProxyQzmd, APublisherOfAProxyServiceReachesTheSubscriberOfThePeerHost) {
    StartPeer();
    StartHost(1u << 16);
    ASSERT_TRUE(m_a->LogHas("Proxy link to 127.0.0.1:" + std::to_string(m_proxyPort) + " is up"));
    ASSERT_TRUE(m_b->LogHas("Proxy link to 127.0.0.1:"));

    DOVmSender sender(cSubject(m_subject.c_str(), kProxyService));
    ASSERT_TRUE(sender.Publisher());
    ASSERT_TRUE(sender.Publisher()->HasProxyPart());
    std::vector<std::string> sent;
    for (int i = 0; i < 50; ++i) sent.push_back("proxied " + std::to_string(i));
    sent.push_back(std::string(3000, 'b'));  // several buffers of either pool
    for (const std::string& text : sent) sender.Send(DOVmOpaque(text.data(), text.size()));
    sender.SendWithReply(DOVmOpaque("question", 8), DOVmSubject("PX.REPLY.TO", 0));
    // Neither another service nor a host-local subject goes to the peer.
    DOVmSender otherService(cSubject(m_subject.c_str(), kProxyService + 1));
    EXPECT_FALSE(otherService.Publisher()->HasProxyPart());
    otherService.Send(DOVmOpaque("stays", 5));
    DOVmSender hostLocal(cSubject(("_LOCAL." + m_subject).c_str(), kProxyService));
    EXPECT_FALSE(hostLocal.Publisher()->HasProxyPart());
    sender.Send(DOVmOpaque("last", 4));

    for (const std::string& text : sent) {
        std::string payload, subject, reply;
        ASSERT_TRUE(Heard(&m_heard, &payload, &subject, &reply)) << text.substr(0, 20);
        EXPECT_EQ(payload, RecordBytes(DOVmOpaque(text.data(), text.size())));
        EXPECT_EQ(subject, m_subject + "@9800");
        EXPECT_EQ(reply, "-");
    }
    std::string payload, subject, reply;
    ASSERT_TRUE(Heard(&m_heard, &payload, &subject, &reply));
    EXPECT_EQ(payload, RecordBytes(DOVmOpaque("question", 8)));
    EXPECT_EQ(reply, "PX.REPLY.TO");
    ASSERT_TRUE(Heard(&m_heard, &payload));
    EXPECT_EQ(payload, RecordBytes(DOVmOpaque("last", 4)));
    EXPECT_FALSE(Heard(&m_other, &payload, nullptr, nullptr, 0));
}

TEST_F(ProxyQzmd, AFullProxyQueueRefusesAPublisherThatDoesNotWaitAndHoldsOneThatWaits) {
    constexpr uint32_t kLimit = 4;
    StartHost(kLimit);  // the peer is not up yet: what is queued for it stays in the queue
    DOVmSender sender(cSubject(m_subject.c_str(), kProxyService));
    ASSERT_TRUE(sender.Publisher() && sender.Publisher()->HasProxyPart());
    for (uint32_t i = 0; i < kLimit; ++i) EXPECT_EQ(PublishNoWait(sender.Publisher().get(), "queued"), 0) << i;
    EXPECT_EQ(PublishNoWait(sender.Publisher().get(), "refused"), 2);

    // DOVmSender waits for room while the daemon stays linked.
    auto held = std::async(std::launch::async, [&] { sender.Send(DOVmOpaque("held", 4)); });
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    StartPeer();
    ASSERT_EQ(held.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    held.get();
    std::string line;
    ASSERT_TRUE(ReceiveExact(m_adminFd, ProxyLine(true).size(), &line));
    EXPECT_EQ(line, ProxyLine(true));

    // Once the link is up the peer's subscriber hears what is published (some of the messages
    // held before may have reached the peer before its subscriber was in place).
    sender.Send(DOVmOpaque("after", 5));
    std::string payload;
    do {
        ASSERT_TRUE(Heard(&m_heard, &payload));
    } while (payload != RecordBytes(DOVmOpaque("after", 5)));

    ASSERT_TRUE(m_b->Stop());
    m_b.reset();
    ASSERT_TRUE(ReceiveExact(m_adminFd, ProxyLine(false).size(), &line));
    EXPECT_EQ(line, ProxyLine(false));
}

TEST_F(ProxyQzmd, WhileNoLinkIsUpPastTheHoldTimeTheQueuedMessagesAreDropped) {
    StartHost(4, 0);
    DOVmSender sender(cSubject(m_subject.c_str(), kProxyService));
    ASSERT_TRUE(sender.Publisher() && sender.Publisher()->HasProxyPart());
    // More than the queue holds: each send finds room again once the daemon has dropped.
    for (int i = 0; i < 20; ++i) sender.Send(DOVmOpaque("gone", 4));
    EXPECT_TRUE(m_a->LogHas("message(s) dropped so far; no proxy link is up"));
    EXPECT_TRUE(m_a->LogHas("Proxy connection with 127.0.0.1:" + std::to_string(m_proxyPort) +
                            " closed before it came up"));
}

}  // namespace
