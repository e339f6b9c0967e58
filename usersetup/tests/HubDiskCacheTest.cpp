// The hub's disk cache: its files byte for byte, round trips into a fresh hub, the seven-day
// cut-off, damaged and missing files, names that would leave the cache folder, the named
// mutexes within the process and between two processes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "coreutils/Directories.h"
#include "coreutils/osabstraction/NamedMutex.h"
#include "platform/testing/TestEnvironment.h"
#include "usersetup/tests/HubTestSupport.h"
#include "usersetup/tests/UsersetupTestSupport.h"

using namespace qz_usersetup;
using qz_coreutils_ns::QZDate;
using usersetup_test::CachingHub;
using usersetup_test::LogCapture;
using usersetup_test::WaitUntil;
using Params = AbstractMessageProtocol::ParameterListType;
namespace fs = std::filesystem;

namespace {

// The data-file folder of the whole test program: a hub that reaches Connected in any test
// reads its cache from there.
class DataFolderEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qzhubcache.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        m_folder = pattern;
        m_setting = std::make_unique<usersetup_test::DataFolderSetting>(m_folder);
        qz_coreutils_ns::InstallConfigLookup(m_setting.get());
    }
    void TearDown() override {
        qz_coreutils_ns::InstallConfigLookup(nullptr);
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }

private:
    std::string m_folder;
    std::unique_ptr<usersetup_test::DataFolderSetting> m_setting;
};
::testing::Environment* const g_dataFolder = ::testing::AddGlobalTestEnvironment(new DataFolderEnvironment);

std::string HubFolder(const std::string& hub) {
    return std::string(qz_coreutils_ns::GetDatfileDirectory()) + "hubdata/" + hub + "/";
}
std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void Put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
unsigned Mode(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const QZDate kToday(3, 4, 2026);

// The hub of the case, offline, with one user's data and one subscription of today.
std::unique_ptr<CachingHub> Written(const std::string& name) {
    auto hub = std::make_unique<CachingHub>();
    hub->GoOffline(name);
    hub->SetDateSource([] { return kToday; });
    hub->users->SetRows({{"u1", "a"}});
    hub->AddSubscription("u1", "users", Params{{"x"}, "u1"});
    EXPECT_TRUE(hub->WriteCachedDataToDisk());
    return hub;
}

class HubDiskCache : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::App().Clear(); }
    qz_platform_testing::TestEnvironment m_env;
};

TEST_F(HubDiskCache, AHubOfTheCommonProtocolsWritesNothing) {
    class PlainHub : public Hub {
    public:
        explicit PlainHub(const std::string& name) {
            RegisterCommonMessageProtocols();
            SetHubName(name);
        }
    } hub("Plain");
    hub.AddSubscription("u1", "users", Params{{}, "u1"});
    EXPECT_TRUE(hub.WriteCachedDataToDisk());
    EXPECT_FALSE(fs::exists(HubFolder("Plain")));
    // Without a name nothing is touched either.
    CachingHub unnamed;
    unnamed.GoOffline("");
    EXPECT_TRUE(unnamed.WriteCachedDataToDisk());
    EXPECT_TRUE(unnamed.ReadCachedDataFromDisk());
    EXPECT_EQ(unnamed.Queued(), 1u);  // only the offline hub's own key request
}

// "DOV", the byte order, the "buffer" field (length 1, the byte 1), then the protocol's count
// and pairs; the subscription file has the user, the data name, the date as a value record
// (no attachments; day 3, month 4, year 2026 compressed) and the parameter texts.
TEST_F(HubDiskCache, TheFilesByteForByte) {
    auto hub = Written("H");
    const std::string folder = HubFolder("H");
    EXPECT_EQ(Entries(folder), (std::vector<std::string>{"subscriptions.dat", "users_7.4.1.0.dat"}));
    EXPECT_EQ(usersetup_test::ToHex(Bytes(folder + "users_7.4.1.0.dat")), "44 4F 56 01 01 01 01 02 75 31 01 61");
    EXPECT_EQ(usersetup_test::ToHex(Bytes(folder + "subscriptions.dat")),
              "44 4F 56 01 01 01 01 02 75 31 01 05 75 73 65 72 73 00 03 04 8F 6A 01 01 78");
    EXPECT_EQ(Mode(folder + "users_7.4.1.0.dat"), 0660u);
    EXPECT_EQ(Mode(folder + "subscriptions.dat"), 0660u);
}

TEST_F(HubDiskCache, AFreshHubReadsBackDataAndSubscriptionsAndAsksForTheirRevisions) {
    {
        auto hub = Written("Round");
        hub->users->SetRows({{"u1", "a"}, {"u2", std::string("b\0c", 3)}});
        hub->AddSubscription("u2", "users", Params{{"p", "", "q"}, "u2"});
        ASSERT_TRUE(hub->WriteCachedDataToDisk());
    }
    CachingHub fresh;
    fresh.GoOffline("Round");
    // What was recorded before the file was read is replaced by the file's table.
    fresh.AddSubscription("early", "users", Params{{}, "early"});
    const size_t queued = fresh.Queued();
    ASSERT_TRUE(fresh.ReadCachedDataFromDisk());
    EXPECT_EQ(fresh.users->Rows(), (std::map<std::string, std::string>{{"u1", "a"}, {"u2", std::string("b\0c", 3)}}));
    const auto table = fresh.GetSubscriptions();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at("u1").at("users").m_date, kToday);
    EXPECT_EQ(table.at("u2").at("users").m_parameterList.m_parameters, (std::vector<std::string>{"p", "", "q"}));
    EXPECT_EQ(table.at("u2").at("users").m_parameterList.m_userName, "");
    EXPECT_EQ(fresh.Queued(), queued + 1);
}

