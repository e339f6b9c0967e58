#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "coreutils/osabstraction/ConfigLookup.h"
#include "coreutils/osabstraction/CrashReport.h"
#include "coreutils/osabstraction/QZCriticalSection.h"
#include "coreutils/osabstraction/SysThread.h"
#include "coreutils/osabstraction/SysThreadCondition.h"

using namespace qz_coreutils_ns;

namespace {

// A clock that moves on by a fixed step at every reading.
std::atomic<uint32_t> g_ticks{0};
std::atomic<uint32_t> g_tickStep{1};
std::atomic<int> g_tickReads{0};
uint32_t FakeTicks() {
    ++g_tickReads;
    return g_ticks.fetch_add(g_tickStep.load());
}

struct Recorded {
    std::mutex lock;
    std::vector<std::string> reports;
    std::vector<int> dumpTypesDuringReport;
    std::vector<std::string> logged;
    std::vector<std::pair<int32_t, uint32_t>> levels;
};
Recorded g_recorded;
SYSThreadCondition g_reportWritten;

int RecordReport(const char* reason) {
    std::lock_guard<std::mutex> g(g_recorded.lock);
    g_recorded.reports.push_back(reason);
    g_recorded.dumpTypesDuringReport.push_back(GetMiniDumpType());
    return 0;
}
bool RecordLog(const char* text, int32_t severity, uint32_t id) {
    {
        std::lock_guard<std::mutex> g(g_recorded.lock);
        g_recorded.logged.push_back(text);
        g_recorded.levels.emplace_back(severity, id);
    }
    SysConditionSignal(g_reportWritten);
    return true;
}

class FakeHooks {
public:
    explicit FakeHooks(uint32_t step) {
        g_ticks = 1000;
        g_tickStep = step;
        g_tickReads = 0;
        SysConditionInit(g_reportWritten, true);
        std::lock_guard<std::mutex> g(g_recorded.lock);
        g_recorded.reports.clear();
        g_recorded.dumpTypesDuringReport.clear();
        g_recorded.logged.clear();
        g_recorded.levels.clear();
        m_previous = SetCriticalSectionHooks(CriticalSectionHooks{&FakeTicks, &RecordReport, &RecordLog});
    }
    ~FakeHooks() { SetCriticalSectionHooks(m_previous); }

private:
    CriticalSectionHooks m_previous;
};

// Holds a section on a thread of its own until released.
class Holder {
public:
    explicit Holder(QZCriticalSection& section) : m_section(section) {
        SysConditionInit(m_held, true);
        SysConditionInit(m_release, true);
        m_thread = std::thread([this] {
            QZCriticalSectionLock lock(m_section, false);
            lock.LockDirect();
            m_ownerId = SysGetCurrentThreadId();
            SysConditionSignal(m_held);
            SysConditionWait(m_release, kSysInfinite);
        });
        SysConditionWait(m_held, kSysInfinite);
    }
    ~Holder() {
        Release();
        m_thread.join();
    }
    void Release() { SysConditionSignal(m_release); }
    uint32_t OwnerId() const { return m_ownerId; }

private:
    QZCriticalSection& m_section;
    SYSThreadCondition m_held, m_release;
    std::thread m_thread;
    uint32_t m_ownerId = 0;
};

class FakeConfig : public ConfigLookup {
public:
    bool loaded = true;
    std::map<std::string, int> values;
    DeadlockDetectionSettings* nested = nullptr;
    bool throwOnce = false;
    mutable int reads = 0;

    bool IsLoaded() const override { return loaded; }
    bool GetBool(const char* key, bool* value) const override {
        ++reads;
        if (nested != nullptr) nested->IsDeadlockDetectionEnabled();
        if (throwOnce) {
            const_cast<FakeConfig*>(this)->throwOnce = false;
            throw std::runtime_error("store broken");
        }
        auto it = values.find(key);
        if (it == values.end()) return false;
        *value = it->second != 0;
        return true;
    }
    bool GetInt(const char* key, int* value) const override {
        ++reads;
        auto it = values.find(key);
        if (it == values.end()) return false;
        *value = it->second;
        return true;
    }
    bool GetString(const char*, std::string*) const override { return false; }
};

class InstalledConfig {
public:
    explicit InstalledConfig(const ConfigLookup* lookup) { InstallConfigLookup(lookup); }
    ~InstalledConfig() { InstallConfigLookup(nullptr); }
};

std::string ExpectedReport(uint32_t seconds, uint32_t self, uint32_t owner) {
    return "Potential Deadlock detected! Logging Stack after waiting for " + std::to_string(seconds) +
           " seconds. Current Thread ID: " + std::to_string(self) + ". Thread that owns the CriticalSection: " +
           std::to_string(owner) + ".";
}

}  // namespace

