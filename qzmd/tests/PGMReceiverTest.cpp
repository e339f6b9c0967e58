// The receive side fed with datagrams built here: bad input dropped and counted by cause while
// good packets are served, reassembly across packets and gaps, NAKs for gaps, repairs, losses
// of unrecoverable streams; the PGM manager's refusals of bad pool references.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "messaging/ipc/DaemonRecords.h"
#include "messaging/ipc/QZMPool.h"
#include "messaging/message/MessageLayout.h"
#include "messaging/pgm/PGMSender.h"
#include "messaging/smq/MMSharedPool.h"
#include "platform/testing/TestEnvironment.h"
#include "qzmd/PGMManager.h"
#include "qzmd/PGMReceiver.h"

namespace {

using namespace qzmd;
using qzm::pgm::InternetChecksum;

const uint8_t kGsi[6] = {10, 77, 0, 1, 0, 1};
constexpr uint32_t kGroup = 0x01004DEF;   // 239.77.0.1 in network order
constexpr uint32_t kSource = 0x01004D0A;  // 10.77.0.1

std::string WireMessage(const std::string& subject, const std::string& payload) {
    std::string m("QZM\x01\x07\x03\x00\x20\x00\x00\x00\x00", 12);
    m += subject;
    m.push_back('\0');
    const uint32_t n = htonl(static_cast<uint32_t>(payload.size()));
    m.append(reinterpret_cast<const char*>(&n), 4);
    return m + payload;
}

// An IPv4 datagram with one PGM data packet.
std::vector<uint8_t> Data(uint8_t type, uint32_t sequence, uint32_t trail, const std::string& tsdu,
                          uint16_t dport = 0, uint32_t group = kGroup) {
    std::vector<uint8_t> p(24 + tsdu.size(), 0);
    p[0] = 0x80, p[1] = 0x01, p[2] = static_cast<uint8_t>(dport >> 8), p[3] = static_cast<uint8_t>(dport);
    p[4] = type;
    std::memcpy(&p[8], kGsi, 6);
    const uint16_t len = htons(static_cast<uint16_t>(tsdu.size()));
    std::memcpy(&p[14], &len, 2);
    const uint32_t s = htonl(sequence), t = htonl(trail);
    std::memcpy(&p[16], &s, 4);
    std::memcpy(&p[20], &t, 4);
    std::memcpy(p.data() + 24, tsdu.data(), tsdu.size());
    const uint16_t sum = InternetChecksum(p.data(), p.size());
    std::memcpy(&p[6], &sum, 2);
    std::vector<uint8_t> d(20 + p.size(), 0);
    d[0] = 0x45;
    d[9] = 113;
    std::memcpy(&d[12], &kSource, 4);
    std::memcpy(&d[16], &group, 4);
    std::memcpy(d.data() + 20, p.data(), p.size());
    return d;
}

class PGMReceive : public ::testing::Test {
protected:
    void SetUp() override {
        qz_smq_ns::PoolParameters p;
        p.queues = 64;
        p.extraEntries = 2048;
        p.buffers = 256;
        p.bufferSize = 1024;
        p.maxBanks = 1;
        int rc = -1, err = 0;
        m_creator = qz_smq_ns::CreatePool(m_name, p, &rc, &err);
        ASSERT_TRUE(m_creator) << rc;
        m_ipc = std::make_shared<qzm::ipc::cQZMPool>();
        ASSERT_TRUE(m_ipc->Open(m_name, false));
        m_settings.multicastInterface = "10.77.0.2";
        m_settings.defaultGroup.group = kGroup;
        m_receiver = std::make_unique<PGMReceiver>(m_ipc->Pool(), m_settings, nullptr,
                                                   [this](qz_smq_ns::PoolSlotHandle* m) {
                                                       std::string payload;
                                                       ASSERT_TRUE(qzm::message::CopyPayload(m_ipc->Pool().get(),
                                                                                             m->Buffer(), &payload));
                                                       qzm::message::cSubject s;
                                                       ASSERT_TRUE(qzm::message::ReadDestinationSubject(
                                                           m->Buffer(), m_ipc->Pool()->UsableBufferSize(), &s));
                                                       m_heard.push_back(std::string(s.GetText()) + "=" + payload);
                                                   });
        m_receiver->SetSendTo([this](const std::vector<uint8_t>& nak, uint32_t host) {
            EXPECT_EQ(host, kSource);
            ASSERT_EQ(nak.size(), 36u);
            EXPECT_EQ(nak[4], 8);
            EXPECT_EQ(InternetChecksum(nak.data(), nak.size()), 0);
            m_naks.push_back(ntohl(*reinterpret_cast<const uint32_t*>(&nak[16])));
        });
    }
    void Feed(const std::vector<uint8_t>& d, int64_t now = 0) { m_receiver->HandleDatagram(d.data(), d.size(), 0, now); }
    uint64_t Drops(PGMDrop c) const { return m_receiver->Count().drops[static_cast<size_t>(c)]; }

