// The site's key of the multicast road: the key files a daemon takes and refuses, the tag
// option on the wire byte for byte, what a tag covers, the wire unchanged without a key, and
// the receive side with a key: packets without a valid tag are dropped before anything of them
// is read, packets of either key are taken, a replay is a duplicate.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "messaging/ipc/QZMPool.h"
#include "messaging/message/MessageLayout.h"
#include "messaging/pgm/PGMSender.h"
#include "messaging/smq/MMSharedPool.h"
#include "platform/testing/TestEnvironment.h"
#include "qzmd/DaemonSettings.h"
#include "qzmd/MulticastKey.h"
#include "qzmd/PGMReceiver.h"
#include "qzmd/PGMWire.h"
#include "qzmd/tests/PGMTestWire.h"

namespace {

using namespace qzmd;
using qzm::pgm::InternetChecksum;
using qzmd_testing::kTestGroup;
using qzmd_testing::kTestGsi;
using qzmd_testing::kTestSource;

std::vector<uint8_t> Bytes(uint8_t first, size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

MulticastKey KeyOf(const std::vector<uint8_t>& bytes) {
    MulticastKey k;
    k.AddBytes(bytes.data(), bytes.size());
    return k;
}

std::string WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    ::chmod(path.c_str(), mode);
    return path;
}

std::vector<uint8_t> InDatagram(const std::vector<uint8_t>& pgm) { return qzmd_testing::InDatagram(pgm, kTestSource, kTestGroup); }

// An ODATA of the stream 0a4d00010001:32769 to port 0 (header and TSDU, no options).
std::vector<uint8_t> OData(uint32_t sequence, const std::string& tsdu) {
    std::vector<uint8_t> p(24 + tsdu.size(), 0);
    p[0] = 0x80, p[1] = 0x01;
    p[4] = 4;
    std::memcpy(&p[8], kTestGsi, 6);
    p[14] = static_cast<uint8_t>(tsdu.size() >> 8), p[15] = static_cast<uint8_t>(tsdu.size());
    const uint32_t s = htonl(sequence);
    std::memcpy(&p[16], &s, 4);
    std::memcpy(p.data() + 24, tsdu.data(), tsdu.size());
    const uint16_t sum = InternetChecksum(p.data(), p.size());
    std::memcpy(&p[6], &sum, 2);
    return p;
}

TEST(MulticastKeyFile, KeyFilesTooShortOrReadableByOthersAreRefusedWithTheReason) {
    qz_platform_testing::TestEnvironment env;
    const std::string dir = env.Dir();
    const std::vector<uint8_t> secret = Bytes(0x41, 40);  // "ABCD..."
    struct Case {
        std::string path;
        const char* why;  // nullptr: taken
    } cases[] = {
        {WriteFile(dir + "/k0600", secret, 0600), nullptr},
        {WriteFile(dir + "/k0640", secret, 0640), nullptr},
        {WriteFile(dir + "/k0400", Bytes(0, 32), 0400), nullptr},
        {WriteFile(dir + "/short", Bytes(0, 31), 0600), "must hold 32 to 4096 random bytes, it holds 31"},
        {WriteFile(dir + "/huge", Bytes(0, 4097), 0600), "must hold 32 to 4096 random bytes, it holds 4097"},
        {WriteFile(dir + "/k0644", secret, 0644), "can be read or changed by others than the daemon's user and group (mode 0644"},
        {WriteFile(dir + "/k0604", secret, 0604), "(mode 0604"},
        {WriteFile(dir + "/k0660", secret, 0660), "(mode 0660"},
        {WriteFile(dir + "/k0700", secret, 0700), "(mode 0700"},
        {dir, "is not a regular file"},
        {dir + "/none", "cannot be opened: No such file or directory"},
    };
    for (const Case& c : cases) {
        MulticastKey key;
        std::string error;
        EXPECT_EQ(key.AddFile(c.path, &error), c.why == nullptr) << c.path << ": " << error;
        if (c.why != nullptr) {
            EXPECT_NE(error.find(c.why), std::string::npos) << error;
            EXPECT_TRUE(key.Empty());
        }
        // Nothing of the key's bytes is told.
        EXPECT_EQ(error.find("ABCD"), std::string::npos) << error;
    }
    if (::geteuid() == 0) {
        const std::string other = WriteFile(dir + "/other", secret, 0600);
        ASSERT_EQ(::chown(other.c_str(), 12345, 12345), 0);
        MulticastKey key;
        std::string error;
        EXPECT_FALSE(key.AddFile(other, &error));
        EXPECT_EQ(error, "is not owned by the daemon's user");
    }
    // Twice while keys change; a third is refused.
    MulticastKey two;
    std::string error;
    EXPECT_TRUE(two.AddFile(dir + "/k0600", &error)) << error;
    EXPECT_TRUE(two.AddFile(dir + "/k0640", &error)) << error;
    EXPECT_FALSE(two.AddFile(dir + "/k0400", &error));
    EXPECT_NE(error.find("at most two keys"), std::string::npos) << error;
    EXPECT_EQ(two.Keys(), 2u);
}

TEST(MulticastKeyFile, TheDaemonRefusesABadKeyFileNamingItAndTakesTwoGoodOnes) {
    qz_platform_testing::TestEnvironment env;
    const std::string good = WriteFile(env.Dir() + "/good", Bytes(1, 64), 0600);
    const std::string open = WriteFile(env.Dir() + "/open", Bytes(1, 64), 0644);
    auto parse = [](std::vector<std::string> args, std::string* error) {
        args.insert(args.begin(), "qzmd");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        DaemonSettings s;
        const bool ok = s.ParseArguments(static_cast<int>(argv.size()), argv.data(), error);
        return ok ? s.multicastKey.Keys() : size_t{99};
    };
    std::string error;
    EXPECT_EQ(parse({"--multicast-key-file=" + good}, &error), 1u) << error;
    EXPECT_EQ(parse({"--multicast-key-file=" + good, "--multicast-key-file=" + good}, &error), 2u) << error;
    EXPECT_EQ(parse({"--multicast-key-file=" + open}, &error), 99u);
    EXPECT_EQ(error, "multicast key file " + open +
                         " refused: it can be read or changed by others than the daemon's user and group (mode 0644; "
                         "give it mode 0600 or 0640)");
}

TEST(PGMTag, TheTagOptionIsWrittenByteForByte) {
    // The NAK for sequence 5 of stream 0a4d00010001:32769 to port 7 (source 10.77.0.1, group
    // 239.77.0.1) under the key 00 01 .. 1f: OPT_LENGTH (24 bytes of options), then option
    // 0x21 marked the last, 20 bytes, its tag HMAC-SHA-256 cut to 16 bytes over the packet with
    // checksum and tag as zeros; the header's options byte 0x01; the checksum over the whole.
    // Worked out apart.
    const std::vector<uint8_t> want = {
        0x00, 0x07, 0x80, 0x01, 0x08, 0x01, 0x53, 0xc8, 0x0a, 0x4d, 0x00, 0x01, 0x00, 0x01, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x01, 0x00, 0x00, 0x0a, 0x4d, 0x00, 0x01, 0x00, 0x01,
        0x00, 0x00, 0xef, 0x4d, 0x00, 0x01, 0x00, 0x04, 0x00, 0x18, 0xa1, 0x14, 0x00, 0x00, 0x67,
        0xc4, 0xd8, 0xc4, 0x37, 0x1d, 0x21, 0xf0, 0x71, 0x1a, 0xa0, 0xdc, 0xde, 0x33, 0xf5, 0x48};
    const std::vector<uint8_t> nak = BuildPGMNak(qzm::pgm::kPGMNak, kTestGsi, 0x8001, 7, 5, kTestSource, kTestGroup);
    const MulticastKey key = KeyOf(Bytes(0, 32));
    const std::vector<uint8_t> tagged = FinishPGMPacket(nak.data(), nak.size(), key);
    EXPECT_EQ(tagged, want);
    const std::vector<uint8_t> d = InDatagram(tagged);
    EXPECT_TRUE(PGMTagValid(d.data(), d.size(), key));
    PGMPacket p;
    ASSERT_EQ(ParsePGMPacket(d.data(), d.size(), &p), PGMDrop::kNone);
    EXPECT_EQ(p.sequence, 5u);
    EXPECT_EQ(p.nakGroup, kTestGroup);
}

TEST(PGMTag, WithoutAKeyEveryPacketGoesOutAsItIs) {
    const MulticastKey none;
    for (const std::vector<uint8_t>& packet :
         {BuildPGMNak(qzm::pgm::kPGMNak, kTestGsi, 0x8001, 7, 5, kTestSource, kTestGroup),
          BuildPGMNak(qzm::pgm::kPGMNcf, kTestGsi, 0x8001, 7, 5, kTestSource, kTestGroup),
          BuildPGMSpm(kTestGsi, 0x8001, 7, 5, 100, 199, kTestSource), OData(9, qzmd_testing::WireMessage("DODOD.X", "a"))})
        EXPECT_EQ(FinishPGMPacket(packet.data(), packet.size(), none), packet);
}

TEST(PGMTag, EveryByteOfThePacketIsCoveredAndNothingCanBeCutOrAdded) {
    const MulticastKey key = KeyOf(Bytes(7, 32)), other = KeyOf(Bytes(8, 32));
    for (const std::vector<uint8_t>& packet :
         {OData(9, qzmd_testing::WireMessage("DODOD.X", "payload")), BuildPGMSpm(kTestGsi, 0x8001, 7, 5, 100, 199, kTestSource),
          BuildPGMNak(qzm::pgm::kPGMNcf, kTestGsi, 0x8001, 7, 5, kTestSource, kTestGroup)}) {
        const std::vector<uint8_t> tagged = FinishPGMPacket(packet.data(), packet.size(), key);
        ASSERT_EQ(tagged.size(), packet.size() + kPGMTagOptionsBytes);
        EXPECT_EQ(InternetChecksum(tagged.data(), tagged.size()), 0);
        const std::vector<uint8_t> d = InDatagram(tagged);
        ASSERT_TRUE(PGMTagValid(d.data(), d.size(), key));
        EXPECT_FALSE(PGMTagValid(d.data(), d.size(), other));
        // Any bit changed past the IP header but in the checksum field (which the PGM
        // checksum guards) makes the tag wrong.
        for (size_t at = 20; at < d.size(); ++at) {
            if (at == 26 || at == 27) continue;
            std::vector<uint8_t> bad = d;
            bad[at] ^= 0x10;
            EXPECT_FALSE(PGMTagValid(bad.data(), bad.size(), key)) << "byte " << at - 20 << " of type " << int{d[24]};
        }
        // Cut short, or with a byte more: wrong.
        for (size_t cut : {size_t{1}, size_t{2}, size_t{16}}) {
            const std::vector<uint8_t> shorter(d.begin(), d.end() - static_cast<long>(cut));
            EXPECT_FALSE(PGMTagValid(shorter.data(), shorter.size(), key));
        }
        std::vector<uint8_t> longer = d;
        longer.push_back(0);
        EXPECT_FALSE(PGMTagValid(longer.data(), longer.size(), key));
        // The packet without its options: no tag.
        const std::vector<uint8_t> plain = InDatagram(packet);
        EXPECT_FALSE(PGMTagValid(plain.data(), plain.size(), key));
    }
}

TEST(PGMTag, AReceiveSideWithoutAKeyReadsTheDataOfATaggedPacketPastItsOptions) {
    const std::string tsdu = qzmd_testing::WireMessage("DODOD.X", "payload");
    const std::vector<uint8_t> packet = OData(9, tsdu);
    const std::vector<uint8_t> tagged = FinishPGMPacket(packet.data(), packet.size(), KeyOf(Bytes(7, 32)));
    std::vector<uint8_t> d = InDatagram(tagged);
    PGMPacket p;
    ASSERT_EQ(ParsePGMPacket(d.data(), d.size(), &p), PGMDrop::kNone);
    ASSERT_EQ(p.tsduLength, tsdu.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.tsdu), p.tsduLength), tsdu);
    // Options that claim more than the packet holds.
    d[20 + 24 + 3] = 0xF0;
    d[26] = d[27] = 0;
    const uint16_t sum = InternetChecksum(d.data() + 20, d.size() - 20);
    std::memcpy(&d[26], &sum, 2);
    EXPECT_EQ(ParsePGMPacket(d.data(), d.size(), &p), PGMDrop::kBadLength);
}

