// The receive side fed with datagrams built here: bad input dropped and counted by cause while
// good packets are served, reassembly across packets and gaps, NAKs for gaps, repairs, losses
// of unrecoverable streams; the PGM manager's refusals of bad pool references.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "messaging/ipc/DaemonRecords.h"
#include "messaging/ipc/QZMPool.h"
#include "messaging/message/MessageLayout.h"
#include "messaging/pgm/PGMSender.h"
#include "messaging/smq/MMSharedPool.h"
#include "platform/testing/TestEnvironment.h"
#include "qzmd/tests/PGMTestWire.h"
#include "qzmd/PGMManager.h"
#include "qzmd/PGMReceiver.h"

namespace {

using namespace qzmd;
using qzm::pgm::InternetChecksum;

const uint8_t kGsi[6] = {10, 77, 0, 1, 0, 1};
constexpr uint32_t kGroup = 0x01004DEF;   // 239.77.0.1 in network order
constexpr uint32_t kSource = 0x01004D0A;  // 10.77.0.1

using qzmd_testing::WireMessage;

std::vector<uint8_t> InDatagram(const std::vector<uint8_t>& pgm, uint32_t source);
std::vector<uint8_t> Spm(uint32_t sequence, uint32_t trail, uint32_t lead, uint32_t source = kSource,
                         uint16_t sourcePort = 0x8001);

// One PGM data packet of a stream in an IPv4 datagram.
struct Packet {
    uint8_t type = 4;
    uint32_t sequence = 0, trail = 0;
    std::string tsdu;
    uint16_t sourcePort = 0x8001, destinationPort = 0;
    uint32_t source = kSource, group = kGroup;
    uint8_t gsi[6] = {10, 77, 0, 1, 0, 1};
    std::vector<uint8_t> Datagram() const {
        std::vector<uint8_t> p(24 + tsdu.size(), 0);
        p[0] = static_cast<uint8_t>(sourcePort >> 8), p[1] = static_cast<uint8_t>(sourcePort);
        p[2] = static_cast<uint8_t>(destinationPort >> 8), p[3] = static_cast<uint8_t>(destinationPort);
        p[4] = type;
        std::memcpy(&p[8], gsi, 6);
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
        std::memcpy(&d[12], &source, 4);
        std::memcpy(&d[16], &group, 4);
        std::memcpy(d.data() + 20, p.data(), p.size());
        return d;
    }
};

std::vector<uint8_t> Data(uint8_t type, uint32_t sequence, uint32_t trail, const std::string& tsdu,
                          uint16_t dport = 0, uint32_t group = kGroup) {
    Packet p;
    p.type = type;
    p.sequence = sequence;
    p.trail = trail;
    p.tsdu = tsdu;
    p.destinationPort = dport;
    p.group = group;
    return p.Datagram();
}

class PGMReceive : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(m_pool.Make(), 0);
        m_ipc = m_pool.ipc;
        m_settings.multicastInterface = "10.77.0.2";
        m_settings.defaultGroup.group = kGroup;
        NewReceiver();
    }
    // A receive side of its own, nothing heard, asked for or told yet.
    void NewReceiver() {
        m_receiver.reset();
        m_heard.clear();
        m_naks.clear();
        m_told.clear();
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
        m_receiver->SetTellDropped([this](const std::vector<SubjectKey>& subjects) {
            std::string text;
            for (const SubjectKey& k : subjects) text += (text.empty() ? "" : " ") + k.text;
            m_told.push_back(text);
        });
    }
    void Feed(const std::vector<uint8_t>& d, int64_t now = 0) { m_receiver->HandleDatagram(d.data(), d.size(), 0, now); }
    uint64_t Drops(PGMDrop c) const { return m_receiver->Count().drops[static_cast<size_t>(c)]; }

    qz_platform_testing::TestEnvironment m_env;
    qzmd_testing::SmallPool m_pool{"PGMR"};
    std::shared_ptr<qzm::ipc::cQZMPool> m_ipc;
    DaemonSettings m_settings;
    std::unique_ptr<PGMReceiver> m_receiver;
    std::vector<std::string> m_heard;
    std::vector<uint32_t> m_naks;
    std::vector<std::string> m_told;  // the subjects of each dropped-data notice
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
    // The stream starts at 10 once 12 bears it out.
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
    // 2 (the message's second half) is lost: never asked for, and once it has waited the
    // give-up time (its packet may still be on its way, whatever the trailing edge says), it is
    // counted and what follows is handed on.
    Feed(Data(4, 3, 4, WireMessage("DODOD.U", "after")));
    EXPECT_EQ(m_heard, (std::vector<std::string>{"DODOD.U=first"}));
    Feed(Data(4, 4, 5, WireMessage("DODOD.U", "next")));
    m_receiver->Tick(PGMReceiver::kGiveUpMs - 1);
    EXPECT_EQ(m_heard, (std::vector<std::string>{"DODOD.U=first"}));
    m_receiver->Tick(PGMReceiver::kGiveUpMs);
    EXPECT_EQ(m_heard, (std::vector<std::string>{"DODOD.U=first", "DODOD.U=after", "DODOD.U=next"}));
    EXPECT_EQ(m_receiver->Count().lostPackets, 1u);
    EXPECT_EQ(m_receiver->Count().lostMessages, 1u);
    // 6 is lost at the end of a burst; the source's path message tells of it (leading edge 6,
    // trailing edge 7: nothing is repaired): it is never asked for, and counted lost the
    // give-up time after the data went on.
    Feed(Data(4, 5, 6, WireMessage("DODOD.U", "five")), 10);
    Feed(Spm(1, 7, 6), 20);
    for (int64_t t = 20; t <= 3000; t += PGMReceiver::kNakIntervalMs) m_receiver->Tick(t);
    EXPECT_EQ(m_receiver->Count().lostPackets, 1u);
    Feed(Data(4, 7, 8, WireMessage("DODOD.U", "seven")), 3000);
    EXPECT_EQ(m_heard.back(), "DODOD.U=five");
    m_receiver->Tick(3000 + PGMReceiver::kGiveUpMs);
    EXPECT_EQ(m_heard.back(), "DODOD.U=seven");
    EXPECT_EQ(m_receiver->Count().lostPackets, 2u);
    EXPECT_EQ(m_receiver->Count().lostMessages, 2u);
    EXPECT_TRUE(m_naks.empty());
}

