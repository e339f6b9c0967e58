#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "coreutils/log/ReusableStringStream.h"
#include "coreutils/log/TLSItem.h"

using namespace NTLSStorage;

TEST(ReusableStringStream, TextAccessorReturnsWrittenCharactersOnly) {
    reusable_stringstream s(std::string(256, '\0'));
    s << "abc";
    EXPECT_EQ(s.str(), "abc");
    EXPECT_EQ(s.rdbuf()->str(), "abc");
}

TEST(ReusableStringStream, RewindKeepsStorageOfOneLine) {
    reusable_stringstream s(std::string(256, '\0'));
    const std::string line(300, 'x');
    s << line;
    const char* storage = s.written_data();
    for (int i = 0; i < 100; ++i) {
        s.rewind();
        s << std::string(300, static_cast<char>('a' + i % 26));
        EXPECT_EQ(s.written_data(), storage) << i;
    }
    EXPECT_EQ(s.str(), std::string(300, static_cast<char>('a' + 99 % 26)));
}

TEST(ReusableStringStream, SwapExchangesStorageWithoutCopy) {
    reusable_stringstream a(std::string(256, '\0'));
    reusable_stringstream b(std::string(256, '\0'));
    a << "first";
    const char* storageA = a.written_data();
    a.swap(b);
    EXPECT_EQ(b.str(), "first");
    EXPECT_EQ(b.written_data(), storageA);
    EXPECT_EQ(a.written_size(), 0u);
    a << "second";
    EXPECT_EQ(a.str(), "second");
}

TEST(ReusableStringStream, OstringstreamAppends) {
    reusable_ostringstream s(std::string(16, '\0'));
    s << 12 << ' ' << "x";
    EXPECT_EQ(s.str(), "12 x");
}

namespace {
struct Counted {
    static inline int live = 0;
    Counted() { ++live; }
    ~Counted() { --live; }
};
}  // namespace

TEST(TLSItem, PerThreadItemsDeletedAtThreadEnd) {
    auto& tls = TLSItem<Counted>::Instance();
    Counted* mine = nullptr;
    Counted* again = nullptr;
    ASSERT_TRUE(tls.GetOrCreate(&mine));
    ASSERT_TRUE(tls.GetOrCreate(&again));
    EXPECT_EQ(mine, again);
    Counted* other = nullptr;
    std::thread([&] {
        EXPECT_TRUE(tls.GetOrCreate(&other));
        EXPECT_EQ(Counted::live, 2);
    }).join();
    EXPECT_NE(other, mine);
    EXPECT_EQ(Counted::live, 1);
}

TEST(TLSItem, RefusingInitialiserLeavesNoItem) {
    TLSItem<uint64_t> tls;
    uint64_t* p = nullptr;
    EXPECT_FALSE(tls.GetOrCreate(&p, [](uint64_t*) { return false; }));
    ASSERT_TRUE(tls.GetOrCreate(&p, [](uint64_t* v) { return *v == 0; }));
    ++*p;
    uint64_t* q = nullptr;
    ASSERT_TRUE(tls.GetOrCreate(&q));
    EXPECT_EQ(*q, 1u);
}
