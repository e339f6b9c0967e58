#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "coreutils/osabstraction/NamedMutex.h"
#include "coreutils/osabstraction/ProcessSharedInstance.h"
#include "coreutils/osabstraction/RegistryKey.h"
#include "coreutils/osabstraction/ServiceHelpers.h"
#include "coreutils/osabstraction/SysThread.h"
#include "coreutils/osabstraction/SysThreadCondition.h"
#include "coreutils/osabstraction/UuidText.h"
#include "platform/LastError.h"
#include "platform/Registry.h"
#include "platform/ServiceControl.h"
#include "platform/testing/TestEnvironment.h"

using namespace qz_coreutils_ns;
using qz_platform_testing::TestEnvironment;

namespace {

// A forked child in a process group of its own, killed and reaped when the object goes.
class Forked {
public:
    template <typename Body>
    explicit Forked(Body body) {
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setpgid(0, 0);
            ::alarm(20);  // never outlives a broken test
            ::_exit(body());
        }
    }
    ~Forked() { Kill(); }
    Forked(const Forked&) = delete;
    Forked& operator=(const Forked&) = delete;
    void Kill() {
        if (m_pid <= 0 || m_reaped) return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_reaped = true;
    }
    // True with the exit code when the child ended within timeoutMs.
    bool Ended(int timeoutMs, int* code) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int status = 0;
            if (!m_reaped && ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_reaped = true;
                m_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (m_reaped) {
                *code = m_code;
                return true;
            }
            if (std::chrono::steady_clock::now() >= end) return false;
            SysSleep(5);
        }
    }

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_code = -1;
};

}  // namespace

TEST(OsNamedMutex, SecondCreateOnAHeldHolderFailsAndKeepsTheMutex) {
    TestEnvironment env;
    NamedMutex mutex;
    ASSERT_TRUE(mutex.CreateWithWorldAccess("Global\\Mutex_Os_Test"));
    SysHandle first = mutex.Holder().handle;
    EXPECT_FALSE(mutex.Create("Global\\Other_Mutex"));
    EXPECT_EQ(mutex.Holder().handle, first);
    EXPECT_EQ(mutex.Wait(0), kSysWaitObject0);
    EXPECT_EQ(mutex.Wait(0), kSysWaitObject0) << "the owner may take it again";
    EXPECT_TRUE(mutex.Release());
    EXPECT_TRUE(mutex.Release());
    EXPECT_FALSE(mutex.Release()) << "no longer owned";

    NamedMutex bad;
    std::string error;
    EXPECT_FALSE(bad.Create(("Global\\" + std::string(400, 'm')).c_str(), nullptr, &error)) << "over-long name";
    EXPECT_FALSE(bad.IsValid());
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(bad.Create("", nullptr, &error));
    EXPECT_EQ(bad.Wait(0), kSysWaitFailed);
}

TEST(OsNamedMutex, HolderKilledGivesTheWaiterTheAbandonedResult) {
    TestEnvironment env;
    const char* name = "Global\\Mutex_Os_Abandoned";
    // The waiter waits through the mutex itself, then through a condition holding its handle,
    // for which an abandoned mutex counts as signalled.
    for (bool throughCondition : {false, true}) {
        SCOPED_TRACE(throughCondition);
        SysHandleHolder held;
        ASSERT_TRUE(SysNamedEventCreate(held, false, "Global\\Os_Abandoned_Held"));
        Forked holder([&] {
            NamedMutex m;
            if (!m.Create(name) || m.Wait(5000) != kSysWaitObject0) return 1;
            SYSThreadCondition heldInChild;
            if (!SysNamedEventCreate(heldInChild, false, "Global\\Os_Abandoned_Held")) return 2;
            SysConditionSignal(heldInChild);
            ::pause();
            return 0;
        });
        ASSERT_TRUE(SysConditionWait(held, 5000));
        NamedMutex mutex;
        ASSERT_TRUE(mutex.Create(name));
        auto waiter = std::async(std::launch::async, [&] {
            uint32_t result = kSysWaitFailed;
            if (throughCondition) {
                SYSThreadCondition condition;
                SysHandleDuplicate(condition, mutex.Holder());
                result = SysConditionWait(condition, 10000) ? kSysWaitAbandoned0 : kSysWaitTimeout;
            } else {
                result = mutex.Wait(10000);
            }
            return std::make_pair(result, mutex.Release());  // the waiter owns it now
        });
        EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "the holder has it";
        holder.Kill();
        EXPECT_EQ(waiter.get(), std::make_pair(kSysWaitAbandoned0, true));
    }
}