TEST_F(PGMReceive, AGapThatIsNeverRepairedIsGivenUp) {
    Feed(Data(4, 0, 0, WireMessage("DODOD.X", "a")), 0);
    Feed(Data(4, 2, 0, WireMessage("DODOD.X", "c")), 0);
    Feed(Data(4, 3, 0, WireMessage("DODOD.X", "d")), 0);
    EXPECT_EQ(m_heard.size(), 1u);
    m_receiver->Tick(PGMReceiver::kGiveUpMs + 1);
    EXPECT_EQ(m_heard, (std::vector<std::string>{"DODOD.X=a", "DODOD.X=c", "DODOD.X=d"}));
    EXPECT_EQ(m_receiver->Count().lostPackets, 1u);
    EXPECT_EQ(m_receiver->Count().lostMessages, 1u);
}

// The records of a stream: "DODOD.X=r<sequence>" per packet, the trailing edge well behind.
Packet Record(uint32_t sequence, uint8_t type = 4) {
    Packet p;
    p.type = type;
    p.sequence = sequence;
    p.trail = sequence - 4000;
    p.tsdu = WireMessage("DODOD.X", "r" + std::to_string(sequence));
    return p;
}

std::vector<std::string> Records(uint32_t from, uint32_t to) {
    std::vector<std::string> r;
    for (uint32_t q = from; q != to; ++q) r.push_back("DODOD.X=r" + std::to_string(q));
    return r;
}

TEST_F(PGMReceive, PacketsThatDoNotFitTheStreamChangeNothingAndAreCountedByCause) {
    constexpr uint32_t kAt = 0xFFFFFFF0u;  // near the end of the sequence space: the window wraps
    Feed(Record(kAt - 1).Datagram());
    Feed(Record(kAt).Datagram());
    auto other = [](Packet p, int what) {
        if (what == 0) p.source = 0x03004D0A;  // 10.77.0.3
        if (what == 1) p.destinationPort = 7;
        return p;
    };
    Packet badEdge = Record(kAt + 1);
    badEdge.trail = kAt + 3;  // a source repairs nothing it has not sent
    Packet repairOfNone = Record(5, 5), continuation = Record(5);
    repairOfNone.sourcePort = continuation.sourcePort = 0x8002;
    continuation.tsdu = "the rest of a message";
    m_settings.serviceGroups[7] = {kGroup, 7};
    struct Case {
        const char* what;
        Packet packet;
        PGMDrop cause;
    } cases[] = {
        {"ahead of the window", Record(kAt + 1 + PGMReceiver::kWindow), PGMDrop::kOutsideWindow},
        {"far ahead", Record(kAt + 0x40000000u), PGMDrop::kOutsideWindow},
        {"far behind", Record(kAt - PGMReceiver::kWindow - 1), PGMDrop::kOutsideWindow},
        {"a repair far ahead", Record(kAt + 0x7FFFFFFFu, 5), PGMDrop::kOutsideWindow},
        {"trailing edge ahead of the sequence", badEdge, PGMDrop::kBadEdge},
        {"from another address", other(Record(kAt + 1), 0), PGMDrop::kNotOfStream},
        {"to another port", other(Record(kAt + 1), 1), PGMDrop::kNotOfStream},
        {"a repair of no stream", repairOfNone, PGMDrop::kNoStream},
        {"the rest of a message of no stream", continuation, PGMDrop::kNoStream},
    };
    for (const Case& c : cases) {
        const uint64_t before = Drops(c.cause);
        Feed(c.packet.Datagram());
        EXPECT_EQ(Drops(c.cause), before + 1) << c.what;
    }
    EXPECT_EQ(m_receiver->Streams(), 1u);
    EXPECT_EQ(m_receiver->Gaps(), 0u);
    EXPECT_EQ(m_receiver->HeldBytes(), 0u);
    EXPECT_TRUE(m_naks.empty());
    // The stream goes on across the end of the sequence space; what was handed on is not again.
    for (uint32_t q = kAt + 1; q != 5; ++q) Feed(Record(q).Datagram());
    Feed(Record(kAt).Datagram());
    Feed(Record(kAt + 7, 5).Datagram());
    EXPECT_EQ(m_heard, Records(kAt - 1, 5));
    EXPECT_EQ(m_receiver->Count().duplicates, 2u);
}

TEST_F(PGMReceive, AForgedPacketAheadOfTheStreamCostsAtMostTheSequenceItTakes) {
    for (uint32_t q = 0; q < 10; ++q) Feed(Record(q).Datagram());
    // Shaped as the stream's own at sequence 100, its trailing edge at 101 (nothing before it
    // repaired): the stream's data has not come that far, so it opens no gap and moves nothing.
    Packet forged = Record(100);
    forged.trail = 101;
    forged.tsdu = WireMessage("DODOD.X", "forged");
    Feed(forged.Datagram());
    EXPECT_EQ(m_receiver->Gaps(), 0u);
    EXPECT_EQ(m_receiver->Count().lostPackets, 0u);
    // The source's own packets come and are handed on; when they reach it, the forged one
    // takes its sequence (the source's own of it is the one lost, and counted as conflicting).
    for (uint32_t q = 10; q < 105; ++q) Feed(Record(q).Datagram());
    std::vector<std::string> want = Records(0, 100);
    want.push_back("DODOD.X=forged");
    for (const std::string& r : Records(101, 105)) want.push_back(r);
    EXPECT_EQ(m_heard, want);
    EXPECT_EQ(m_receiver->Count().duplicates, 0u);
    EXPECT_EQ(m_receiver->Count().conflicting, 1u);
    EXPECT_EQ(m_receiver->Count().lostPackets, 0u);
    EXPECT_TRUE(m_naks.empty());
}