TEST_F(HubDiskCache, SubscriptionsOfSevenDaysAgoOrEarlierAreNotKept) {
    CachingHub hub;
    hub.GoOffline("Week");
    QZDate date = kToday;
    const auto subscribe = [&](const std::string& user, const std::string& name, int daysAgo) {
        QZDate d = kToday;
        d.AddDays(-daysAgo);
        hub.SetDateSource([d] { return d; });
        hub.AddSubscription(user, name, Params{{}, user});
    };
    subscribe("u1", "today", 0);
    subscribe("u1", "six", 6);
    subscribe("u1", "seven", 7);
    subscribe("u2", "eight", 8);
    hub.SetDateSource([date] { return date; });
    ASSERT_TRUE(hub.WriteCachedDataToDisk());
    CachingHub fresh;
    fresh.GoOffline("Week");
    ASSERT_TRUE(fresh.ReadCachedDataFromDisk());
    const auto table = fresh.GetSubscriptions();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at("u1").size(), 2u);
    EXPECT_EQ(table.at("u1").count("today") + table.at("u1").count("six"), 2u);
    EXPECT_EQ(table.at("u1").at("six").m_date, QZDate(28, 3, 2026));
    // A user all of whose subscriptions are old is written with none.
    EXPECT_TRUE(table.at("u2").empty());
}