    qz_platform_testing::TestEnvironment m_env;
    std::string m_name = "PGMR" + std::to_string(::getpid());
    qz_smq_ns::MMSharedPoolPtr m_creator;
    std::shared_ptr<qzm::ipc::cQZMPool> m_ipc;
    DaemonSettings m_settings;
    std::unique_ptr<PGMReceiver> m_receiver;
    std::vector<std::string> m_heard;
    std::vector<uint32_t> m_naks;
};

TEST_F(PGMReceive, BadInputIsDroppedByCauseAndGoodPacketsAreServed) {
    const auto good = Data(4, 0, 0, WireMessage("DODOD.X", "one"));
    auto badSum = good;
    badSum[40] ^= 0x01;
    auto lying = Data(4, 1, 0, WireMessage("DODOD.X", "two"));
    lying[20 + 15] += 10;  // a TSDU length beyond the packet (the checksum redone)
    lying[26] = lying[27] = 0;
    const uint16_t sum = InternetChecksum(lying.data() + 20, lying.size() - 20);
    std::memcpy(&lying[26], &sum, 2);
    auto unknown = Data(4, 1, 0, "x");
    unknown[24] = 3;
    unknown[26] = unknown[27] = 0;
    const uint16_t sum2 = InternetChecksum(unknown.data() + 20, unknown.size() - 20);
    std::memcpy(&unknown[26], &sum2, 2);
    struct Case {
        std::vector<uint8_t> datagram;
        PGMDrop cause;
    } cases[] = {
        {std::vector<uint8_t>(good.begin(), good.begin() + 19), PGMDrop::kTruncated},
        {std::vector<uint8_t>(good.begin(), good.begin() + 30), PGMDrop::kTruncated},
        {badSum, PGMDrop::kBadChecksum},
        {lying, PGMDrop::kBadLength},
        {unknown, PGMDrop::kUnknownType},
        {Data(4, 1, 0, "x", 0, 0x02004DEF), PGMDrop::kUnconfigured},
    };
    for (const auto& c : cases) {
        const uint64_t before = Drops(c.cause);
        Feed(c.datagram);
        EXPECT_EQ(Drops(c.cause), before + 1) << PGMDropText(c.cause);
    }
    Feed(good);
    Feed(Data(4, 1, 0, WireMessage("DODOD.X", "second")));
    EXPECT_EQ(m_heard, (std::vector<std::string>{"DODOD.X=one", "DODOD.X=second"}));
    // Data that opens no message, and a message over 32768 payload bytes.
    Feed(Data(4, 2, 0, "no header here"));
    EXPECT_EQ(Drops(PGMDrop::kBadMessage), 1u);
    std::string huge = WireMessage("DODOD.X", "");
    const uint32_t n = htonl(40000);
    std::memcpy(&huge[huge.size() - 4], &n, 4);
    Feed(Data(4, 3, 0, huge));
    EXPECT_EQ(Drops(PGMDrop::kTooLarge), 1u);
    Feed(Data(4, 4, 0, WireMessage("DODOD.X", "third")));
    EXPECT_EQ(m_heard.size(), 3u);
    EXPECT_TRUE(m_naks.empty());
}

TEST_F(PGMReceive, AMessageOverSeveralPacketsWithAGapIsNakedRepairedAndDeliveredWhole) {
    const std::string payload(2500, 'p');
    const std::string wire = WireMessage("DODOD.X", payload);
    const std::string a = wire.substr(0, 900), b = wire.substr(900, 900), c = wire.substr(1800);
    Feed(Data(4, 10, 0, a), 0);
    Feed(Data(4, 12, 0, c), 1);
    EXPECT_TRUE(m_heard.empty());
    EXPECT_EQ(m_naks, std::vector<uint32_t>{11});
    m_receiver->Tick(20);  // not yet time to ask again
    EXPECT_EQ(m_naks.size(), 1u);
    m_receiver->Tick(1 + PGMReceiver::kNakIntervalMs);
    EXPECT_EQ(m_naks.size(), 2u);
    Feed(Data(5, 11, 0, b), 60);
    ASSERT_EQ(m_heard.size(), 1u);
    EXPECT_EQ(m_heard[0], "DODOD.X=" + payload);
    EXPECT_EQ(m_receiver->Count().repaired, 1u);
    // A repeat of something already delivered is a duplicate.
    Feed(Data(5, 11, 0, b), 70);
    EXPECT_EQ(m_receiver->Count().duplicates, 1u);
}

TEST_F(PGMReceive, UnrecoverableStreamsLoseTheMessageOfAMissingPacketAndGoOn) {
    const std::string wire = WireMessage("DODOD.U", std::string(1500, 'u'));
    // The trailing edge of an unrecoverable stream is each packet's sequence + 1.
    Feed(Data(4, 0, 1, WireMessage("DODOD.U", "first")));
    Feed(Data(4, 1, 2, wire.substr(0, 800)));
    // 2 (the message's second half) is lost.
    Feed(Data(4, 3, 4, WireMessage("DODOD.U", "after")));
    EXPECT_EQ(m_heard, (std::vector<std::string>{"DODOD.U=first", "DODOD.U=after"}));
    EXPECT_EQ(m_receiver->Count().lostPackets, 1u);
    EXPECT_EQ(m_receiver->Count().lostMessages, 1u);
    EXPECT_TRUE(m_naks.empty());
}

TEST_F(PGMReceive, AGapThatIsNeverRepairedIsGivenUp) {
    Feed(Data(4, 0, 0, WireMessage("DODOD.X", "a")), 0);
    Feed(Data(4, 2, 0, WireMessage("DODOD.X", "c")), 0);
    EXPECT_EQ(m_heard.size(), 1u);
    m_receiver->Tick(PGMReceiver::kGiveUpMs + 1);
    EXPECT_EQ(m_heard, (std::vector<std::string>{"DODOD.X=a", "DODOD.X=c"}));
    EXPECT_EQ(m_receiver->Count().lostPackets, 1u);
}

TEST_F(PGMReceive, BadPoolReferencesInForwardAndStoreRequestsAreRefusedAndOthersServed) {
    PGMManager manager(m_ipc->Pool(), &m_settings);
    for (const auto kind : {kPGMForwardRequestKind, kPGMStoreRequestKind}) {
        const size_t allocator = kind == kPGMForwardRequestKind ? 8 : 5;
        qz_smq_ns::PoolSlotHandle record;
        ASSERT_TRUE(m_ipc->Allocator(allocator).Allocate(&record, 100));
        auto* refs = reinterpret_cast<RecordRef*>(record.Payload());
        refs[0] = RecordRef{0, 0, 0x00FFFFFE};  // an entry beyond the pool
        refs[1] = RecordRef{0, 0x7FF0, 0x00FFFFFE};
        if (kind == kPGMForwardRequestKind) manager.Handle(&record);
        else manager.HandleStore(&record);
        EXPECT_FALSE(record.IsValid());
    }
    EXPECT_EQ(manager.Store().Packets(), 0u);
    // A NAK for a sequence that was never stored gets nothing.
    PGMStreamKey key;
    std::memcpy(key.gsi, kGsi, 6);
    manager.AnswerNak(key, 7, kGroup, 0, kSource);
    EXPECT_EQ(manager.Repairs(), 0u);
    EXPECT_EQ(manager.Unstored(), 1u);
}

TEST_F(PGMReceive, TheStreamOfAPublisherThatWentIsForgottenWithItsStoredPackets) {
    PGMManager manager(m_ipc->Pool(), &m_settings);
    RecordRefs refs(m_ipc->Pool().get());
    // The publisher's records: its stream state and its resolver, which counts the state too.
    qz_smq_ns::PoolSlotHandle state, resolver, request;
    ASSERT_TRUE(m_ipc->Allocator(20).Allocate(&state, 100));
    ASSERT_TRUE(m_ipc->Allocator(6).Allocate(&resolver, 100));
    ASSERT_TRUE(m_ipc->Allocator(7).Allocate(&request, 100));
    std::memset(state.Payload(), 0, sizeof(PGMOutboundStreamState));
    auto* r = reinterpret_cast<PGMResolver*>(resolver.Payload());
    std::memset(r, 0, sizeof *r);
    ASSERT_TRUE(refs.FromHandle(state, &r->streamState));
    auto* q = reinterpret_cast<PGMStreamResolveRequest*>(request.Payload());
    std::memset(q, 0, sizeof *q);
    const qzm::message::cSubject subject("DODOD.E", 0);
    std::memcpy(q->subject, &subject, sizeof q->subject);
    ASSERT_TRUE(refs.FromHandle(resolver, &q->resolver));
    manager.Handle(&request);
    ASSERT_EQ(r->resolved, 1);
    PGMStreamKey key;
    std::memcpy(key.gsi, r->gsi, 6);
    key.sourcePort = r->sourcePort;
    const uint8_t packet[24] = {};
    for (uint32_t s = 0; s < 5; ++s) manager.Store().Store(key, s, packet, sizeof packet, &r->streamState);
    // While the publisher holds its records the stream stays, however often the daemon looks.
    EXPECT_EQ(manager.Sweep(), 0u);
    EXPECT_EQ(manager.Sweep(), 0u);
    EXPECT_EQ(manager.Store().Packets(), 5u);
    EXPECT_TRUE(manager.OwnsStream(key));
    resolver.Release();
    EXPECT_EQ(manager.Sweep(), 0u) << "the publisher still holds its stream state";
    state.Release();
    EXPECT_EQ(manager.Sweep(), 1u);
    EXPECT_EQ(manager.Store().Packets(), 0u);
    EXPECT_FALSE(manager.OwnsStream(key));
    // A NAK for it now finds nothing.
    manager.AnswerNak(key, 3, kGroup, 0, kSource);
    EXPECT_EQ(manager.Repairs(), 0u);
}

TEST(PGMRepairStoreTest, TheOldestPacketGoesAndTheTrailingEdgeFollows) {
    PGMRepairStore store(4, nullptr);
    PGMStreamKey key;
    const uint8_t packet[24] = {};
    for (uint32_t s = 100; s < 110; ++s) store.Store(key, s, packet, sizeof packet, nullptr);
    EXPECT_EQ(store.Packets(), 4u);
    EXPECT_EQ(store.Find(key, 105), nullptr);
    EXPECT_NE(store.Find(key, 106), nullptr);
    EXPECT_NE(store.Find(key, 109), nullptr);
}

}  // namespace