TEST_F(PGMReceive, AForgedPacketFarAheadIsDroppedUnconfirmedAndTheStreamLosesNothing) {
    // One ODATA 8100 ahead, inside the window, its trailing edge one past it; another every half
    // second; a source path message with edges of its own. The stream's data goes on at 200 a
    // second and loses nothing; only the few sequences the message told past the data are
    // asked for, twice at most, none that the forged packets named.
    uint32_t q = 0;
    int64_t t = 0;
    Feed(Record(q++).Datagram(), t);
    Feed(Record(q++).Datagram(), t);
    for (int forged = 0; forged < 8; ++forged) {
        Packet p = Record(q + 8100);
        p.trail = q + 8101;
        p.tsdu = WireMessage("DODOD.G", "forged");
        Feed(p.Datagram(), t);
        Feed(Spm(static_cast<uint32_t>(1000 + forged), q + 8101, q + 8100), t);
        for (int i = 0; i < 100; ++i, t += 5) {
            Feed(Record(q++).Datagram(), t);
            m_receiver->Tick(t);
            ASSERT_LE(m_receiver->Gaps(), PGMReceiver::kClaimSpan) << q;
        }
    }
    // The real packets of the sequences the forged ones named come in their turn.
    for (; q < 8102 + 800; ++q, t += 5) {
        Feed(Record(q).Datagram(), t);
        m_receiver->Tick(t);
    }
    EXPECT_EQ(m_heard, Records(0, q));
    EXPECT_EQ(m_receiver->Count().lostPackets, 0u);
    EXPECT_EQ(m_receiver->Count().duplicates, 0u);
    EXPECT_EQ(Drops(PGMDrop::kUnconfirmed), 8u);
    std::map<uint32_t, int> asked;
    for (uint32_t n : m_naks) ++asked[n];
    for (const auto& [n, times] : asked) EXPECT_LE(times, static_cast<int>(PGMReceiver::kClaimNaks)) << n;
    EXPECT_LE(asked.size(), 8 * PGMReceiver::kClaimSpan);
    EXPECT_EQ(m_receiver->HeldBytes(), 0u);
    EXPECT_EQ(m_receiver->Gaps(), 0u);
}

TEST_F(PGMReceive, GapsThatForgedPacketsMadeAheadOfALiveStreamAreFilledNotGivenUp) {
    // Two forged packets close together bear each other out 8100 ahead, with the stream's own
    // trailing edge or one of their own 8000 ahead: the sequences up to them become gaps. The
    // source's own packets keep coming at 200 a second and fill them in order; none is given up
    // although each waits far longer than the give-up time, none is lost to the forged trailing
    // edge, and only the pair's own sequences are the forger's (counted as conflicting).
    for (const uint32_t forgedTrail : {0u, 8000u}) {
        NewReceiver();
        uint32_t q = 0;
        int64_t t = 0;
        for (; q < 10; ++q) Feed(Record(q).Datagram(), t);
        const uint32_t at = q + 8100;
        for (uint32_t f = at; f < at + 2; ++f) {
            Packet p = Record(f);
            p.trail = forgedTrail != 0 ? q + forgedTrail : Record(q).trail;
            p.tsdu = WireMessage("DODOD.G", "forged");
            Feed(p.Datagram(), t);
        }
        EXPECT_EQ(m_receiver->Gaps(), 8100u);
        for (; q < at + 100; ++q, t += 5) {
            Feed(Record(q).Datagram(), t);
            if (q % 10 == 0) m_receiver->Tick(t);
        }
        std::vector<std::string> want = Records(0, at);
        want.insert(want.end(), 2, "DODOD.G=forged");
        for (const std::string& r : Records(at + 2, q)) want.push_back(r);
        EXPECT_EQ(m_heard, want) << forgedTrail;
        EXPECT_EQ(m_receiver->Count().lostPackets, 0u) << forgedTrail;
        EXPECT_EQ(m_receiver->Count().conflicting, 2u) << forgedTrail;
        EXPECT_EQ(m_receiver->Gaps(), 0u) << forgedTrail;
    }
}

TEST_F(PGMReceive, ASecondPacketOfASequenceWithOtherBytesIsAConflictCountedAndToldOnceARun) {
    for (uint32_t q = 0; q < 5; ++q) Feed(Record(q).Datagram());
    Feed(Record(7).Datagram());  // held ahead, unconfirmed
    Packet other = Record(3);
    other.tsdu = WireMessage("DODOD.G", "forged");
    auto at = [other](uint32_t q) {
        Packet p = other;
        p.sequence = q;
        return p.Datagram();
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> datagram;
        uint64_t duplicates, conflicting;
        size_t told;
    } cases[] = {
        {"the same bytes again, handed on", Record(2).Datagram(), 1, 0, 0},
        {"the same bytes again as a repair", Record(2, 5).Datagram(), 2, 0, 0},
        {"other bytes, handed on", at(3), 2, 1, 1},
        {"other bytes again before a message is handed on: the same run", at(4), 2, 2, 1},
        {"the same bytes again, held", Record(7).Datagram(), 3, 2, 1},
    };
    for (const Case& c : cases) {
        Feed(c.datagram);
        EXPECT_EQ(m_receiver->Count().duplicates, c.duplicates) << c.what;
        EXPECT_EQ(m_receiver->Count().conflicting, c.conflicting) << c.what;
        EXPECT_EQ(m_told.size(), c.told) << c.what;
    }
    // A message handed on ends the run: the next conflict (other bytes for a held packet) is
    // told again, to the listeners of the subjects the stream carried.
    Feed(Record(5).Datagram());
    Feed(at(7));
    EXPECT_EQ(m_receiver->Count().conflicting, 3u);
    EXPECT_EQ(m_told, (std::vector<std::string>{"DODOD.X", "DODOD.X"}));
    EXPECT_NE(m_receiver->CountsText().find(" conflicting 3 "), std::string::npos) << m_receiver->CountsText();
    // What was handed on stays: the first packet of each sequence.
    EXPECT_EQ(m_heard, Records(0, 6));
}