TEST(OsCriticalSection, TryLockForZeroGivesUpAfterTheYieldingTriesAndOneCheck) {
    FakeHooks hooks(1);
    QZCriticalSection section(3000);
    Holder holder(section);
    QZCriticalSectionLock lock(section, false);
    EXPECT_FALSE(lock.TryLockFor(0));
    EXPECT_EQ(lock.EntryCount(), 0u);
    EXPECT_EQ(g_tickReads.load(), 2) << "the start at the first failure, one check after the 74 yields";
}

TEST(OsCriticalSection, TryLockForEntersWhenTheOwnerLeavesInTime) {
    QZCriticalSection section(3000);
    auto holder = std::make_unique<Holder>(section);
    std::thread releaser([&] {
        SysSleep(20);
        holder->Release();
    });
    QZCriticalSectionLock lock(section, false);
    EXPECT_TRUE(lock.TryLockFor(10000));
    EXPECT_EQ(lock.EntryCount(), 1u);
    releaser.join();
    lock.LeaveAll();
    holder.reset();
}

TEST(OsCriticalSection, DeadlockReportIsWrittenOnceWithTheExactTextThenTheEntryCompletes) {
    FakeHooks hooks(1000);  // every reading of the clock is a second later
    SetMiniDumpType(0);
    QZCriticalSection section(3000);
    auto holder = std::make_unique<Holder>(section);
    const uint32_t owner = holder->OwnerId();
    std::thread releaser([&] {
        SysConditionWait(g_reportWritten, 5000);  // bounded: a missing report fails below
        holder->Release();
    });
    QZCriticalSectionLock lock(section, false);
    lock.LockWithDeadlockReport(15000);
    EXPECT_EQ(lock.EntryCount(), 1u);
    EXPECT_EQ(section.OwnerThreadId(), SysGetCurrentThreadId());
    releaser.join();

    std::lock_guard<std::mutex> g(g_recorded.lock);
    const std::string expected = ExpectedReport(15, SysGetCurrentThreadId(), owner);
    ASSERT_EQ(g_recorded.reports.size(), 1u);
    EXPECT_EQ(g_recorded.reports[0], expected);
    EXPECT_EQ(g_recorded.dumpTypesDuringReport[0], 2) << "the configured type (default 2) during the report";
    EXPECT_EQ(GetMiniDumpType(), 0) << "restored afterwards";
    ASSERT_EQ(g_recorded.logged.size(), 1u);
    EXPECT_EQ(g_recorded.logged[0], expected + " Generated Mini dump.");
    EXPECT_EQ(g_recorded.levels[0], (std::pair<int32_t, uint32_t>(0, 1)));
    lock.LeaveAll();
    holder.reset();
}

TEST(OsCriticalSection, UncontendedLockWritesNoReport) {
    FakeHooks hooks(1000);
    QZCriticalSection section(3000);
    QZCriticalSectionLock lock(section, false);
    lock.LockWithDeadlockReport(1);
    EXPECT_EQ(lock.EntryCount(), 1u);
    EXPECT_TRUE(g_recorded.reports.empty());
}

