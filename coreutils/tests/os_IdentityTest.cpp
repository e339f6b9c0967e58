#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "coreutils/tests/CoreLogCapture.h"
#include "coreutils/osabstraction/ConfigLookup.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "platform/testing/TestEnvironment.h"

using namespace qz_coreutils_ns;

namespace {

uint32_t Ip(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

class InterfaceConfig : public ConfigLookup {
public:
    explicit InterfaceConfig(std::string value) : m_value(std::move(value)) {}
    bool IsLoaded() const override { return true; }
    bool GetBool(const char*, bool*) const override { return false; }
    bool GetInt(const char*, int*) const override { return false; }
    bool GetString(const char* key, std::string* value) const override {
        if (std::string(key) != "AConfig.Core.Messaging.Proximity-Specific.Local.Interface") return false;
        *value = m_value;
        return true;
    }

private:
    std::string m_value;
};

// The address look-ups log; the loggers then touch only the test's own registry and objects.
struct AdapterSourceGuard {
    qz_platform_testing::TestEnvironment environment;
    ~AdapterSourceGuard() {
        SetAdapterSource(nullptr);
        InstallConfigLookup(nullptr);
    }
};

TEST(ProcessIdentity, SysGetIPAddressChoosesAmongAdapters) {
    AdapterSourceGuard guard;
    struct Case {
        const char* name;
        std::vector<NetworkAdapter> adapters;
        const char* wanted;
        const char* configured;  // nullptr: nothing configured
        const char* expected;
    } cases[] = {
        {"loopback only", {{"lo", true, Ip("127.0.0.1")}}, "", nullptr, "127.0.0.1"},
        {"loopback first", {{"lo", true, Ip("127.0.0.1")}, {"eth0", true, Ip("10.1.2.3")}}, "", nullptr, "10.1.2.3"},
        {"link-local first", {{"a", true, Ip("169.254.1.2")}, {"b", true, Ip("10.1.2.3")}}, "", nullptr, "10.1.2.3"},
        {"link-local only", {{"a", true, Ip("169.254.1.2")}, {"lo", true, Ip("127.0.0.1")}}, "", nullptr,
         "169.254.1.2"},
        {"configured", {{"a", true, Ip("169.254.1.2")}, {"b", true, Ip("10.1.2.3")}}, "", "10.1.2.3", "10.1.2.3"},
        {"configured link-local", {{"a", true, Ip("10.1.2.3")}, {"b", true, Ip("169.254.1.2")}}, "", "169.254.1.2",
         "169.254.1.2"},
        {"wanted beats configured",
         {{"a", true, Ip("10.0.0.1")}, {"b", true, Ip("10.0.0.2")}, {"c", true, Ip("10.0.0.3")}}, "10.0.0.3",
         "10.0.0.2", "10.0.0.3"},
        {"several up, first usable", {{"a", true, Ip("192.168.1.5")}, {"b", true, Ip("10.0.0.2")}}, "", nullptr,
         "192.168.1.5"},
        {"down adapters skipped", {{"a", false, Ip("10.9.9.9")}, {"b", true, Ip("10.0.0.2")}}, "", nullptr,
         "10.0.0.2"},
        {"wanted on a down adapter", {{"a", false, Ip("10.9.9.9")}, {"b", true, Ip("10.0.0.2")}}, "10.9.9.9", nullptr,
         "10.0.0.2"},
        {"configured but absent",
         {{"lo", true, Ip("127.0.0.1")}, {"a", true, Ip("169.254.7.7")}, {"b", true, Ip("172.16.0.9")}}, "",
         "10.5.5.5", "172.16.0.9"},
        {"nothing up", {{"a", false, Ip("10.0.0.1")}}, "", nullptr, "0.0.0.0"},
    };
    for (const Case& c : cases) {
        std::vector<NetworkAdapter> adapters = c.adapters;
        SetAdapterSource([adapters](std::vector<NetworkAdapter>* out) {
            *out = adapters;
            return 0;
        });
        InterfaceConfig config(c.configured != nullptr ? c.configured : "");
        InstallConfigLookup(c.configured != nullptr ? &config : nullptr);
        uint32_t address = 0xFFFFFFFF;
        EXPECT_TRUE(SysGetIPAddress(&address, c.wanted)) << c.name;
        EXPECT_EQ(address, Ip(c.expected)) << c.name;
        InstallConfigLookup(nullptr);
    }
}

TEST(ProcessIdentity, SysGetIPAddressReportsAdapterListFailures) {
    AdapterSourceGuard guard;
    uint32_t address = 5;
    SetAdapterSource([](std::vector<NetworkAdapter>*) { return kAdapterNoData; });
    EXPECT_TRUE(SysGetIPAddress(&address, ""));
    EXPECT_EQ(address, 0u);
    address = 5;
    SetAdapterSource([](std::vector<NetworkAdapter>*) { return ENOMEM; });
    EXPECT_FALSE(SysGetIPAddress(&address, ""));
    EXPECT_EQ(address, 0u);
}

TEST(ProcessIdentity, SysGetIPAddressFromTheSystemIsAnUpAddress) {
    uint32_t address = 0;
    EXPECT_TRUE(SysGetIPAddress(&address, ""));
    EXPECT_NE(address, 0u) << "every Linux host has at least its loopback adapter up";
}

TEST(ProcessIdentity, CachedLocalAddressAsksAgainWhileItIsLoopback) {
    AdapterSourceGuard guard;
    std::atomic<int> asked{0};
    uint32_t answer = Ip("127.0.0.1");
    SetAdapterSource([&](std::vector<NetworkAdapter>* out) {
        ++asked;
        out->push_back({"x", true, answer});
        return 0;
    });
    EXPECT_EQ(*GetCachedLocalIPAddress(false), Ip("127.0.0.1"));
    EXPECT_EQ(*GetCachedLocalIPAddress(false), Ip("127.0.0.1"));
    EXPECT_EQ(asked.load(), 2);
    answer = Ip("10.1.1.1");
    EXPECT_EQ(*GetCachedLocalIPAddress(false), Ip("10.1.1.1"));
    EXPECT_EQ(*GetCachedLocalIPAddress(false), Ip("10.1.1.1"));
    EXPECT_EQ(asked.load(), 3);
    answer = Ip("10.2.2.2");
    EXPECT_EQ(*GetCachedLocalIPAddress(true), Ip("10.2.2.2"));
    EXPECT_EQ(asked.load(), 4);
}

TEST(ProcessIdentity, ALoopbackAnswerIsReportedForTheFirst20AndThenEvery1000thAskAndAfreshAfterARealOne) {
    AdapterSourceGuard guard;
    uint32_t answer = Ip("10.9.9.9");  // first a real address: the count starts afresh
    SetAdapterSource([&](std::vector<NetworkAdapter>* out) {
        out->push_back({"x", true, answer});
        return 0;
    });
    GetCachedLocalIPAddress(true);
    answer = Ip("127.0.0.1");
    CoreLogCapture::Instance().Take();
    auto reports = [] {
        std::vector<std::string> texts;
        for (const auto& l : CoreLogCapture::Instance().Take())
            if (l.id == 10002556) {
                EXPECT_EQ(l.severity, 0);
                texts.push_back(l.text);
            }
        return texts;
    };
    for (int i = 0; i < 2000; ++i) GetCachedLocalIPAddress(i == 0);  // while loopback, each call asks again
    std::vector<std::string> texts = reports();
    ASSERT_EQ(texts.size(), 22u);  // 1..20, 1000, 2000
    EXPECT_EQ(texts[0], "Received the loopback address");
    EXPECT_EQ(texts[18], "Received the loopback address");
    EXPECT_EQ(texts[19], "Received the loopback address [report 20 of this line; every 1000th is logged]");
    EXPECT_EQ(texts[21], "Received the loopback address [report 2000 of this line; every 1000th is logged]");
    // A real address between two loopback phases: the next phase is reported from its start.
    answer = Ip("10.1.1.1");
    GetCachedLocalIPAddress(true);
    answer = Ip("127.0.0.1");
    GetCachedLocalIPAddress(true);
    texts = reports();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "Received the loopback address");
}

TEST(ProcessIdentity, NextRequestIdStartsInRangeAndNeverRepeatsAcrossThreads) {
    const int32_t first = NextRequestId();
    EXPECT_GE(first, 1001);
    EXPECT_LE(first, 2000);
    constexpr int kThreads = 8, kEach = 2000;
    std::vector<std::vector<int32_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&drawn, t] {
            for (int i = 0; i < kEach; ++i) drawn[t].push_back(NextRequestId());
        });
    for (std::thread& t : threads) t.join();
    std::set<int32_t> all;
    for (const auto& ids : drawn) all.insert(ids.begin(), ids.end());
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(*all.begin(), first + 1);
    EXPECT_EQ(*all.rbegin(), first + kThreads * kEach);
}

