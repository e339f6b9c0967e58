// The PGM data header and its checksum against hand-computed bytes, the token bucket's
// figures, and the refusals of the sender tables.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "LogCapture.h"
#include "messaging/message/MessageLayout.h"
#include "messaging/pgm/PGMSender.h"

using namespace qzm::pgm;

namespace {

// RFC 1071 over network-order words, written from the RFC rather than from the library.
uint16_t ReferenceChecksum(const std::vector<uint8_t>& bytes) {
    uint32_t sum = 0;
    for (size_t i = 0; i < bytes.size(); i += 2) {
        const uint32_t hi = bytes[i];
        const uint32_t lo = i + 1 < bytes.size() ? bytes[i + 1] : 0;
        sum += hi << 8 | lo;
    }
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

// A data buffer of a message: slot header, option block, transport header, then the TSDU.
struct Buffer {
    static constexpr uint32_t kRoom = 1000;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(qzm::message::kOptionBlockOffset + kRoom, 0);
    explicit Buffer(const std::string& tsdu) {
        qzm::message::InitDataBuffer(bytes.data(), kRoom);
        auto* o = qzm::message::OptionBlockOf(bytes.data());
        o->transportHeaderOffset = 476;
        o->currentLength = 476 + 24 + static_cast<uint32_t>(tsdu.size());
        std::memcpy(Packet() + 24, tsdu.data(), tsdu.size());
    }
    uint8_t* Packet() { return bytes.data() + qzm::message::kOptionBlockOffset + 476; }
};

}  // namespace

TEST(PGMHeader, ODataHeaderBytesAndChecksum) {
    const PGMStreamParams params{{0x0A, 0x09, 0x00, 0x01, 0x00, 0x07}, 0x8001, 0x0050};
    for (const std::string& tsdu : {std::string("abcd"), std::string("abc"), std::string()}) {
        Buffer b(tsdu);
        ASSERT_TRUE(WritePGMODataHeader(b.bytes.data(), Buffer::kRoom, params, 0x01020304, 0x01020300));
        const uint8_t* p = b.Packet();
        const std::vector<uint8_t> head(p, p + 24);
        const uint16_t len = static_cast<uint16_t>(tsdu.size());
        const std::vector<uint8_t> expected = {0x80, 0x01, 0x00, 0x50, 4, 0, head[6], head[7], 0x0A, 0x09, 0x00, 0x01,
                                               0x00, 0x07, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len),
                                               0x01, 0x02, 0x03, 0x04, 0x01, 0x02, 0x03, 0x00};
        EXPECT_EQ(head, expected) << tsdu;
        std::vector<uint8_t> summed(p, p + 24 + tsdu.size());
        summed[6] = summed[7] = 0;
        const uint16_t sum = ReferenceChecksum(summed);
        EXPECT_EQ(head[6] << 8 | head[7], sum) << tsdu;
        // The whole packet sums to zero with its checksum in place.
        EXPECT_EQ(InternetChecksum(p, 24 + tsdu.size()), 0) << tsdu;
        uint16_t stored;
        std::memcpy(&stored, p + 6, 2);
        EXPECT_EQ(PGMChecksum(b.Packet()), stored) << tsdu;
    }
}

TEST(PGMHeader, ChecksumOfAnOddTsduByHand) {
    // Header words 0x0001 0x0002 0x0400 0x0000 0x0000 0x0000 0x0000 0x0001 seq 0 0 trail 0 0, TSDU 0x41:
    // sum = 1 + 2 + 0x400 + 1 + 0x4100 = 0x4504, complement 0xBAFB.
    std::vector<uint8_t> packet = {0, 1, 0, 2, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x41};
    EXPECT_EQ(ReferenceChecksum(packet), 0xBAFB);
    const uint16_t sum = PGMChecksum(packet.data());
    uint8_t wire[2];
    std::memcpy(wire, &sum, 2);
    EXPECT_EQ(wire[0], 0xBA);
    EXPECT_EQ(wire[1], 0xFB);
    // The field's old value is put back.
    packet[6] = 0x12;
    packet[7] = 0x34;
    EXPECT_EQ(PGMChecksum(packet.data()), sum);
    EXPECT_EQ(packet[6], 0x12);
    // Other types count no header.
    packet[4] = 7;
    EXPECT_EQ(PGMChecksum(packet.data()), 0xFFFF);
}

