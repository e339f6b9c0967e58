#include <gtest/gtest.h>

#include <string>

#include "messaging/client/AdminMessage.h"

using qzm::api::detail::AdminMessage;

namespace {

std::string Bytes(const AdminMessage& m) { return std::string(reinterpret_cast<const char*>(m.Data()), m.Size()); }

TEST(ClientAdminMessage, VersionMessageIsThirtyOneBytes) {
    AdminMessage m;
    m.Add("QZMNG_PROTOCOL_VERSION", "2.0");
    const std::string expected("\x1b\x00\x00\x00QZMNG_PROTOCOL_VERSION\x00" "2.0\x00", 31);
    EXPECT_EQ(Bytes(m), expected);
}

TEST(ClientAdminMessage, IntegerValuesAreDecimalAndResetStartsOver) {
    AdminMessage m;
    m.Add("procName", "palvoren");
    m.Add("pid", static_cast<int64_t>(4711));
    EXPECT_EQ(Bytes(m), std::string("\x1b\x00\x00\x00procName\x00palvoren\x00pid\x00" "4711\x00", 31));
    m.Reset();
    EXPECT_EQ(Bytes(m), std::string("\x00\x00\x00\x00", 4));
    m.Add("a", "b");
    EXPECT_EQ(Bytes(m), std::string("\x04\x00\x00\x00" "a\x00" "b\x00", 8));
}

TEST(ClientAdminMessage, GrowsByDoublingAndKeepsWhatItHolds) {
    AdminMessage m;
    EXPECT_EQ(m.Capacity(), 512u);
    m.Add("k", "v");
    const std::string big(600, 'x');
    m.Add("key", big);
    EXPECT_EQ(m.Capacity(), 1024u);
    const std::string bytes = Bytes(m);
    const uint32_t n = 4 + 3 + 600 + 2;
    ASSERT_EQ(bytes.size(), 4u + n);
    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), n & 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(bytes[1]), n >> 8);
    EXPECT_EQ(bytes.substr(4, 4), std::string("k\0v\0", 4));
    EXPECT_EQ(bytes.substr(8, 4), std::string("key\0", 4));
    EXPECT_EQ(bytes.substr(12, 600), big);
    // Exactly filling the buffer also grows it: the position may never reach the size.
    AdminMessage edge;
    edge.Add(std::string(250, 'a'), std::string(256, 'b'));  // 4 + 508 = 512
    EXPECT_EQ(edge.Capacity(), 1024u);
}

}  // namespace