TEST(ProcessIdentity, IdToCachedTextCases) {
    struct Case {
        int id;
        const char* text;
    } cases[] = {{0, "0"}, {255, "255"}, {256, "256"}, {32767, "32767"}, {32768, ""}, {-1, ""}, {-5, ""}};
    for (const Case& c : cases) EXPECT_STREQ(IdToCachedText(c.id), c.text) << c.id;
    EXPECT_EQ(IdToCachedText(300), IdToCachedText(300)) << "texts stay where they are";
}

TEST(ProcessIdentity, IdToCachedTextRacersShareOnePage) {
    constexpr int kThreads = 8;
    std::vector<const char*> seen(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) {
            }
            seen[t] = IdToCachedText(20000 + (t % 2));
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_STREQ(seen[t], t % 2 == 0 ? "20000" : "20001");
        EXPECT_EQ(seen[t], seen[t % 2]) << "one installed page";
    }
}

TEST(ProcessIdentity, ParseCases) {
    struct Case {
        const char* text;
        int base;
        int64_t value;
        int endOffset;  // -1: end left unwritten
    } cases[] = {
        {"-1A", 16, -26, 3},   {"-12x", 10, -12, 3}, {"-12x", 8, 0, -1},    {"123", 10, 123, 3},
        {"+5", 10, 0, 0},      {" 5", 10, 0, 0},     {"ff", 16, 255, 2},    {"7fFfFfFfFfFfFfFf", 16, INT64_MAX, 16},
        {"18446744073709551617", 10, 1, 20},          {"", 10, 0, 0},       {"-", 16, 0, 1},
    };
    for (const Case& c : cases) {
        const char* end = nullptr;
        EXPECT_EQ(ParseInt64(c.text, c.base, &end), c.value) << c.text << " base " << c.base;
        if (c.endOffset < 0) EXPECT_EQ(end, nullptr) << c.text;
        else EXPECT_EQ(end, c.text + c.endOffset) << c.text;
    }
    const char hexWithAccent[] = {'1', 'f', static_cast<char>(0xE9), '2', '\0'};
    const char* end = nullptr;
    EXPECT_EQ(ParseHexText(hexWithAccent, &end), 0x1Fu);
    EXPECT_EQ(end, hexWithAccent + 2);
    EXPECT_EQ(ParseDecimalUInt64("0042z", &end), 42u);
    EXPECT_EQ(*end, 'z');
    int64_t value = 0;
    EXPECT_EQ(ParseHexInt64(&value, "-10"), -16);
    EXPECT_EQ(value, -16);
    EXPECT_EQ(ParseInt64("99", 10), 99);
}