TEST(OsCriticalSection, LockReportsWhenDetectionIsSwitchedOnBeforeTheFirstLock) {
    // The switch is read once per process: the child must be a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FakeConfig config;
            config.values["AConfig.Core.EnableDeadlockDetection"] = 1;
            InstalledConfig installed(&config);
            FakeHooks hooks(1000);
            QZCriticalSection section(3000);
            auto holder = std::make_unique<Holder>(section);
            std::thread releaser([&] {
                SysConditionWait(g_reportWritten, 5000);  // bounded: a missing report fails below
                holder->Release();
            });
            QZCriticalSectionLock lock(section);
            releaser.join();
            bool ok = lock.EntryCount() == 1 && g_recorded.reports.size() == 1 &&
                      g_recorded.reports[0] == ExpectedReport(15, SysGetCurrentThreadId(), holder->OwnerId());
            lock.LeaveAll();
            holder.reset();
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(OsDeadlockSettings, ReadOnceFromALoadedConfiguration) {
    FakeConfig config;
    config.values["AConfig.Core.EnableDeadlockDetection"] = 1;
    config.values["AConfig.Core.MiniDumpType"] = 6;
    InstalledConfig installed(&config);
    DeadlockDetectionSettings settings;
    EXPECT_TRUE(settings.IsDeadlockDetectionEnabled());
    EXPECT_EQ(settings.GetConfiguredMiniDumpType(), 6);
    config.values["AConfig.Core.EnableDeadlockDetection"] = 0;
    config.values["AConfig.Core.MiniDumpType"] = 1;
    EXPECT_TRUE(settings.IsDeadlockDetectionEnabled());
    EXPECT_EQ(settings.GetConfiguredMiniDumpType(), 6);
    EXPECT_EQ(config.reads, 2);
}

TEST(OsDeadlockSettings, DefaultsStayWhenTheConfigurationWasNotLoadedAtFirstUse) {
    FakeConfig config;
    config.loaded = false;
    config.values["AConfig.Core.EnableDeadlockDetection"] = 1;
    config.values["AConfig.Core.MiniDumpType"] = 6;
    InstalledConfig installed(&config);
    DeadlockDetectionSettings settings;
    EXPECT_FALSE(settings.IsDeadlockDetectionEnabled());
    EXPECT_EQ(settings.GetConfiguredMiniDumpType(), 2);
    config.loaded = true;
    EXPECT_FALSE(settings.IsDeadlockDetectionEnabled());
    EXPECT_EQ(settings.GetConfiguredMiniDumpType(), 2);
}

TEST(OsDeadlockSettings, NestedCallWhileReadingAndFailedReads) {
    FakeConfig config;
    config.values["AConfig.Core.EnableDeadlockDetection"] = 1;
    InstalledConfig installed(&config);
    DeadlockDetectionSettings settings;
    config.throwOnce = true;
    EXPECT_THROW(settings.IsDeadlockDetectionEnabled(), std::runtime_error);
    config.nested = &settings;  // the store itself takes a lock while it is read
    EXPECT_TRUE(settings.IsDeadlockDetectionEnabled()) << "read again after the failure";
}

TEST(OsReadWriteLock, WriterWaitsForReadersAndLaterReadersWaitForTheWriter) {
    ReadWriteLock rw;
    std::mutex orderLock;
    std::vector<std::string> order;
    auto note = [&](const char* what) {
        std::lock_guard<std::mutex> g(orderLock);
        order.push_back(what);
    };
    auto first = std::make_unique<ReadWriteLock::ReaderScope>(rw);
    std::thread writer([&] {
        ReadWriteLock::WriterScope w(rw);
        note("writer");
        ReadWriteLock::WriterScope again(rw);  // recursive
        ReadWriteLock::ReaderScope ownRead(rw);
    });
    SysSleep(30);
    std::thread reader([&] {
        ReadWriteLock::ReaderScope r(rw);
        note("reader");
    });
    SysSleep(30);
    {
        std::lock_guard<std::mutex> g(orderLock);
        EXPECT_TRUE(order.empty()) << "the writer waits for the first reader, the second reader for the writer";
    }
    first.reset();
    writer.join();
    reader.join();
    EXPECT_EQ(order, (std::vector<std::string>{"writer", "reader"}));
}

TEST(OsReadWriteLock, ReadersAndWritersAtOnceNeverOverlapAWriter) {
    // Readers that find no writer only count themselves; a writer that comes at the same
    // moment must still wait for them, and they for it.
    ReadWriteLock rw;
    std::atomic<int> writersIn{0}, readersIn{0};
    std::atomic<bool> overlap{false};
    uint64_t first = 0, second = 0;  // changed by writers only, equal whenever no writer is inside
    constexpr int kReads = 20000, kWrites = 2000, kReaders = 4, kWriters = 2;
    std::vector<std::thread> threads;
    for (int t = 0; t < kReaders; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kReads; ++i) {
                ReadWriteLock::ReaderScope r(rw);
                readersIn.fetch_add(1);
                if (writersIn.load() != 0 || first != second) overlap.store(true);
                readersIn.fetch_sub(1);
            }
        });
    }
    for (int t = 0; t < kWriters; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kWrites; ++i) {
                ReadWriteLock::WriterScope w(rw);
                if (writersIn.fetch_add(1) != 0 || readersIn.load() != 0) overlap.store(true);
                ++first;
                ++second;
                writersIn.fetch_sub(1);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(overlap.load());
    EXPECT_EQ(first, static_cast<uint64_t>(kWrites * kWriters));
    EXPECT_EQ(second, first);
}