class KeyedReceive : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(m_pool.Make(), 0);
        m_ipc = m_pool.ipc;
        m_settings.multicastInterface = "10.77.0.2";
        m_settings.defaultGroup.group = kTestGroup;
        // Taken with the new key and the old one.
        m_settings.multicastKey.AddBytes(m_new.data(), m_new.size());
        m_settings.multicastKey.AddBytes(m_old.data(), m_old.size());
        m_receiver = std::make_unique<PGMReceiver>(m_ipc->Pool(), m_settings, nullptr,
                                                   [this](qz_smq_ns::PoolSlotHandle*) { ++m_delivered; });
        m_receiver->SetSendTo([this](const std::vector<uint8_t>& nak, uint32_t) { m_naks.push_back(nak); });
    }
    void Feed(const std::vector<uint8_t>& pgm, const MulticastKey& key, int64_t now = 0) {
        const std::vector<uint8_t> d = InDatagram(FinishPGMPacket(pgm.data(), pgm.size(), key));
        m_receiver->HandleDatagram(d.data(), d.size(), 0, now);
    }
    uint64_t Unauthenticated() const {
        return m_receiver->Count().drops[static_cast<size_t>(PGMDrop::kUnauthenticated)];
    }

    qz_platform_testing::TestEnvironment m_env;
    qzmd_testing::SmallPool m_pool{"PGMK"};
    std::shared_ptr<qzm::ipc::cQZMPool> m_ipc;
    std::vector<uint8_t> m_new = Bytes(0x30, 48), m_old = Bytes(0x90, 32);
    DaemonSettings m_settings;
    std::unique_ptr<PGMReceiver> m_receiver;
    uint64_t m_delivered = 0;
    std::vector<std::vector<uint8_t>> m_naks;
};