TEST(OsNamedEvent, AutoResetWakesExactlyOneProcessManualResetAll) {
    TestEnvironment env;
    for (bool manual : {false, true}) {
        const std::string name = std::string("Global\\Os_Event_") + (manual ? "Manual" : "Auto");
        SysHandleHolder event, ready;
        ASSERT_TRUE(SysNamedEventCreate(event, manual, name.c_str()));
        ASSERT_TRUE(SysNamedEventCreate(ready, false, (name + "_Ready").c_str()));
        auto body = [&] {
            SysHandleHolder e, r;
            if (!SysNamedEventCreate(e, manual, name.c_str()) || !SysNamedEventCreate(r, false, (name + "_Ready").c_str()))
                return 2;
            SysConditionSignal(r);
            return SysConditionWait(e, 10000) ? 0 : 1;
        };
        Forked first(body);
        ASSERT_TRUE(SysConditionWait(ready, 5000));
        Forked second(body);
        ASSERT_TRUE(SysConditionWait(ready, 5000));
        SysSleep(50);  // both are waiting now
        SysConditionSignal(event);
        int code = -1;
        if (manual) {
            EXPECT_TRUE(first.Ended(5000, &code) && code == 0);
            EXPECT_TRUE(second.Ended(5000, &code) && code == 0);
            continue;
        }
        auto oneEnded = [&] { return first.Ended(0, &code) || second.Ended(0, &code); };
        ASSERT_TRUE(qz_platform_testing::WaitUntil(oneEnded, 5000));
        EXPECT_EQ(code, 0);
        SysSleep(100);
        int other = -1;
        EXPECT_FALSE(first.Ended(0, &other) && second.Ended(0, &other)) << "one signal woke one process";
        SysConditionSignal(event);
        EXPECT_TRUE(first.Ended(5000, &code) && code == 0);
        EXPECT_TRUE(second.Ended(5000, &code) && code == 0);
    }
}

TEST(OsNamedEvent, WaitForMultipleOverSharedAndLocalEvents) {
    TestEnvironment env;
    SysHandleHolder events[2];
    ASSERT_TRUE(SysNamedEventCreate(events[0], false, "Global\\Os_Multi"));
    SysConditionInit(events[1], false);
    EXPECT_EQ(SysWaitForMultiple(2, events, 0, 0), kSysWaitTimeout);
    std::thread late([&] {
        SysSleep(20);
        SysHandleHolder other;
        SysNamedEventCreate(other, false, "Global\\Os_Multi");
        SysConditionSignal(other);
    });
    EXPECT_EQ(SysWaitForMultiple(2, events, 0, 5000), kSysWaitObject0);
    late.join();
    SysConditionSignal(events[1]);
    EXPECT_EQ(SysWaitForMultiple(2, events, 1, 0), kSysWaitTimeout);
    EXPECT_TRUE(SysConditionWait(events[1], 0)) << "given back";
    SysConditionSignal(events[0]);
    SysConditionSignal(events[1]);
    EXPECT_EQ(SysWaitForMultiple(2, events, 1, 1000), kSysWaitObject0);
    SysHandleHolder none;
    EXPECT_FALSE(SysNamedEventCreate(none, false, ("Global\\" + std::string(400, 'e')).c_str()));
    EXPECT_FALSE(SysConditionIsValid(none));
}

namespace {
std::atomic<int> g_liveRecords{0};
struct SharedRecord {
    SharedRecord() { ++g_liveRecords; }
    ~SharedRecord() { --g_liveRecords; }
    int value = 0;
};
}  // namespace

