#include "core/EncryptedData.h"

#include "core/tests/RecordsTestSupport.h"

namespace {

using namespace core_test;
using qz_core_ns::EncryptedData;

TEST(EncryptedData, BothFormsCarryTheBlobs) {
    EncryptedData record;
    record.m_encryptedData = {"ab", ""};
    EXPECT_EQ(ToHex(Named(record)), ToHex(NamedHeader("05 01") + Hex("00 02 02 6162 00")));
    EXPECT_EQ(ToHex(Fast(record)), ToHex(FastHeader("05 01") + Hex("0000 0000 0200 0200 6162 0000")));
    EncryptedData named;
    ReadNamed(Named(record), named);
    EXPECT_EQ(named.m_encryptedData, record.m_encryptedData);
    EncryptedData fast;
    fast.m_encryptedData = {"old"};
    ReadFast(FastHeader("05 01") + Hex("0000 0300 010203 0100 0100 7A"), fast);
    EXPECT_EQ(fast.m_encryptedData, std::vector<std::string>{"z"});
    EXPECT_EQ(static_cast<const qz_stream_ns::EmptyBlockCopyableExtension&>(fast).Tail().size(), 3u);
    EncryptedData copy(fast);
    EXPECT_EQ(copy.m_encryptedData, fast.m_encryptedData);
    EXPECT_TRUE(static_cast<const qz_stream_ns::EmptyBlockCopyableExtension&>(copy).Tail().empty());
}

TEST(EncryptedData, NothingToEncipherIsRefused) {
    EncryptedData record;
    EXPECT_FALSE(record.AppendEncrypted(1, 1, nullptr, 3));
    EXPECT_FALSE(record.AppendEncrypted(1, 1, "x", 0));
    std::string text;
    EXPECT_FALSE(record.DecryptFirst(text, text));
    EXPECT_FALSE(record.DecryptFirstParam(text));
    EXPECT_TRUE(record.m_encryptedData.empty());
}

}  // namespace