TEST(PGMHeader, ABufferWithoutRoomForTheHeaderIsRefused) {
    LogCapture log;
    Buffer b("x");
    qzm::message::OptionBlockOf(b.bytes.data())->transportHeaderOffset = 0;
    const PGMStreamParams params{};
    EXPECT_FALSE(WritePGMODataHeader(b.bytes.data(), Buffer::kRoom, params, 1, 1));
    qzm::message::OptionBlockOf(b.bytes.data())->transportHeaderOffset = 990;  // 24 bytes do not fit before the end
    EXPECT_FALSE(WritePGMODataHeader(b.bytes.data(), Buffer::kRoom, params, 1, 1));
    EXPECT_EQ(LogCapture::Count(log.Take(), 10118237), 2u);
}

// The header is read and written through its struct: a transport-header offset that is not a
// multiple of 4 (the layout's offsets all are) names no packet.
TEST(PGMHeader, ATransportHeaderOffItsAlignmentNamesNoPacket) {
    LogCapture log;
    const PGMStreamParams params{};
    for (uint32_t at : {477u, 478u, 479u, 480u}) {
        Buffer b("x");
        qzm::message::OptionBlockOf(b.bytes.data())->transportHeaderOffset = at;
        qzm::message::OptionBlockOf(b.bytes.data())->currentLength = at + 24 + 1;
        uint32_t length = 0;
        const bool aligned = at % 4 == 0;
        EXPECT_EQ(PGMPacketOf(b.bytes.data(), Buffer::kRoom, &length) != nullptr, aligned) << at;
        EXPECT_EQ(WritePGMODataHeader(b.bytes.data(), Buffer::kRoom, params, 1, 1), aligned) << at;
    }
    EXPECT_EQ(LogCapture::Count(log.Take(), 10118237), 3u);
}

TEST(PGMTokenBucket, Figures) {
    struct Case {
        int32_t rate, scale;
        bool ok;
        uint32_t bucket, refill;
    } cases[] = {
        {300, 1, true, 39321600, 39321},
        {300, 10, true, 3932160, 39321},
        {300, 1000, true, 39321, 39321},
        {300, 0, false, 0, 0},
        {300, 1001, false, 0, 0},
        {1, 1000, false, 0, 0},  // 131 bytes: less than one packet
    };
    for (const auto& c : cases) {
        PGMTokenBucket b;
        EXPECT_EQ(PGMTokenBucket::Compute(c.rate, c.scale, 1460, &b), c.ok) << c.rate << "/" << c.scale;
        if (!c.ok) continue;
        EXPECT_EQ(b.bucketSize, c.bucket);
        EXPECT_EQ(b.refillPerMs, c.refill);
    }
    cPGMSender sender(qzm::net::Address(0x7F000001, 0), false, 300, 10);
    EXPECT_EQ(sender.BucketSize(), 3932160u);
    EXPECT_EQ(sender.RefillRate(), 39321u);
    EXPECT_EQ(sender.Tokens(), sender.BucketSize());
}

TEST(PGMSenderCollection, LoopbackAndForeignInterfacesAreRefusedEachTime) {
    LogCapture log;
    cPGMSenderCollection senders;
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(senders.GetSender(qzm::net::Address(0x7F000001, 0)));
        EXPECT_FALSE(senders.GetSender(qzm::net::Address(0xC0000201, 0)));  // 192.0.2.1, a documentation address
    }
    const auto lines = log.Take();
    EXPECT_EQ(LogCapture::Count(lines, 10118235), 2u);
    EXPECT_EQ(LogCapture::Count(lines, 10118236), 2u);
    for (const auto& l : lines) {
        if (l.id != 10118236) continue;
        EXPECT_EQ(l.text, "cPGMSenderCollection was asked for a PGMSender on non-local interface with IP 192.0.2.1");
    }
    EXPECT_EQ(senders.Size(), 0u);
}
