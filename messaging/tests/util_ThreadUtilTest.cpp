#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "coreutils/osabstraction/SysThread.h"
#include "messaging/util/ThreadUtil.h"

using namespace qzm::util;

TEST(TimingCollector, LayoutOfTheBlock) {
    cTimingCollector c;
    uint32_t first;
    std::memcpy(&first, &c, 4);
    EXPECT_EQ(first, 256u);  // capacity 256, count 0
    EXPECT_EQ(sizeof c, 4100u);
}

TEST(TimingCollector, TrailerBytes) {
    cTimingCollector c;
    c.AddStamp(50, 0x0102030405060708ull);
    c.AddStamp(0x54535200u, 0x11);  // low byte 0: label from bytes 1..3, "RST"
    c.AddStamp(0x1234, 0x22);
    uint8_t out[64] = {};
    const size_t n = c.WriteStamps(out, sizeof out);
    const uint8_t expected[] = {'T', '3', '2', 0, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
                                'R', 'S', 'T', 0, 0x11, 0, 0, 0, 0, 0, 0, 0,
                                'T', '1', '2', '3', '4', 0, 0x22, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(n, sizeof expected);
    EXPECT_EQ(std::memcmp(out, expected, n), 0);
}

TEST(TimingCollector, RoomAndRange) {
    cTimingCollector c;
    for (uint32_t code = 10; code < 15; ++code) c.AddStamp(code, code);
    uint8_t out[40];
    EXPECT_EQ(c.WriteStamps(out, sizeof out), 36u);  // three stamps, then fewer than 13 bytes left
    uint8_t big[128];
    EXPECT_EQ(c.WriteStamps(big, sizeof big, 11, 13), 24u);  // codes 11 and 12 only
    EXPECT_EQ(big[0], 'T');
    EXPECT_EQ(big[1], '0');
    EXPECT_EQ(big[2], 'b');
    EXPECT_EQ(c.WriteStamps(big, sizeof big, 13, 11), 60u);  // lower not below upper: no range
    EXPECT_EQ(c.WriteStamps(big, sizeof big, -1, 12), 60u);
    EXPECT_EQ(c.WriteStamps(big, 12, -1, -1), 0u);
}

TEST(TimingCollector, StampsStopAtCapacity) {
    cTimingCollector c;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&] {
        for (int i = 0; i < 100; ++i) c.AddStamp(1);
    });
    for (auto& t : threads) t.join();
    EXPECT_EQ(c.GetCount(), 256);
}

TEST(Timestamping, SwitchIsCaseSensitive) {
    struct Case {
        const char* line;
        bool on;
    } cases[] = {
        {"prog /enableMessageTimestamping", true},
        {"prog -enableMessageTimestamping -x", true},
        {"prog -xenableMessageTimestamping", false},
        {"prog --enableMessageTimestampingNow", true},
        {"prog -ENABLEMESSAGETIMESTAMPING", false},
        {"prog enableMessageTimestamping", false},
        {"", false},
    };
    for (const auto& tc : cases) EXPECT_EQ(HasMessageTimestampingSwitch(tc.line), tc.on) << tc.line;
    CheckMessageTimestampingSwitch();  // the test binary has no such switch
    EXPECT_FALSE(IsMessageTimestampingOn());
    EXPECT_EQ(GetTimingCollectorIfEnabled(), nullptr);
    SetMessageTimestamping(true);
    cTimingCollector* mine = GetTimingCollectorIfEnabled();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(GetTimingCollectorIfEnabled(), mine);
    cTimingCollector* other = nullptr;
    std::thread([&] { other = GetTimingCollectorIfEnabled(); }).join();
    EXPECT_NE(other, mine);
    SetMessageTimestamping(false);
}

TEST(ThreadItems, TickSlotIsPerThread) {
    uint64_t* mine = GetThreadTicksSlot();
    ASSERT_NE(mine, nullptr);
    *mine = 42;
    EXPECT_EQ(GetThreadTicksSlot(), mine);
    uint64_t seen = 1;
    std::thread([&] { seen = *GetThreadTicksSlot(); }).join();
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(*GetThreadTicksSlot(), 42u);
}

namespace {
uint32_t Body(void* arg) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    *static_cast<std::string*>(arg) = qz_coreutils_ns::SysThreadGetName(qz_coreutils_ns::SysGetCurrentThreadId()) + "|" + name;
    return 7;
}
}  // namespace

TEST(ThreadItems, StartQZMThreadNamesAndRuns) {
    std::string name;
    pthread_t handle;
    ASSERT_EQ(StartQZMThread(&handle, &Body, &name, "cReceiverCachingThread", true), 0);
    WaitForThreadEnd(handle);
    EXPECT_EQ(name, "cReceiverCachingThread|cReceiverCachin");  // the system keeps 15 characters
    EXPECT_NE(StartQZMThread(nullptr, &Body, &name, "x", false), 0);
}

TEST(ThreadItems, SystemTextsGuidsAndBuffers) {
    std::string text;
    EXPECT_EQ(FormatSystemError(ENOENT, text), 0);
    EXPECT_EQ(text, "No such file or directory");
    EXPECT_EQ(FormatSystemError(987654, text), -1);
    EXPECT_TRUE(text.empty());
    errno = EACCES;
    EXPECT_EQ(FormatLastError(), "Permission denied");

    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const Guid g = CreateGuid();
        seen.insert(std::string(reinterpret_cast<const char*>(g.bytes), 16));
    }
    EXPECT_EQ(seen.size(), 100u);

    char buffer[8];
    EXPECT_EQ(FormatToBuffer(buffer, sizeof buffer, "%s", "abcdefghij"), 7);
    EXPECT_STREQ(buffer, "abcdefg");
    EXPECT_EQ(FormatToBuffer(buffer, sizeof buffer, "%d", 42), 2);
    EXPECT_STREQ(buffer, "42");
}