// Every cut-short form of either file, a count far beyond the file and a foreign format
// version: the hub's data and table stay as they were, the process goes on, and the revision
// information is still asked for.
TEST_F(HubDiskCache, DamagedFilesAreLoggedAndLeftUnused) {
    auto writer = Written("Damaged");
    const std::string folder = HubFolder("Damaged");
    const std::string data = Bytes(folder + "users_7.4.1.0.dat");
    const std::string subscriptions = Bytes(folder + "subscriptions.dat");
    struct Case {
        std::string name;
        std::string dataBytes;
        std::string subscriptionBytes;
        bool damaged;
    };
    std::vector<Case> cases;
    for (size_t n = 0; n < data.size(); ++n)
        cases.push_back({"data cut to " + std::to_string(n), data.substr(0, n), subscriptions, true});
    for (size_t n = 0; n < subscriptions.size(); ++n)
        cases.push_back({"subscriptions cut to " + std::to_string(n), data, subscriptions.substr(0, n), true});
    // 0xFFFFFFFF users in a file of a few bytes.
    cases.push_back({"huge count", data, subscriptions.substr(0, 6) + "\x8f\xff\xff\xff\x7f", true});
    std::string format2 = subscriptions;
    format2[5] = 2;
    std::string data2 = data;
    data2[5] = 2;
    cases.push_back({"format 2", data2, format2, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(folder + "users_7.4.1.0.dat", c.dataBytes);
        Put(folder + "subscriptions.dat", c.subscriptionBytes);
        LogCapture::App().Clear();
        CachingHub fresh;
        fresh.GoOffline("Damaged");
        fresh.users->SetRows({{"kept", "1"}});
        fresh.AddSubscription("kept", "users", Params{{}, "kept"});
        const size_t queued = fresh.Queued();
        EXPECT_TRUE(fresh.ReadCachedDataFromDisk());
        const bool dataWhole = c.dataBytes == data;
        EXPECT_EQ(fresh.users->Rows().count(dataWhole ? "u1" : "kept"), 1u);
        const bool subscriptionsWhole = c.subscriptionBytes == subscriptions;
        EXPECT_EQ(fresh.GetSubscriptions().count(subscriptionsWhole ? "u1" : "kept"), 1u);
        EXPECT_EQ(fresh.Queued(), queued + 1);
        // Each damaged case has one line, awaited before the next case clears the lines.
        if (c.damaged) {
            EXPECT_TRUE(LogCapture::App().WaitFor(kHubFailureLogId, "is damaged and not used"));
        } else {
            EXPECT_FALSE(LogCapture::App().Has(kHubFailureLogId, "is damaged and not used"));
        }
    }
}

TEST_F(HubDiskCache, MissingFilesAndFolders) {
    const std::string folder = HubFolder("Missing");
    std::error_code ec;
    fs::remove_all(folder, ec);
    CachingHub hub;
    hub.GoOffline("Missing");
    hub.users->SetRows({{"u1", "a"}});
    // Reading makes the folder for the protocol's file and finds nothing.
    EXPECT_TRUE(hub.ReadCachedDataFromDisk());
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(Mode(folder), 0770u);
    EXPECT_EQ(hub.users->m_reads.load(), 0);
    EXPECT_EQ(hub.users->Rows().size(), 1u);
    EXPECT_TRUE(hub.GetSubscriptions().empty());
    fs::remove_all(std::string(qz_coreutils_ns::GetDatfileDirectory()) + "hubdata", ec);
    EXPECT_TRUE(hub.WriteCachedDataToDisk());
    EXPECT_TRUE(fs::exists(folder + "users_7.4.1.0.dat"));
    // A file where the hub's folder belongs: neither operation can use the cache.
    Put(std::string(qz_coreutils_ns::GetDatfileDirectory()) + "hubdata/Blocked", "x");
    CachingHub blocked;
    blocked.GoOffline("Blocked");
    EXPECT_FALSE(blocked.WriteCachedDataToDisk());
    EXPECT_FALSE(blocked.ReadCachedDataFromDisk());
    EXPECT_TRUE(LogCapture::App().WaitFor(kHubFailureLogId, "could not make the folder"));
}

TEST_F(HubDiskCache, HubNamesThatWouldLeaveTheCacheFolderAreRefused) {
    const std::string top = qz_coreutils_ns::GetDatfileDirectory();
    for (const std::string& name : std::vector<std::string>{"../Up", "a/b", "..", "x..y", "/abs", std::string("n\0ul", 4)}) {
        SCOPED_TRACE(name);
        LogCapture::App().Clear();
        CachingHub hub;
        hub.GoOffline(name);
        hub.users->SetRows({{"u1", "a"}});
        EXPECT_FALSE(hub.WriteCachedDataToDisk());
        EXPECT_FALSE(hub.ReadCachedDataFromDisk());
        EXPECT_EQ(hub.users->m_writes.load() + hub.users->m_reads.load(), 0);
        EXPECT_TRUE(LogCapture::App().WaitFor(kHubFailureLogId, "names no folder of its own"));
    }
    EXPECT_FALSE(fs::exists(top + "Up"));
    EXPECT_FALSE(fs::exists(top + "hubdata/a"));
    EXPECT_FALSE(fs::exists(top + "hubdata/n"));
}

// Held by the test, the mutex of each file keeps the hub from that file until it is released.
TEST_F(HubDiskCache, EachFileIsUsedUnderItsNamedMutex) {
    const std::string folder = HubFolder("Locked");
    struct Case {
        const char* mutex;
        const char* file;
    } cases[] = {{"Global\\QZUSHubData.mutexLockedprotocolusers_7.4.1.0", "users_7.4.1.0.dat"},
                 {"Global\\QZUSHubData.mutexLockedsubscriptions", "subscriptions.dat"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mutex);
        std::error_code ec;
        fs::remove_all(folder, ec);
        qz_coreutils_ns::NamedMutex mutex;
        ASSERT_TRUE(mutex.CreateWithWorldAccess(c.mutex));
        ASSERT_EQ(mutex.Wait(0), qz_coreutils_ns::kSysWaitObject0);
        CachingHub hub;
        hub.GoOffline("Locked");
        auto writing = std::async(std::launch::async, [&] { return hub.WriteCachedDataToDisk(); });
        EXPECT_EQ(writing.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        EXPECT_FALSE(fs::exists(folder + c.file));
        ASSERT_TRUE(mutex.Release());
        EXPECT_TRUE(writing.get());
        EXPECT_TRUE(fs::exists(folder + c.file));
    }
}

// A hub of the same name in a second process waits while this process writes the cache.
TEST_F(HubDiskCache, TwoProcessesOfOneHubNameTakeTurns) {
    CachingHub hub;
    hub.GoOffline("Shared");
    hub.users->SetRows({{"here", "1"}});
    std::promise<void> inside;
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    hub.users->m_onStore = [&](bool write) {
        if (!write) return;
        inside.set_value();
        opened.wait();
    };
    auto writing = std::async(std::launch::async, [&] { return hub.WriteCachedDataToDisk(); });
    inside.get_future().wait();
    const std::string events = m_env.Dir() + "/peer.events";
    qz_platform_testing::ChildProcess peer(
        {std::string(QZ_TEST_BINARY_DIR) + "/usersetup/hub_cache_peer", qz_coreutils_ns::GetDatfileDirectory(),
         "Shared", events},
        m_env.Dir() + "/peer.out");
    ASSERT_TRUE(WaitUntil([&] { return usersetup_test::Slurp(events).find("START") != std::string::npos; }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(usersetup_test::Slurp(events).find("DONE"), std::string::npos);
    gate.set_value();
    EXPECT_TRUE(writing.get());
    ASSERT_TRUE(WaitUntil([&] { return usersetup_test::Slurp(events).find("DONE 1") != std::string::npos; }, 10000));
    // The peer wrote after this process: its data is in the file.
    CachingHub reader;
    reader.GoOffline("Shared");
    ASSERT_TRUE(reader.ReadCachedDataFromDisk());
    EXPECT_EQ(reader.users->Rows(), (std::map<std::string, std::string>{{"peer", "2"}}));
}

}  // namespace