// A process waiting for named events of another process, a condition of its own and a mutex
// the other holds is released by whichever can be had first, with the system's wait for several
// words and, as on an older kernel, without it.
TEST(OsNamedEvent, WaitForMultipleIsReleasedByAnotherProcess) {
    for (bool severalWords : {true, false}) {
        SCOPED_TRACE(severalWords ? "one wait for several words" : "without it");
        TestEnvironment env;
        qz_platform::AllowWaitsForSeveralWords(severalWords);
        SysHandleHolder autoEvent, manualEvent, ready;
        NamedMutex mutex;
        ASSERT_TRUE(SysNamedEventCreate(autoEvent, false, "Global\\Os_MW_Auto"));
        ASSERT_TRUE(SysNamedEventCreate(manualEvent, true, "Global\\Os_MW_Manual"));
        ASSERT_TRUE(SysNamedEventCreate(ready, false, "Global\\Os_MW_Ready"));
        ASSERT_TRUE(mutex.Create("Global\\Os_MW_Mutex"));
        ASSERT_EQ(mutex.Wait(0), kSysWaitObject0);  // the parent's until it lets go
        struct Case {
            const char* what;
            int waitAll;
            uint32_t timeoutMs;
            bool ownSignal;                      // the child's own thread signals its condition
            std::function<void(Forked&)> signal;  // by the parent once the child waits
            int exitCode;                         // the wait's result; 100: time-out
            std::function<bool()> after;          // what the parent finds afterwards
        };
        auto nothing = [] { return true; };
        const Case cases[] = {
            {"the other's auto-reset event", 0, 20000, false, [&](Forked&) { SysConditionSignal(autoEvent); }, 0,
             [&] { return !SysConditionWait(autoEvent, 0); }},
            {"the other's manual-reset event", 0, 20000, false, [&](Forked&) { SysConditionSignal(manualEvent); }, 1,
             [&] { return SysConditionWait(manualEvent, 0) && SysConditionReset(manualEvent); }},
            {"its own condition", 0, 20000, true, [](Forked&) {}, 2, nothing},
            {"the mutex the other gives up", 0, 20000, false, [&](Forked&) { mutex.Release(); }, 3,
             [&] { return mutex.Wait(0) == kSysWaitObject0; }},
            {"all of them", 1, 20000, true,
             [&](Forked& child) {
                 SysConditionSignal(autoEvent);
                 SysConditionSignal(manualEvent);
                 int code = -1;
                 EXPECT_FALSE(child.Ended(100, &code)) << "the mutex is missing";
                 mutex.Release();
             },
             0, [&] { return !SysConditionWait(autoEvent, 0) && SysConditionReset(manualEvent) && mutex.Wait(0) == kSysWaitObject0; }},
            {"a time-out", 0, 100, false, [](Forked&) {}, 100, nothing},
            {"a time-out of a wait for all", 1, 100, true, [&](Forked&) { SysConditionSignal(autoEvent); }, 100,
             [&] { return SysConditionWait(autoEvent, 0); }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            Forked child([&] {
                SysHandleHolder holders[4];
                SysHandleHolder childReady;
                NamedMutex childMutex;
                if (!SysNamedEventCreate(holders[0], false, "Global\\Os_MW_Auto") ||
                    !SysNamedEventCreate(holders[1], true, "Global\\Os_MW_Manual") ||
                    !SysNamedEventCreate(childReady, false, "Global\\Os_MW_Ready") ||
                    !childMutex.Create("Global\\Os_MW_Mutex"))
                    return 101;
                SysConditionInit(holders[2], false);
                holders[3] = childMutex.Holder();
                std::thread own;
                if (c.ownSignal) own = std::thread([&] {
                    SysSleep(20);
                    SysConditionSignal(holders[2]);
                });
                SysConditionSignal(childReady);
                const uint32_t r = SysWaitForMultiple(4, holders, c.waitAll, c.timeoutMs);
                if (own.joinable()) own.join();
                if (r == kSysWaitObject0 + 3 || (c.waitAll == 1 && r == kSysWaitObject0)) childMutex.Release();
                return r == kSysWaitTimeout ? 100 : static_cast<int>(r);
            });
            ASSERT_TRUE(SysConditionWait(ready, 5000));
            SysSleep(20);
            c.signal(child);
            int code = -1;
            EXPECT_TRUE(child.Ended(10000, &code));
            EXPECT_EQ(code, c.exitCode);
            EXPECT_TRUE(c.after());
        }
        qz_platform::AllowWaitsForSeveralWords(true);
    }
}

// A released mutex wakes one sleeper; a wait for several objects woken by it leaves the mutex
// to the process blocked in the mutex's own wait, whether it takes an event instead or takes the
// mutex (the event is not set) and gives it back.
TEST(OsNamedMutex, ReleaseReachesItsWaiterPastAWaitForSeveral) {
    TestEnvironment env;
    NamedMutex mutex;
    SysHandleHolder event, ready;
    ASSERT_TRUE(mutex.Create("Global\\Os_MW_Handed"));
    ASSERT_TRUE(SysNamedEventCreate(event, false, "Global\\Os_MW_HandedEvent"));
    ASSERT_TRUE(SysNamedEventCreate(ready, false, "Global\\Os_MW_HandedReady"));
    ASSERT_EQ(mutex.Wait(0), kSysWaitObject0);
    auto opened = [](NamedMutex& m, SysHandleHolder* e, SysHandleHolder& r) {
        return m.Create("Global\\Os_MW_Handed") && SysNamedEventCreate(r, false, "Global\\Os_MW_HandedReady") &&
               (e == nullptr || SysNamedEventCreate(*e, false, "Global\\Os_MW_HandedEvent"));
    };
    for (int round = 0; round < 10; ++round) {
        const bool setEvent = round % 2 == 0;
        SCOPED_TRACE(round);
        Forked several([&] {  // asleep first, so the release wakes it
            NamedMutex m;
            SysHandleHolder holders[2], r;
            if (!opened(m, &holders[0], r)) return 101;
            holders[1] = m.Holder();
            SysConditionSignal(r);
            const uint32_t woken = SysWaitForMultiple(2, holders, 0, 20000);
            if (woken == kSysWaitObject0 + 1) m.Release();
            return static_cast<int>(woken == kSysWaitTimeout ? 100 : woken);
        });
        ASSERT_TRUE(SysConditionWait(ready, 5000));
        SysSleep(50);
        Forked single([&] {
            NamedMutex m;
            SysHandleHolder r;
            if (!opened(m, nullptr, r)) return 101;
            SysConditionSignal(r);
            const uint32_t got = m.Wait(20000);
            if (got == kSysWaitObject0) m.Release();
            return got == kSysWaitObject0 ? 0 : 100;
        });
        ASSERT_TRUE(SysConditionWait(ready, 5000));
        SysSleep(50);
        ASSERT_TRUE(mutex.Release());
        if (setEvent) {
            ASSERT_TRUE(SysConditionSignal(event));
        }
        int code = -1;
        EXPECT_TRUE(several.Ended(10000, &code));
        if (setEvent) {
            EXPECT_TRUE(code == 0 || code == 1) << code;
        } else {
            EXPECT_EQ(code, 1);
        }
        if (setEvent && code == 1) SysConditionReset(event);
        EXPECT_TRUE(single.Ended(10000, &code));
        EXPECT_EQ(code, 0);
        ASSERT_EQ(mutex.Wait(5000), kSysWaitObject0);
    }
    EXPECT_TRUE(mutex.Release());
}

// One thread hands turns to another through a named event and a condition of the process in
// turn; the waiter for both is released by each, never misses one and never takes the other.
TEST(OsNamedEvent, WaitForMultipleHandsOverBetweenThreads) {
    TestEnvironment env;
    constexpr int kTurns = 2000;
    SysHandleHolder turns[2];
    SYSThreadCondition done;
    ASSERT_TRUE(SysNamedEventCreate(turns[0], false, "Global\\Os_MW_Turn"));
    SysConditionInit(turns[1], false);
    SysConditionInit(done, false);
    std::vector<uint32_t> results(kTurns, kSysWaitFailed);
    std::thread waiter([&] {
        for (int i = 0; i < kTurns; ++i) {
            results[i] = SysWaitForMultiple(2, turns, 0, 20000);
            SysConditionSignal(done);
        }
    });
    for (int i = 0; i < kTurns; ++i) {
        SysConditionSignal(turns[i % 2]);
        if (!SysConditionWait(done, 20000)) break;
    }
    waiter.join();
    for (int i = 0; i < kTurns; ++i) ASSERT_EQ(results[i], kSysWaitObject0 + i % 2) << "turn " << i;
}

TEST(OsProcessSharedInstance, UsersOfOneNameShareOneRecord) {
    TestEnvironment env;
    EXPECT_EQ(ProcessSharedInstanceBase::BuildMappingName("ExchIds", "Registry"),
              "QZ_MMSPB" + std::to_string(::getpid()) + "_Registry_ExchIds");
    EXPECT_EQ(ProcessSharedInstanceBase::BuildMappingName("OSAbstraction_DebugHelpWrapper", nullptr),
              "QZ_MMSPB" + std::to_string(::getpid()) + "_OSAbstraction_DebugHelpWrapper");
    {
        ProcessSharedInstance<SharedRecord> a("ExchIds", "Registry");
        ASSERT_TRUE(a.HasView());
        ASSERT_NE(a.Get(), nullptr);
        a.Get()->value = 7;
        {
            ProcessSharedInstance<SharedRecord> b("ExchIds", "Registry");
            EXPECT_EQ(b.Get(), a.Get());
            ProcessSharedInstance<SharedRecord> other("ExchIds", "OtherType");
            EXPECT_NE(other.Get(), a.Get());
            EXPECT_EQ(g_liveRecords.load(), 2);
        }
        EXPECT_EQ(g_liveRecords.load(), 1);
        EXPECT_EQ(a.Get()->value, 7);
    }
    EXPECT_EQ(g_liveRecords.load(), 0);
    ProcessSharedInstance<SharedRecord> tooLong(std::string(400, 'x').c_str());
    EXPECT_FALSE(tooLong.HasView());
    EXPECT_EQ(tooLong.Get(), nullptr);
}

TEST(OsUuid, Texts) {
    const uint8_t zero[16] = {};
    uint8_t ones[16];
    std::memset(ones, 0xFF, sizeof ones);
    const uint8_t guid[16] = {0x40, 0xFC, 0x29, 0x6B, 0x47, 0xCA, 0x67, 0x10,
                              0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA};
    uint8_t mixed[16] = {};
    mixed[4] = 0x1F;   // w1 = 0x1F: its low 4 bits join character 5, the next 6 make character 6
    mixed[15] = 0x80;  // w3's top bits: character 21
    struct Case {
        const uint8_t* id;
        int format;
        std::string text;
    };
    const Case cases[] = {
        {zero, 2, "0"},
        {ones, 2, std::string(21, '~') + "B"},
        {mixed, 2, "?????N@" + std::string(14, '?') + "A"},
        {guid, 0, "6B29FC40-CA47-1067-B31D-00DD010662DA"},
        {zero, 0, "00000000-0000-0000-0000-000000000000"},
        {guid, 1, std::string(reinterpret_cast<const char*>(guid), 16)},
        {guid, 3, ""},
        {guid, -1, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(UuidToText(c.id, c.format), c.text) << c.format;
    EXPECT_TRUE(UuidEquals(guid, guid));
    EXPECT_FALSE(UuidEquals(guid, zero));
}

TEST(OsRegistryKey, QueryString) {
    TestEnvironment env;
    using namespace qz_platform;
    const char* path = "SOFTWARE\\Quenmark\\OsTest";
    {
        RegKey writer;
        ASSERT_EQ(writer.Create(RegistryHive::LocalMachine, path, kKeyWrite), 0u);
        writer.SetString("Text", "hello");
        writer.SetString("Expand", "%HOME%/x", kRegExpandSz);
        writer.SetDword("Number", 5);
        writer.SetValue("Unterminated", kRegSz, "abc", 3);
        writer.SetValue("Empty", kRegSz, "", 0);
    }
    RegistryKey key;
    EXPECT_EQ(key.Open(RegistryHive::LocalMachine, "SOFTWARE\\Quenmark\\Missing", kKeyRead), kErrorFileNotFound);
    EXPECT_FALSE(key.IsOpen());
    ASSERT_EQ(key.Open(RegistryHive::LocalMachine, path, kKeyRead | kKeyWow64_64Key), 0u);
    EXPECT_EQ(key.ViewBits(), static_cast<uint32_t>(kKeyWow64_64Key));

    char buffer[16];
    uint32_t size = sizeof buffer, type = 0;
    EXPECT_EQ(key.QueryString("text", buffer, &size, &type), 0u) << "names ignore case";
    EXPECT_STREQ(buffer, "hello");
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(type, static_cast<uint32_t>(kRegSz));
    size = sizeof buffer;
    EXPECT_EQ(key.QueryString("Expand", buffer, &size, &type), 0u);
    EXPECT_EQ(type, static_cast<uint32_t>(kRegExpandSz));
    size = 0;
    EXPECT_EQ(key.QueryString("Text", nullptr, &size), 0u);
    EXPECT_EQ(size, 6u);
    size = 3;
    EXPECT_EQ(key.QueryString("Text", buffer, &size), static_cast<uint32_t>(kErrorMoreData));
    EXPECT_EQ(size, 0u);
    size = sizeof buffer;
    EXPECT_EQ(key.QueryString("Number", buffer, &size), 13u);
    EXPECT_EQ(size, 0u);
    size = sizeof buffer;
    EXPECT_EQ(key.QueryString("Unterminated", buffer, &size), 13u);
    size = sizeof buffer;
    std::strcpy(buffer, "junk");
    EXPECT_EQ(key.QueryString("Empty", buffer, &size), 0u);
    EXPECT_STREQ(buffer, "");
    size = sizeof buffer;
    EXPECT_EQ(key.QueryString("Absent", buffer, &size), static_cast<uint32_t>(kErrorFileNotFound));
    EXPECT_EQ(key.Close(), 0u);
    EXPECT_EQ(key.Close(), 0u);

    RegistryKey transacted;
    transacted.UseTransaction(5, true);
    EXPECT_EQ(transacted.Open(RegistryHive::LocalMachine, path, kKeyRead), 1u);
    transacted.UseTransaction(0, false);
    EXPECT_EQ(transacted.Open(RegistryHive::LocalMachine, path, kKeyRead), 1u);
    transacted.UseTransaction(0, true);
    EXPECT_EQ(transacted.Open(RegistryHive::LocalMachine, path, kKeyRead), 0u);
}

TEST(OsStopService, StopsARunningServiceAndReportsFailures) {
    TestEnvironment env;
    const std::string bin = QZ_TEST_BINARY_DIR "/platform/";
    EXPECT_EQ(StopService(nullptr), kStopServiceFailed);
    ::unsetenv("QZ_SCM_SOCKET");
    EXPECT_EQ(StopService("svc"), kStopServiceFailed);
    EXPECT_FALSE(IsUpdaterServiceInstalled());
    ::setenv("QZ_SCM_SOCKET", env.SocketPath().c_str(), 1);
    EXPECT_EQ(StopService("svc"), kStopServiceFailed) << "no manager answers";

    auto manager = qz_platform_testing::StartServiceManager(
        env, bin + "qzscm", {"svc " + bin + "scmtestservice " + env.Dir() + "/svc.log"});
    ASSERT_TRUE(manager);
    EXPECT_FALSE(IsUpdaterServiceInstalled());
    EXPECT_EQ(StopService("nosuch"), kStopServiceFailed);
    EXPECT_EQ(qz_platform::GetLastError(), static_cast<uint32_t>(qz_platform::kErrorServiceDoesNotExist));
    EXPECT_EQ(StopService("svc", 10), 0) << "already stopped: no control sent";
    qz_platform::ServiceManagerClient client;
    ASSERT_TRUE(client.Start("svc"));
    qz_platform::ServiceProcessStatus status;
    ASSERT_TRUE(qz_platform_testing::WaitUntil(
        [&] { return client.Query("svc", &status) && status.status.currentState == qz_platform::kServiceRunning; },
        5000));
    EXPECT_EQ(StopService("svc", 10), 0) << qz_platform::GetLastError();
    ASSERT_TRUE(client.Query("svc", &status));
    EXPECT_EQ(status.status.currentState, static_cast<uint32_t>(qz_platform::kServiceStopped));
}