TEST_F(KeyedReceive, PacketsWithoutAValidTagAreCountedUnauthenticatedAndChangeNothing) {
    const MulticastKey none, stranger = KeyOf(Bytes(0x31, 48));
    // Data and path messages of a stream, untagged or tagged with a key the site does not
    // have: nothing starts, nothing is asked for, nothing is handed on.
    for (uint32_t q = 0; q < 10; ++q) {
        Feed(OData(q, qzmd_testing::WireMessage("DODOD.X", "forged")), none, q);
        Feed(OData(q + 100, qzmd_testing::WireMessage("DODOD.X", "forged")), stranger, q);
    }
    Feed(BuildPGMSpm(kTestGsi, 0x8001, 0, 1, 0, 500, kTestSource), none);
    Feed(BuildPGMSpm(kTestGsi, 0x8001, 0, 2, 0, 500, kTestSource), stranger);
    // Random bytes.
    const std::vector<uint8_t> junk = Bytes(3, 7);
    m_receiver->HandleDatagram(junk.data(), junk.size(), 0, 20);
    m_receiver->Tick(3000);
    EXPECT_EQ(Unauthenticated(), 23u);
    EXPECT_EQ(m_receiver->Count().Dropped(), 23u);
    EXPECT_EQ(m_receiver->Count().spms, 0u);
    EXPECT_EQ(m_receiver->Streams(), 0u);
    EXPECT_EQ(m_delivered, 0u);
    EXPECT_TRUE(m_naks.empty());
    EXPECT_NE(m_receiver->CountsText().find(" unauthenticated 23 "), std::string::npos) << m_receiver->CountsText();
}

