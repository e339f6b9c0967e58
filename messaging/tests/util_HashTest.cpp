#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "messaging/util/Hash.h"

using qzm::util::HashBytes;
using qzm::util::HashInteger64;

TEST(Hash, Lookup3PublishedValues) {
    EXPECT_EQ(HashBytes("", 0, 0), 0xdeadbeefu);
    EXPECT_EQ(HashBytes("", 0, 0xdeadbeef), 0xbd5b7ddeu);
    const char* text = "Four score and seven years ago";
    EXPECT_EQ(HashBytes(text, 30, 0), 0x17770551u);
    EXPECT_EQ(HashBytes(text, 30, 1), 0xcd628161u);
}

TEST(Hash, Lookup3SameOnEveryAlignment) {
    // The aligned, 2-byte aligned and byte paths must agree for every length up to 40.
    const char* text = "Four score and seven years ago our fathers brought forth";
    alignas(8) uint8_t buffer[80];
    for (size_t length = 0; length <= 40; ++length) {
        std::memcpy(buffer, text, length);
        const uint32_t aligned = HashBytes(buffer, length, 7);
        for (size_t offset : {1u, 2u, 3u}) {
            std::memcpy(buffer + offset, text, length);
            EXPECT_EQ(HashBytes(buffer + offset, length, 7), aligned) << length << " at " << offset;
        }
    }
}

TEST(Hash, Integer64) {
    // Worked through the shift-add-xor steps by hand (64-bit wrap-around, logical shifts).
    EXPECT_EQ(HashInteger64(0), 0x2aeaa2abu);
    EXPECT_EQ(HashInteger64(1), 0x15515fbcu);
    EXPECT_NE(HashInteger64((uint64_t{0x7F000001} << 32) | 5000), HashInteger64((uint64_t{0x7F000001} << 32) | 5001));
}