TEST_F(PGMReceive, EachRunOfLostPacketsIsToldOnceToTheListenersOfTheStreamsSubjects) {
    // Nothing is told before the stream carried a subject: nobody listens to it yet.
    Feed(Record(0).Datagram(), 0);
    Feed(Record(1).Datagram(), 0);
    // Runs of losses: 2-3, then 7, then 11-12 (after a message of another subject at 10).
    const std::vector<std::vector<uint32_t>> runs = {{4, 5, 6}, {8, 9}, {13, 14}};
    int64_t t = 0;
    for (size_t r = 0; r < runs.size(); ++r) {
        if (r == 2) {
            Packet y = Record(10);
            y.tsdu = WireMessage("DODOD.Y", "y");
            Feed(y.Datagram(), t);
        }
        for (uint32_t q : runs[r]) Feed(Record(q).Datagram(), t);
        EXPECT_EQ(m_told.size(), r) << "run " << r << ": told only when given up";
        t += PGMReceiver::kGiveUpMs;
        m_receiver->Tick(t);
        EXPECT_EQ(m_told.size(), r + 1) << "run " << r;
    }
    EXPECT_EQ(m_receiver->Count().lostMessages, 2u + 1u + 2u);
    EXPECT_EQ(m_heard.size(), 2u + 3u + 2u + 1u + 2u);
    EXPECT_EQ(m_told, (std::vector<std::string>{"DODOD.X", "DODOD.X", "DODOD.X DODOD.Y"}));
}

TEST_F(PGMReceive, PacketsWithAGapBetweenEachTwoAreLetGoTogetherOnceTheirGapsHaveWaited) {
    // Large packets (a forger's, or a source that lost every other one), each two bearing each
    // other out across the gap between them: held behind the gaps. Once the gaps have waited
    // the give-up time, they all go in one pass, although each give-up hands a packet on.
    Feed(Record(0).Datagram(), 0);
    Feed(Record(1).Datagram(), 0);
    Packet big = Record(3);
    big.tsdu = WireMessage("DODOD.X", std::string(30000, 'b'));
    for (uint32_t q = 3; q < 3 + 2 * 200; q += 2) {
        big.sequence = q;
        Feed(big.Datagram(), 0);
    }
    EXPECT_EQ(m_receiver->Gaps(), 200u);
    EXPECT_GT(m_receiver->HeldBytes(), 200u * 30000);
    m_receiver->Tick(PGMReceiver::kGiveUpMs - 1);
    EXPECT_EQ(m_receiver->Gaps(), 200u);
    m_receiver->Tick(PGMReceiver::kGiveUpMs + 1);
    EXPECT_EQ(m_receiver->Gaps(), 0u);
    EXPECT_EQ(m_receiver->HeldBytes(), 0u);
    EXPECT_EQ(m_heard.size(), 2u + 200u);
    EXPECT_EQ(m_receiver->Count().lostPackets, 200u);
    // The stream goes on with its next packet at once.
    Feed(Record(2 + 2 * 200).Datagram(), PGMReceiver::kGiveUpMs + 2);
    EXPECT_EQ(m_heard.size(), 2u + 200u + 1u);
    EXPECT_EQ(m_heard.back(), "DODOD.X=r" + std::to_string(2 + 2 * 200));
}

TEST_F(PGMReceive, ForgedSourcePathMessagesOpenAFewGapsAskedForTwiceAndCostNoPacket) {
    // A flood of source path messages with random edges inside the window, each numbered at
    // random, among the stream's own data at 200 a second.
    std::mt19937 rng(7);
    uint32_t q = 0;
    int64_t t = 0;
    for (; q < 400; ++q, t += 5) {
        Feed(Record(q).Datagram(), t);
        for (int i = 0; i < 20; ++i) {
            const uint32_t lead = q + rng() % 16384 - 8192;
            const uint32_t trail = lead + 1 - (rng() % 2 == 0 ? 0 : rng() % 8192);
            Feed(Spm(rng(), trail, lead), t);
            ASSERT_LE(m_receiver->Gaps(), PGMReceiver::kClaimSpan);
        }
        m_receiver->Tick(t);
    }
    EXPECT_EQ(m_heard, Records(0, q));
    EXPECT_EQ(m_receiver->Count().lostPackets, 0u);
    // Only sequences the data had not reached were asked for, twice at most each.
    std::map<uint32_t, int> asked;
    for (uint32_t n : m_naks) ++asked[n];
    for (const auto& [n, times] : asked) EXPECT_LE(times, static_cast<int>(PGMReceiver::kClaimNaks)) << n;
    // The gap of a packet that is really lost is still asked for and repaired, whatever trailing
    // edges the forged messages told.
    Feed(Record(q + 1).Datagram(), t);
    Feed(Record(q + 2).Datagram(), t);
    for (int i = 0; i < 50; ++i) Feed(Spm(rng(), q + 3, q + 2), t);
    m_naks.clear();
    m_receiver->Tick(t + PGMReceiver::kNakIntervalMs);
    EXPECT_EQ(std::count(m_naks.begin(), m_naks.end(), q), 1);
    Feed(Record(q, 5).Datagram(), t + 60);
    EXPECT_EQ(m_heard, Records(0, q + 3));
    EXPECT_EQ(m_receiver->Count().repaired, 1u);
}

TEST_F(PGMReceive, AStreamGoesOnAtARunAheadOfItsWindowOnlyAfterItsOwnDataStopped) {
    Feed(Record(0).Datagram(), 0);
    Feed(Record(1).Datagram(), 0);
    const uint32_t far = 0x30000000u;
    // While the stream's data comes, a run far ahead does not move it.
    Feed(Record(far).Datagram(), 10);
    Feed(Record(far + 1).Datagram(), 11);
    Feed(Record(2).Datagram(), 12);
    EXPECT_EQ(m_receiver->Count().resyncs, 0u);
    const int64_t stalled = 12 + PGMReceiver::kStallMs;
    // Single packets at scattered sequences, and two too far apart, do not move it either.
    for (uint32_t q : {far + 100, far + 5000, far + 100 + PGMReceiver::kConfirmSpan + 1, 0x90000000u})
        Feed(Record(q).Datagram(), stalled);
    EXPECT_EQ(m_receiver->Count().resyncs, 0u);
    // Two packets of a run: the stream goes on at the first, the sequences before it lost.
    Feed(Record(far + 201).Datagram(), stalled + 1);
    Feed(Record(far + 203).Datagram(), stalled + 2);
    EXPECT_EQ(m_receiver->Count().resyncs, 1u);
    EXPECT_EQ(m_receiver->Count().lostPackets, uint64_t{far + 201 - 3});
    EXPECT_EQ(m_naks, (std::vector<uint32_t>{far + 201, far + 202}));
    Feed(Record(far + 201, 5).Datagram(), stalled + 3);
    Feed(Record(far + 202, 5).Datagram(), stalled + 4);
    std::vector<std::string> want = Records(0, 3);
    for (const std::string& r : Records(far + 201, far + 204)) want.push_back(r);
    EXPECT_EQ(m_heard, want);
    // Nothing brings it back to where it was.
    Feed(Record(3).Datagram(), stalled + 5000);
    Feed(Record(4).Datagram(), stalled + 5001);
    EXPECT_EQ(m_heard.size(), want.size());
}