TEST_F(KeyedReceive, PacketsOfEitherKeyAreTakenAReplayIsADuplicateAndTheNaksCarryTheFirstKeysTag) {
    const MulticastKey sentWithNew = KeyOf(m_new), sentWithOld = KeyOf(m_old);
    Feed(OData(10, qzmd_testing::WireMessage("DODOD.X", "one")), sentWithNew, 0);
    Feed(OData(11, qzmd_testing::WireMessage("DODOD.X", "two")), sentWithOld, 1);
    EXPECT_EQ(m_delivered, 2u);
    // A replay of a packet handed on already.
    Feed(OData(11, qzmd_testing::WireMessage("DODOD.X", "two")), sentWithOld, 2);
    EXPECT_EQ(m_receiver->Count().duplicates, 1u);
    EXPECT_EQ(m_delivered, 2u);
    // A gap: the NAK for it carries the tag of the first key.
    Feed(OData(13, qzmd_testing::WireMessage("DODOD.X", "four")), sentWithNew, 3);
    Feed(OData(14, qzmd_testing::WireMessage("DODOD.X", "five")), sentWithNew, 4);
    ASSERT_FALSE(m_naks.empty());
    const std::vector<uint8_t> nak = InDatagram(m_naks.front());
    EXPECT_EQ(m_naks.front().size(), 36u + kPGMTagOptionsBytes);
    EXPECT_TRUE(PGMTagValid(nak.data(), nak.size(), sentWithNew));
    EXPECT_FALSE(PGMTagValid(nak.data(), nak.size(), sentWithOld));
    EXPECT_EQ(Unauthenticated(), 0u);
}

}  // namespace