TEST(ProcessIdentity, StatusNames) {
    struct Case {
        int code;
        const char* client;
        const char* server;
    } cases[] = {
        {0, "QZ_CLIENT_UNKOWN", "QZ_SERVER_UNKNOWN"}, {7, "QZ_CLIENT_DOWN", "QZ_SERVER_BUSY"},
        {14, "", "QZ_SERVER_STATE_DOWN"},             {15, "", ""},
        {17, "", "QZ_PALVSERVER_UNKOWN"},             {22, "", "QZ_PALVSERVER_TRANSACTION"},
        {99, "QZ_CLIENT_SHUTDOWN", ""},               {-1, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LookupClientStatusName(c.code), c.client) << c.code;
        EXPECT_EQ(LookupServerStatusName(c.code), c.server) << c.code;
    }
}

TEST(ProcessIdentity, SmallFacts) {
    EXPECT_EQ(GetCachedProcessId(), static_cast<int>(::getpid()));
    EXPECT_EQ(*GetApplicationKind(), 0);
    const int server = 4;
    SetApplicationKind(&server);
    EXPECT_EQ(*GetApplicationKind(), 4);
    EXPECT_FALSE(IsPriceSeparatorEnabled(true));
    EXPECT_FALSE(IsPriceSeparatorEnabled(false));
    SetPriceSeparatorSwitch(true);
    EXPECT_TRUE(IsPriceSeparatorEnabled(true));
    EXPECT_FALSE(IsPriceSeparatorEnabled(false));
    SetPriceSeparatorSwitch(false);
    EXPECT_EQ(InitWinsock(), 0);
}

}  // namespace