TEST_F(PGMReceive, StreamsOfAHostAreBoundedAndTheOneLongestWithoutDataMakesRoom) {
    auto of = [](uint32_t host, uint16_t port, uint32_t sequence = 1000) {
        Packet p = Record(sequence);
        p.source = host;
        p.gsi[0] = static_cast<uint8_t>(host >> 24);
        p.sourcePort = port;
        return p.Datagram();
    };
    // A stream of two packets (the second bears out the first).
    auto stream = [&](uint32_t host, uint16_t port, int64_t now) {
        Feed(of(host, port), now);
        Feed(of(host, port, 1001), now);
    };
    const uint32_t hostA = kSource, hostB = 0x03004D0A;
    for (uint16_t port = 0; port < PGMReceiver::kMaxStreamsPerHost; ++port) stream(hostA, port, port);
    stream(hostB, 1, 0);
    EXPECT_EQ(m_receiver->Streams(), PGMReceiver::kMaxStreamsPerHost + 1);
    // Every stream of A had data within the last second: a new one of A is refused.
    const uint64_t refused = Drops(PGMDrop::kStoreFull);
    Feed(of(hostA, 9999), 300);
    EXPECT_EQ(Drops(PGMDrop::kStoreFull), refused + 1);
    // Later the one of A that went longest without data makes room; B's is not touched.
    stream(hostA, 9999, PGMReceiver::kStallMs + 1);
    EXPECT_EQ(m_receiver->Streams(), PGMReceiver::kMaxStreamsPerHost + 1);
    EXPECT_EQ(m_receiver->Count().streamsForgotten, 1u);
    stream(hostB, 2, PGMReceiver::kStallMs + 2);
    EXPECT_EQ(m_receiver->Streams(), PGMReceiver::kMaxStreamsPerHost + 2);
    EXPECT_EQ(m_heard.size(), 2 * (PGMReceiver::kMaxStreamsPerHost + 3));
    // A stream whose one packet nothing bears out hands nothing on, and goes first when room is
    // needed: of single forged packets of new streams, however many, the first takes the place
    // of the started stream longest without data (over a second: as any new stream would), the
    // others take each other's; a new stream of the host still starts among them.
    const int64_t flood = PGMReceiver::kStallMs + 10;
    const uint64_t forgotten = m_receiver->Count().streamsForgotten;
    for (uint16_t port = 20000; port < 20000 + 2 * PGMReceiver::kMaxStreamsPerHost; ++port) {
        Feed(of(hostA, port), flood);
        if (port == 20300) stream(hostA, 30000, flood);
    }
    EXPECT_EQ(m_heard.size(), 2 * (PGMReceiver::kMaxStreamsPerHost + 4));
    EXPECT_EQ(m_receiver->Count().streamsForgotten - forgotten, 2 * PGMReceiver::kMaxStreamsPerHost + 1);
    EXPECT_EQ(m_receiver->Streams(), PGMReceiver::kMaxStreamsPerHost + 2);
    EXPECT_EQ(Drops(PGMDrop::kStoreFull), refused + 1);
}

TEST_F(PGMReceive, AnIdleStreamIsForgottenWithWhatItHeld) {
    Feed(Record(0).Datagram(), 0);
    Feed(Record(5).Datagram(), 0);
    Feed(Record(6).Datagram(), 0);
    EXPECT_GT(m_receiver->HeldBytes(), 0u);
    EXPECT_EQ(m_receiver->Gaps(), 4u);
    // Two more sent, a source path message says, and lost (not asked for again after twice).
    Feed(Spm(1, 0, 8), 0);
    EXPECT_EQ(m_receiver->Gaps(), 6u);
    m_receiver->Tick(PGMReceiver::kIdleMs - 1);
    EXPECT_EQ(m_receiver->Streams(), 1u);
    m_receiver->Tick(PGMReceiver::kIdleMs + 1000);
    EXPECT_EQ(m_receiver->Streams(), 0u);
    EXPECT_EQ(m_receiver->HeldBytes(), 0u);
    EXPECT_EQ(m_receiver->Gaps(), 0u);
    EXPECT_EQ(m_receiver->Count().streamsForgotten, 1u);
    // What it waited for is lost: the 4 gaps given up, and the 2 it was told of when forgotten.
    EXPECT_EQ(m_receiver->Count().lostPackets, 6u);
    EXPECT_EQ(m_receiver->Count().lostMessages, 6u);
}

TEST_F(PGMReceive, HeldBytesAndGapsStayWithinTheirBounds) {
    // Large packets behind a gap: the stream holds up to its bound, the rest is dropped.
    Feed(Record(0).Datagram());
    Packet big = Record(2);
    big.tsdu = WireMessage("DODOD.X", std::string(60000, 'b'));
    for (uint32_t q = 2; q < 2 + 400; ++q) {
        big.sequence = q;
        Feed(big.Datagram());
    }
    EXPECT_LE(m_receiver->HeldBytes(), PGMReceiver::kMaxStreamBytes);
    EXPECT_GT(Drops(PGMDrop::kStoreFull), 100u);
    // Streams whose packets at the end of their windows leave gaps before them: up to the bound.
    const uint64_t full = Drops(PGMDrop::kStoreFull);
    for (uint16_t port = 1; port <= 9; ++port) {
        Packet p = Record(0);
        p.sourcePort = port;
        Feed(p.Datagram());
        p.sequence = 1;
        Feed(p.Datagram());
        p.sequence = PGMReceiver::kWindow - 2;
        Feed(p.Datagram());
        p.sequence = PGMReceiver::kWindow - 1;
        Feed(p.Datagram());
    }
    EXPECT_LE(m_receiver->Gaps(), PGMReceiver::kMaxGaps);
    EXPECT_EQ(Drops(PGMDrop::kStoreFull), full + 1);
    // The gap at the front is given up and what was held behind it handed on.
    m_receiver->Tick(PGMReceiver::kGiveUpMs + 1);
    EXPECT_EQ(m_receiver->HeldBytes(), 0u);
}

