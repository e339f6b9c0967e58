#include "core/DHParams.h"

#include <set>

#include "core/DHParamFileGroups.h"
#include "core/tests/RecordsTestSupport.h"

namespace {

using namespace core_test;
using qz_core_ns::DHParam;

DHParam Sample(uint32_t groupLength) {
    DHParam p;
    auto& b = p.BlockData();
    b.iExchange = -3;
    b.iIPAddr = 0x0100000A;
    std::memset(b.szPGParams, 'A', groupLength);
    b.iPGParamsLen = static_cast<int32_t>(groupLength);
    std::memset(b.szPubKey, 0x5A, 64);
    b.iPubKeyLen = 64;
    p.domainName = "QZGLOBAL";
    return p;
}

class DHParamSwitch : public ::testing::Test {
protected:
    void TearDown() override { qz_core_ns::SetUseEnhancedDHParam(false); }
};

TEST_F(DHParamSwitch, WithoutTheSwitchOnlyTheFirst256BytesTravel) {
    qz_core_ns::SetUseEnhancedDHParam(false);
    DHParam p = Sample(300);
    const std::string bytes = Named(p);
    // header, attachments, iExchange -3 (compressed signed: the sign flag and the 31 low bits
    // of the pattern), address, 256 characters
    EXPECT_EQ(ToHex(bytes.substr(0, 20)), ToHex(NamedHeader("69 00") + Hex("00 C7FFFFFF7D 0A000001 8200")));
    DHParam back;
    std::memset(back.BlockData().szPGParams, 'z', 512);
    ReadNamed(bytes, back);
    EXPECT_EQ(back.BlockData().iPGParamsLen, 300);
    EXPECT_EQ(std::string(back.BlockData().szPGParams, 256), std::string(256, 'A'));
    EXPECT_EQ(back.BlockData().szPGParams[256], 'z');
    EXPECT_EQ(back.domainName, "QZGLOBAL");
    EXPECT_EQ(std::memcmp(back.BlockData().szPubKey, p.BlockData().szPubKey, 128), 0);
}

TEST_F(DHParamSwitch, WithTheSwitchAll512BytesTravel) {
    qz_core_ns::SetUseEnhancedDHParam(true);
    DHParam p = Sample(300);
    const std::string bytes = Named(p);
    EXPECT_EQ(ToHex(bytes.substr(18, 2)), "84 00");  // the count 512
    DHParam back;
    std::memset(back.BlockData().szPGParams, 'z', 512);
    ReadNamed(bytes, back);
    EXPECT_EQ(std::memcmp(back.BlockData().szPGParams, p.BlockData().szPGParams, 512), 0);
}

TEST_F(DHParamSwitch, FastFormIsTheSameWhateverTheSwitch) {
    DHParam p = Sample(144);
    qz_core_ns::SetUseEnhancedDHParam(true);
    const std::string on = Fast(p);
    qz_core_ns::SetUseEnhancedDHParam(false);
    EXPECT_EQ(Fast(p), on);
    EXPECT_EQ(ToHex(on.substr(8, 4)), "00 00 90 02");  // no attachments, L = 656
    DHParam back;
    ReadFast(on, back);
    EXPECT_EQ(std::memcmp(&back.BlockData(), &p.BlockData(), 656), 0);
    EXPECT_EQ(back.domainName, "QZGLOBAL");
}

TEST_F(DHParamSwitch, OversizedCountsAndLengths) {
    qz_core_ns::SetUseEnhancedDHParam(true);
    DHParam p = Sample(10);
    std::string bytes = Named(p);
    bytes[18] = static_cast<char>(0x84);
    bytes[19] = 0x01;  // 513
    DHParam back;
    try {
        ReadNamed(bytes, back);
        FAIL();
    } catch (const qz_stream_ns::StreamUnderflow& e) {
        EXPECT_NE(std::string(e.what()).find("attempt to extract more items than available storage. # in stream=513 type:char [512]"),
                  std::string::npos)
            << e.what();
    }
    DHParam lengths = Sample(10);
    EXPECT_TRUE(lengths.HasUsableLengths());
    lengths.BlockData().iPGParamsLen = 513;
    EXPECT_FALSE(lengths.HasUsableLengths());
    lengths.BlockData().iPGParamsLen = 10;
    lengths.BlockData().iPubKeyLen = -1;
    EXPECT_FALSE(lengths.HasUsableLengths());
}

TEST(DHParamFileGroups, FiveHundredDistinctSafePrimeGroups) {
    std::set<std::string> seen;
    int withTwo = 0;
    for (size_t i = 0; i < qz_core_ns::kDHParamFileGroupCount; ++i) {
        const std::string text = qz_core_ns::DHParamFileGroups()[i];
        ASSERT_EQ(text.size(), 144u) << i;
        EXPECT_EQ(text.substr(0, 10), "3046024100") << i;
        const std::string tail = text.substr(138);
        EXPECT_TRUE(tail == "020102" || tail == "020103") << i;
        withTwo += tail == "020102";
        EXPECT_TRUE(seen.insert(text.substr(10, 128)).second) << i;
    }
    EXPECT_GT(withTwo, 0);
    EXPECT_LT(withTwo, 500);
    // A sample of them is usable as a Diffie-Hellman group (validated on key generation).
    for (size_t i : {size_t{0}, size_t{1}, size_t{250}, size_t{499}}) {
        qz_core_ns::DHAgreement agreement;
        const std::string text = qz_core_ns::DHParamFileGroup(i);
        ASSERT_EQ(agreement.SetDomainText(text.data(), static_cast<uint32_t>(text.size())), 0) << i;
        EXPECT_EQ(agreement.GenerateKeys(), 0) << i << agreement.LastError();
    }
}

TEST(DHParamFileGroups, EachGroupIsASetting) {
    TestSettings settings;
    EXPECT_EQ(qz_core_ns::DHParamFileGroup(502), qz_core_ns::DHParamFileGroups()[2]);
    settings.Set(std::string(qz_core_ns::kDHParamGroupKeyPrefix) + "2", "30060201170201020");
    EXPECT_EQ(qz_core_ns::DHParamFileGroup(2), "30060201170201020");
    EXPECT_EQ(qz_core_ns::DHParamFileGroup(3), qz_core_ns::DHParamFileGroups()[3]);
}

}  // namespace