TEST_F(PGMReceive, NaksAreBoundedPerStreamAndEveryStreamGetsItsTurn) {
    std::map<uint16_t, size_t> asked;  // NAKs per stream
    m_receiver->SetSendTo([&](const std::vector<uint8_t>& nak, uint32_t) { ++asked[nak[2] << 8 | nak[3]]; });
    auto total = [&] {
        size_t n = 0;
        for (const auto& [port, count] : asked) n += count;
        return n;
    };
    for (uint16_t port = 1; port <= 12; ++port) {
        Packet p = Record(0);
        p.sourcePort = port;
        Feed(p.Datagram(), 0);
        p.sequence = 1;
        Feed(p.Datagram(), 0);
        p.sequence = 2000;
        Feed(p.Datagram(), 0);
        p.sequence = 2001;
        Feed(p.Datagram(), 0);
    }
    // Each stream asked for at most its share; all of them together for at most the bound.
    EXPECT_EQ(total(), PGMReceiver::kNaksPerSecond);
    for (const auto& [port, count] : asked) EXPECT_LE(count, PGMReceiver::kNaksPerStreamPerSecond) << port;
    EXPECT_LT(asked.size(), 12u);
    EXPECT_GT(m_receiver->Count().naksDeferred, 0u);
    // A second later the streams that had to wait come first.
    m_receiver->Tick(1000);
    EXPECT_EQ(asked.size(), 12u);
    EXPECT_EQ(total(), 2 * PGMReceiver::kNaksPerSecond);
}

// A PGM packet in an IPv4 datagram from a host to the group.
std::vector<uint8_t> InDatagram(const std::vector<uint8_t>& pgm, uint32_t source) {
    return qzmd_testing::InDatagram(pgm, source, kGroup);
}

TEST(PGMWireTest, ASourcePathMessageIsWrittenAndReadByteForByte) {
    // Stream 0a4d00010001:32769 to port 7, SPM 5, trailing edge 100, leading edge 199, path
    // 10.77.0.1; the checksum worked out apart.
    const std::vector<uint8_t> want = {
        0x80, 0x01, 0x00, 0x07, 0x00, 0x00, 0x6a, 0x29, 0x0a, 0x4d, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x05, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0xc7, 0x00, 0x01, 0x00, 0x00, 0x0a, 0x4d, 0x00, 0x01};
    const std::vector<uint8_t> spm = BuildPGMSpm(kGsi, 0x8001, 7, 5, 100, 199, kSource);
    EXPECT_EQ(spm, want);
    std::vector<uint8_t> d = InDatagram(spm, kSource);
    PGMPacket p;
    ASSERT_EQ(ParsePGMPacket(d.data(), d.size(), &p), PGMDrop::kNone);
    EXPECT_EQ(p.type, 0);
    EXPECT_EQ(p.sourcePort, 0x8001);
    EXPECT_EQ(p.destinationPort, 7);
    EXPECT_EQ(p.sequence, 5u);
    EXPECT_EQ(p.trailingEdge, 100u);
    EXPECT_EQ(p.leadingEdge, 199u);
    EXPECT_EQ(p.nakSource, kSource);
    d.resize(d.size() - 1);
    EXPECT_NE(ParsePGMPacket(d.data(), d.size(), &p), PGMDrop::kNone);
}

// An SPM of the stream of Record() in a datagram.
std::vector<uint8_t> Spm(uint32_t sequence, uint32_t trail, uint32_t lead, uint32_t source, uint16_t sourcePort) {
    return InDatagram(BuildPGMSpm(kGsi, sourcePort, 0, sequence, trail, lead, source), source);
}

TEST_F(PGMReceive, SourcePathMessagesShowTheLossAtTheEndOfABurstAndWhatCanNoLongerBeRepaired) {
    // The source repairs everything from 0 on, until its path messages say otherwise.
    auto record = [](uint32_t sequence, uint8_t type = 4) {
        Packet p = Record(sequence, type);
        p.trail = 0;
        return p.Datagram();
    };
    Feed(record(0), 0);
    // The source's first path message bears out its first packet: the stream starts.
    Feed(Spm(0, 0, 0), 0);
    EXPECT_EQ(m_heard, Records(0, 1));
    // Checked whole before they change the stream; one of no known stream begins none.
    struct Case {
        const char* what;
        std::vector<uint8_t> datagram;
        PGMDrop cause;
    } cases[] = {
        {"trailing edge past the leading edge", Spm(1, 10, 3), PGMDrop::kBadEdge},
        {"leading edge beyond the window", Spm(1, 0, PGMReceiver::kWindow + 5), PGMDrop::kOutsideWindow},
        {"from another address", Spm(1, 0, 3, 0x03004D0A), PGMDrop::kNotOfStream},
    };
    for (const Case& c : cases) {
        const uint64_t before = Drops(c.cause);
        Feed(c.datagram, 1);
        EXPECT_EQ(Drops(c.cause), before + 1) << c.what;
    }
    Feed(Spm(1, 0, 3, kSource, 0x8002), 1);
    EXPECT_EQ(m_receiver->Streams(), 1u);
    EXPECT_EQ(m_receiver->Gaps(), 0u);
    // Records 1 to 3 were sent and lost: asked for a NAK's interval later, not at once (their
    // data may still be on its way).
    Feed(Spm(7, 0, 3), 10);
    EXPECT_EQ(m_receiver->Gaps(), 3u);
    EXPECT_TRUE(m_naks.empty());
    m_receiver->Tick(10 + PGMReceiver::kNakIntervalMs);
    EXPECT_EQ(m_naks, (std::vector<uint32_t>{1, 2, 3}));
    // An older one changes nothing.
    Feed(Spm(6, 0, 5), 70);
    EXPECT_EQ(m_receiver->Gaps(), 3u);
    Feed(record(2, 5), 80);
    // The source sent 4 and 5 and forgot 0 and 1: 1 is never asked for again, and lost once it
    // has waited the give-up time since the data passed it; 3 is still repaired.
    Feed(Spm(8, 2, 5), 90);
    m_naks.clear();
    m_receiver->Tick(90 + PGMReceiver::kNakIntervalMs);
    EXPECT_EQ(m_naks, (std::vector<uint32_t>{3, 4, 5}));
    Feed(record(3, 5), 150);
    EXPECT_EQ(m_heard, Records(0, 1));
    m_receiver->Tick(80 + PGMReceiver::kGiveUpMs - 1);
    EXPECT_EQ(m_receiver->Count().lostPackets, 0u);
    m_receiver->Tick(80 + PGMReceiver::kGiveUpMs);
    EXPECT_EQ(m_receiver->Count().lostPackets, 1u);
    std::vector<std::string> want = Records(0, 1);
    for (const std::string& r : Records(2, 4)) want.push_back(r);
    EXPECT_EQ(m_heard, want);
    EXPECT_EQ(m_receiver->Count().spms, 8u);
}

TEST_F(PGMReceive, ASourcePathMessageAheadOfItsDataLosesNothing) {
    // An unrecoverable stream: its trailing edge is one past its leading edge. The message for
    // sequence 1 comes before the packet it names; the packet still counts.
    auto unrecoverable = [](uint32_t sequence) {
        Packet p = Record(sequence);
        p.trail = sequence + 1;
        return p.Datagram();
    };
    Feed(unrecoverable(0), 0);
    Feed(Spm(1, 2, 1), 1);
    Feed(unrecoverable(1), 2);
    EXPECT_EQ(m_heard, Records(0, 2));
    EXPECT_EQ(m_receiver->Count().lostPackets, 0u);
    // Nothing came for 2 and the next message says so: never asked for; lost the give-up time
    // after the data went on, and what comes after it is handed on then.
    Feed(Spm(2, 3, 2), 10);
    Feed(Spm(3, 3, 2), 10 + PGMReceiver::kNakIntervalMs);
    m_receiver->Tick(1000);
    EXPECT_EQ(m_receiver->Count().lostPackets, 0u);
    Feed(unrecoverable(3), 1000);
    m_receiver->Tick(1000 + PGMReceiver::kGiveUpMs);
    EXPECT_EQ(m_receiver->Count().lostPackets, 1u);
    EXPECT_EQ(m_heard.back(), "DODOD.X=r3");
    EXPECT_TRUE(m_naks.empty());
    // Source path messages keep a quiet stream known.
    for (int64_t t = 10000; t <= PGMReceiver::kIdleMs + 20000; t += 10000) {
        Feed(Spm(static_cast<uint32_t>(t), 3, 2), t);
        m_receiver->Tick(t);
    }
    EXPECT_EQ(m_receiver->Streams(), 1u);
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

// A publisher's records in the pool (its stream state, and its resolver, which counts the state
// too) and its stream resolved by the manager.
struct Resolved {
    qz_smq_ns::PoolSlotHandle state, resolver;
    PGMResolver* r = nullptr;
    PGMStreamKey key;
};
void Resolve(qzm::ipc::cQZMPool& ipc, PGMManager& manager, Resolved* out) {
    RecordRefs refs(ipc.Pool().get());
    qz_smq_ns::PoolSlotHandle request;
    ASSERT_TRUE(ipc.Allocator(20).Allocate(&out->state, 100));
    ASSERT_TRUE(ipc.Allocator(6).Allocate(&out->resolver, 100));
    ASSERT_TRUE(ipc.Allocator(7).Allocate(&request, 100));
    std::memset(out->state.Payload(), 0, sizeof(PGMOutboundStreamState));
    out->r = reinterpret_cast<PGMResolver*>(out->resolver.Payload());
    std::memset(out->r, 0, sizeof *out->r);
    ASSERT_TRUE(refs.FromHandle(out->state, &out->r->streamState));
    auto* q = reinterpret_cast<PGMStreamResolveRequest*>(request.Payload());
    std::memset(q, 0, sizeof *q);
    const qzm::message::cSubject subject("DODOD.E", 0);
    std::memcpy(q->subject, &subject, sizeof q->subject);
    ASSERT_TRUE(refs.FromHandle(out->resolver, &q->resolver));
    manager.Handle(&request);
    ASSERT_EQ(out->r->resolved, 1);
    std::memcpy(out->key.gsi, out->r->gsi, 6);
    out->key.sourcePort = out->r->sourcePort;
}

TEST_F(PGMReceive, ANakIsAnsweredOnlyWhereTheStreamGoesAndFromBoundedlyManyPeers) {
    PGMManager manager(m_ipc->Pool(), &m_settings);
    Resolved one;
    ASSERT_NO_FATAL_FAILURE(Resolve(*m_ipc, manager, &one));
    // A NAK that names another group, a unicast address or another port than the stream's
    // (239.77.0.1, port 0): no NCF or repair goes there.
    struct Case {
        const char* group;
        uint16_t port;
    } misdirected[] = {{"239.1.2.3", 0}, {"10.77.0.9", 0}, {"239.77.0.1", 5}};
    for (const Case& c : misdirected) {
        in_addr g{};
        ASSERT_EQ(::inet_pton(AF_INET, c.group, &g), 1) << c.group;
        manager.AnswerNak(one.key, 7, g.s_addr, c.port, kSource);
    }
    EXPECT_EQ(manager.Misdirected(), 3u);
    EXPECT_EQ(manager.Unstored(), 0u);
    // The stream's own group and port are answered (nothing stored here: "no longer stored").
    manager.AnswerNak(one.key, 7, kGroup, 0, kSource);
    EXPECT_EQ(manager.Misdirected(), 3u);
    EXPECT_EQ(manager.Unstored(), 1u);
    // NAKs from ever new source addresses leave at most the bound of peers behind.
    for (uint32_t peer = 1; peer <= PGMManager::kMaxNakPeers + 100; ++peer)
        manager.AnswerNak(one.key, 7, kGroup, 0, htonl(peer));
    EXPECT_LE(manager.NakPeers(), PGMManager::kMaxNakPeers);
}

TEST_F(PGMReceive, TheStreamOfAPublisherThatWentIsForgottenWithItsStoredPackets) {
    PGMManager manager(m_ipc->Pool(), &m_settings);
    Resolved one;
    ASSERT_NO_FATAL_FAILURE(Resolve(*m_ipc, manager, &one));
    const PGMStreamKey key = one.key;
    const uint8_t packet[24] = {};
    for (uint32_t s = 0; s < 5; ++s) manager.Store().Store(key, s, packet, sizeof packet, &one.r->streamState);
    // While the publisher holds its records the stream stays, however often the daemon looks.
    EXPECT_EQ(manager.Sweep(), 0u);
    EXPECT_EQ(manager.Sweep(), 0u);
    EXPECT_EQ(manager.Store().Packets(), 5u);
    EXPECT_TRUE(manager.OwnsStream(key));
    one.resolver.Release();
    EXPECT_EQ(manager.Sweep(), 0u) << "the publisher still holds its stream state";
    one.state.Release();
    EXPECT_EQ(manager.Sweep(), 1u);
    EXPECT_EQ(manager.Store().Packets(), 0u);
    EXPECT_FALSE(manager.OwnsStream(key));
    // A NAK for it now finds nothing.
    manager.AnswerNak(key, 3, kGroup, 0, kSource);
    EXPECT_EQ(manager.Repairs(), 0u);
}

TEST_F(PGMReceive, ADaemonStartedAgainGivesItsStreamsOtherGSIs) {
    // Three daemons' first streams, one after the other on one host: not all of one GSI (the
    // numbers begin anywhere in 65535; three alike is one chance in 4e9).
    std::set<std::vector<uint8_t>> gsis;
    for (int run = 0; run < 3; ++run) {
        PGMManager manager(m_ipc->Pool(), &m_settings);
        Resolved first, second;
        ASSERT_NO_FATAL_FAILURE(Resolve(*m_ipc, manager, &first));
        ASSERT_NO_FATAL_FAILURE(Resolve(*m_ipc, manager, &second));
        EXPECT_EQ(std::memcmp(first.key.gsi, "\x0a\x4d\x00\x02", 4), 0) << "the interface's address first";
        // A daemon's streams differ in GSI and port.
        EXPECT_NE(std::memcmp(first.key.gsi, second.key.gsi, 6), 0);
        EXPECT_NE(first.key.sourcePort, second.key.sourcePort);
        gsis.emplace(first.key.gsi, first.key.gsi + 6);
    }
    EXPECT_GT(gsis.size(), 1u);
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

namespace {

using Verdict = PGMRepairLimit::Verdict;

TEST(PGMRepairLimitTest, ASequenceIsRepairedOnceAnIntervalForAPeerThatAskedBeforeWithinTheStreamsShare) {
    PGMRepairLimit limit;
    PGMStreamKey key;
    std::memcpy(key.gsi, kGsi, 6);
    const uint32_t peer = 0x01004D0A;
    uint64_t stored = 1000;
    // A peer's first NAK for a sequence is noted; asked again at once, still; asked again after
    // kAskAgainMs (a receiver's next NAK), repaired.
    EXPECT_EQ(limit.Judge(key, 7, peer, stored, 0), Verdict::kFirstAsk);
    EXPECT_EQ(limit.Judge(key, 7, peer, stored, PGMRepairLimit::kAskAgainMs - 1), Verdict::kFirstAsk);
    EXPECT_EQ(limit.Judge(key, 7, peer, stored, PGMRepairLimit::kAskAgainMs), Verdict::kRepair);
    // Many peers asking for it within the interval: not repaired again; after it, once more.
    int repairs = 0;
    for (uint32_t p = 1; p <= 1000; ++p)
        for (const int64_t t : {30, 60})
            repairs += limit.Judge(key, 7, htonl(p), stored, t) == Verdict::kRepair ? 1 : 0;
    EXPECT_EQ(repairs, 0);
    EXPECT_EQ(limit.Judge(key, 7, htonl(1), stored, PGMRepairLimit::kAskAgainMs + PGMRepairLimit::kIntervalMs),
              Verdict::kRepair);
    // 50,000 forged sources, each asking once for a sequence near the lead: nothing repaired,
    // and the first asks kept stay bounded.
    std::mt19937 rng(7);
    int64_t t = 1000;
    for (uint32_t n = 0; n < 50000; ++n, t += n % 30 == 0 ? 1 : 0)
        repairs += limit.Judge(key, 1000 - rng() % 4096, htonl(0x0A4D0000u + n), stored, t) == Verdict::kRepair;
    EXPECT_EQ(repairs, 0);
    EXPECT_LE(limit.Asks(), PGMRepairLimit::kMaxAsks);
    // One peer asking twice for every one of 1000 sequences while the stream stores 400 more
    // packets: its repairs stay within the share (and what was saved up).
    const uint64_t before = stored;
    for (uint32_t q = 0; q < 1000; ++q, t += 50) {
        if (q % 10 == 0) stored += 4;
        limit.Judge(key, 5000 + q, peer, stored, t);
        repairs += limit.Judge(key, 5000 + q, peer, stored, t + 25) == Verdict::kRepair ? 1 : 0;
    }
    EXPECT_GT(repairs, 0);
    EXPECT_LE(static_cast<uint64_t>(repairs),
              PGMRepairLimit::kBurst + (stored - before) * PGMRepairLimit::kSharePercent / 100);
}

TEST(PGMRepairLimitTest, AReceiversLossesAreRepairedWhileForgedSourcesFloodTheStreamWithNaks) {
    PGMRepairLimit limit;
    PGMStreamKey key;
    std::memcpy(key.gsi, kGsi, 6);
    const uint32_t receiver = 0x01004D0A;
    std::mt19937 rng(11);
    uint64_t stored = 0;
    uint32_t forged = 0;
    std::set<uint32_t> repaired;
    // 200 packets a second, 3 % of them lost at the receiver, which asks every 50 ms until the
    // repair; 30,000 forged NAKs a second from ever other sources in between.
    for (int64_t t = 0; t < 5000; t += 5) {
        stored += 1;
        const uint32_t lost = static_cast<uint32_t>(stored - 1);
        if (lost % 33 == 0 && repaired.count(lost) == 0)
            for (int64_t ask = 0; ask < 2000 && repaired.count(lost) == 0; ask += 50)
                if (limit.Judge(key, lost, receiver, stored, t + ask) == Verdict::kRepair) repaired.insert(lost);
        for (int n = 0; n < 150; ++n, ++forged)
            limit.Judge(key, static_cast<uint32_t>(stored + 64 - rng() % 4096), htonl(0x0A4D0100u + forged % 50000),
                        stored, t);
    }
    EXPECT_EQ(repaired.size(), (stored + 32) / 33);
}

}  // namespace
