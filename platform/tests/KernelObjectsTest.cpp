#include "platform/KernelObjects.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/LastError.h"
#include "platform/ObjectName.h"
#include "platform/testing/TestEnvironment.h"

using namespace qz_platform;
using qz_platform_testing::TestEnvironment;

namespace {

// Bytes written by child processes to a pipe, as the parent waits for them.
class Pipe {
public:
    Pipe() { EXPECT_EQ(::pipe(m_fds), 0); }
    ~Pipe() {
        ::close(m_fds[0]);
        ::close(m_fds[1]);
    }
    void Put(char c) { (void)!::write(m_fds[1], &c, 1); }
    // The next byte, or -1 when none arrives within timeoutMs.
    int Next(int timeoutMs) {
        pollfd p{m_fds[0], POLLIN, 0};
        char c;
        if (::poll(&p, 1, timeoutMs) <= 0 || ::read(m_fds[0], &c, 1) != 1) return -1;
        return c;
    }
    // Number of bytes that arrive within timeoutMs (stops early at want).
    int Count(int want, int timeoutMs) {
        int got = 0;
        while (got < want) {
            pollfd p{m_fds[0], POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) break;
            char c;
            if (::read(m_fds[0], &c, 1) == 1) ++got;
        }
        return got;
    }

private:
    int m_fds[2];
};

// Forks children and kills and reaps them at the end.
class Children {
public:
    template <typename F>
    void Start(F body) {
        pid_t pid = ::fork();
        if (pid == 0) {
            body();
            ::_exit(0);
        }
        m_pids.push_back(pid);
    }
    ~Children() {
        for (pid_t p : m_pids) {
            ::kill(p, SIGKILL);
            ::waitpid(p, nullptr, 0);
        }
    }
    pid_t operator[](size_t i) const { return m_pids[i]; }

private:
    std::vector<pid_t> m_pids;
};

}  // namespace

TEST(KernelObjects, OpenOrCreateReportsExistingObjects) {
    TestEnvironment env;
    bool existed = true;
    auto a = KernelMutex::Create("Global\\Mutex_Test", false, &existed);
    ASSERT_TRUE(a);
    EXPECT_FALSE(existed);
    EXPECT_EQ(GetLastError(), kErrorSuccess);
    auto b = KernelMutex::Create("Global\\Mutex_Test", false, &existed);
    ASSERT_TRUE(b);
    EXPECT_TRUE(existed);
    EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
    EXPECT_TRUE(KernelMutex::Open("Global\\Mutex_Test"));

    // One namespace for every kind of object.
    EXPECT_FALSE(KernelEvent::Create("Global\\Mutex_Test", true, false));
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
    EXPECT_FALSE(KernelEvent::Open("Global\\Nothing"));
    EXPECT_EQ(GetLastError(), kErrorFileNotFound);
    EXPECT_FALSE(KernelMutex::Create(std::string(300, 'x'), false));
    EXPECT_EQ(GetLastError(), kErrorInvalidName);

    struct stat st;
    ASSERT_EQ(::stat(("/dev/shm" + PosixObjectName("Global\\Mutex_Test")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0007, 0u);

    // The last handle to close removes the object.
    a.reset();
    b.reset();
    EXPECT_FALSE(KernelMutex::Open("Global\\Mutex_Test"));
    auto c = KernelMutex::Create("Global\\Mutex_Test", false, &existed);
    ASSERT_TRUE(c);
    EXPECT_FALSE(existed);
}

TEST(KernelObjects, MutexIsRecursiveForItsOwnerOnly) {
    TestEnvironment env;
    auto m = KernelMutex::Create("Global\\Recursive", true);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Wait(0), WaitResult::Signaled);
    std::thread other([&] {
        EXPECT_EQ(m->Wait(0), WaitResult::Timeout);
        EXPECT_EQ(m->Wait(20), WaitResult::Timeout);
        EXPECT_FALSE(m->Release());
        EXPECT_EQ(GetLastError(), kErrorNotOwner);
    });
    other.join();
    EXPECT_TRUE(m->Release());
    EXPECT_TRUE(m->Release());
    EXPECT_FALSE(m->Release());
    std::thread taker([&] {
        EXPECT_EQ(m->Wait(kWaitInfinite), WaitResult::Signaled);
        EXPECT_TRUE(m->Release());
    });
    taker.join();
}

TEST(KernelObjects, MutexOfAKilledHolderIsAbandoned) {
    TestEnvironment env;
    auto mine = KernelMutex::Create("Global\\Mutex_Palvoren_Is_Running", false);
    ASSERT_TRUE(mine);
    Pipe ready;
    Children children;
    children.Start([&] {
        auto held = KernelMutex::Create("Global\\Mutex_Palvoren_Is_Running", false);
        if (held && held->Wait(kWaitInfinite) == WaitResult::Signaled) ready.Put('h');
        ::pause();
    });
    ASSERT_EQ(ready.Count(1, 5000), 1);
    EXPECT_EQ(mine->Wait(50), WaitResult::Timeout);  // the second process waits
    ::kill(children[0], SIGKILL);
    EXPECT_EQ(mine->Wait(5000), WaitResult::Abandoned);
    EXPECT_TRUE(mine->Release());
    EXPECT_EQ(mine->Wait(0), WaitResult::Signaled);  // taken normally from now on
    EXPECT_TRUE(mine->Release());
}

TEST(KernelObjects, EventsWakeOneOrAllWaitersAcrossProcesses) {
    TestEnvironment env;
    for (bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual reset" : "auto reset");
        const std::string name = manual ? "Global\\QZ_MANUAL_EVENT" : "Global\\QZ_AUTO_EVENT";
        auto event = KernelEvent::Create(name, manual, false);
        ASSERT_TRUE(event);
        Pipe woken;
        Children children;
        for (int i = 0; i < 3; ++i) {
            children.Start([&] {
                auto e = KernelEvent::Open(name);
                if (e && e->Wait(kWaitInfinite) == WaitResult::Signaled) woken.Put('w');
            });
        }
        EXPECT_EQ(woken.Count(1, 50), 0);
        ASSERT_TRUE(event->Set());
        if (manual) {
            EXPECT_EQ(woken.Count(3, 5000), 3);
            EXPECT_EQ(event->Wait(0), WaitResult::Signaled);  // stays signalled
            EXPECT_TRUE(event->Reset());
            EXPECT_EQ(event->Wait(0), WaitResult::Timeout);
        } else {
            EXPECT_EQ(woken.Count(1, 5000), 1);
            EXPECT_EQ(woken.Count(1, 100), 0);  // exactly one per signal
            ASSERT_TRUE(event->Set());
            EXPECT_EQ(woken.Count(1, 5000), 1);
            ASSERT_TRUE(event->Set());
            EXPECT_EQ(woken.Count(1, 5000), 1);
            EXPECT_EQ(event->Wait(0), WaitResult::Timeout);  // each signal was consumed
        }
    }
}

TEST(KernelObjects, UnnamedEventIsSharedWithForkedChildren) {
    auto event = KernelEvent::Create("", false, false);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->Wait(0), WaitResult::Timeout);
    Children children;
    children.Start([&] { event->Set(); });
    EXPECT_EQ(event->Wait(5000), WaitResult::Signaled);
    EXPECT_EQ(event->Wait(0), WaitResult::Timeout);
    EXPECT_FALSE(KernelEvent::Open(""));
}

TEST(KernelObjects, SemaphoreCountsAndRefusesTooManyPosts) {
    TestEnvironment env;
    EXPECT_FALSE(KernelSemaphore::Create("Global\\Sem", 3, 2));
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
    auto s = KernelSemaphore::Create("Global\\Sem", 1, 2);
    ASSERT_TRUE(s);
    int32_t previous = -1;
    EXPECT_FALSE(s->Release(2, &previous));
    EXPECT_EQ(GetLastError(), kErrorTooManyPosts);
    EXPECT_TRUE(s->Release(1, &previous));
    EXPECT_EQ(previous, 1);
    EXPECT_EQ(s->Wait(0), WaitResult::Signaled);
    EXPECT_EQ(s->Wait(0), WaitResult::Signaled);
    EXPECT_EQ(s->Wait(0), WaitResult::Timeout);
    std::thread poster([&] { EXPECT_TRUE(s->Release(1)); });
    EXPECT_EQ(s->Wait(5000), WaitResult::Signaled);
    poster.join();
}

TEST(KernelObjects, FileMappingIsSharedAndKeepsItsSize) {
    TestEnvironment env;
    EXPECT_FALSE(FileMapping::Create("Global\\Map", 0));
    bool existed = true;
    auto a = FileMapping::Create("Global\\Map", 10000, &existed);
    ASSERT_TRUE(a);
    EXPECT_FALSE(existed);
    EXPECT_EQ(a->Size(), 10000u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a->Data()) % 4096, 0u);
    auto* bytes = static_cast<uint8_t*>(a->Data());
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[9999], 0);
    bytes[9999] = 42;
    auto b = FileMapping::Create("Global\\Map", 20, &existed);
    ASSERT_TRUE(b);
    EXPECT_TRUE(existed);
    EXPECT_EQ(b->Size(), 10000u);
    auto c = FileMapping::Open("Global\\Map");
    ASSERT_TRUE(c);
    EXPECT_EQ(static_cast<uint8_t*>(c->Data())[9999], 42);
}

TEST(KernelObjects, WaitForMultipleTakesAnyOrAll) {
    TestEnvironment env;
    auto e1 = KernelEvent::Create("Global\\E1", false, false);
    auto e2 = KernelEvent::Create("Global\\E2", false, true);
    auto m = KernelMutex::Create("Global\\M", false);
    ASSERT_TRUE(e1 && e2 && m);
    EXPECT_EQ(WaitForMultipleObjects({e1.get(), e2.get()}, false, 0), kWaitObject0 + 1);
    EXPECT_EQ(WaitForMultipleObjects({e1.get(), e2.get()}, false, 10), kWaitTimeout);
    ASSERT_TRUE(e2->Set());
    // Not all can be had: nothing is taken.
    EXPECT_EQ(WaitForMultipleObjects({m.get(), e2.get(), e1.get()}, true, 10), kWaitTimeout);
    EXPECT_EQ(e2->Wait(0), WaitResult::Signaled);
    std::thread owner([&] {  // the mutex was given back
        EXPECT_EQ(m->Wait(0), WaitResult::Signaled);
        EXPECT_TRUE(m->Release());
    });
    owner.join();
    ASSERT_TRUE(e1->Set());
    ASSERT_TRUE(e2->Set());
    EXPECT_EQ(WaitForMultipleObjects({m.get(), e1.get(), e2.get()}, true, 1000), kWaitObject0);
    EXPECT_TRUE(m->Release());
    EXPECT_EQ(WaitForMultipleObjects({}, false, 0), kWaitFailed);
}

namespace {

// Waits for several objects with the system's wait for several words or, as on an older
// kernel, without it, for the object's lifetime (inherited by children forked meanwhile).
class SeveralWordsMode {
public:
    explicit SeveralWordsMode(bool allowed) { AllowWaitsForSeveralWords(allowed); }
    ~SeveralWordsMode() { AllowWaitsForSeveralWords(true); }
};

// A wait's result as one byte for the pipe.
char ResultByte(uint32_t r) {
    if (r == kWaitTimeout) return 'T';
    if (r == kWaitFailed) return 'F';
    return static_cast<char>(r >= kWaitAbandoned0 ? 'a' + (r - kWaitAbandoned0) : '0' + r);
}

// Named objects of the multiple-wait tests, opened by the parent and by each child.
struct WaitSet {
    std::unique_ptr<KernelEvent> autoEvent;    // "Global\\MW_Auto"
    std::unique_ptr<KernelSemaphore> counter;  // "Global\\MW_Sem", at most 5
    std::unique_ptr<KernelEvent> manual;       // "Global\\MW_Manual"
    std::unique_ptr<KernelMutex> mutex;        // "Global\\MW_Mutex"
    static WaitSet Create() {
        return {KernelEvent::Create("Global\\MW_Auto", false, false), KernelSemaphore::Create("Global\\MW_Sem", 0, 5),
                KernelEvent::Create("Global\\MW_Manual", true, false), KernelMutex::Create("Global\\MW_Mutex", false)};
    }
    static WaitSet Open() {
        return {KernelEvent::Open("Global\\MW_Auto"), KernelSemaphore::Open("Global\\MW_Sem"),
                KernelEvent::Open("Global\\MW_Manual"), KernelMutex::Open("Global\\MW_Mutex")};
    }
    bool Valid() const { return autoEvent && counter && manual && mutex; }
    std::vector<Waitable*> All() const { return {autoEvent.get(), counter.get(), manual.get(), mutex.get()}; }
};

// Runs the body with a fresh set, with the wait for several words and without it.
void ForEachWaitMode(const std::function<void(WaitSet&)>& body) {
    for (bool severalWords : {true, false}) {
        SCOPED_TRACE(severalWords ? "one wait for several words" : "without it");
        TestEnvironment env;
        SeveralWordsMode mode(severalWords);
        WaitSet set = WaitSet::Create();
        ASSERT_TRUE(set.Valid());
        body(set);
    }
}

}  // namespace

TEST(KernelObjects, WaitForAnyIsReleasedByAnotherProcess) {
    ForEachWaitMode([](WaitSet& set) {
        ASSERT_EQ(set.mutex->Wait(0), WaitResult::Signaled);  // the parent's until it lets go
        struct Case {
            char expected;
            std::function<void()> signal;  // in the parent, once the child waits
            std::function<bool()> after;   // what the parent finds of the object afterwards
        };
        const Case cases[] = {
            {'0', [&] { set.autoEvent->Set(); }, [&] { return set.autoEvent->Wait(0) == WaitResult::Timeout; }},
            {'1', [&] { set.counter->Release(1); }, [&] { return set.counter->Wait(0) == WaitResult::Timeout; }},
            {'2', [&] { set.manual->Set(); },
             [&] { return set.manual->Wait(0) == WaitResult::Signaled && set.manual->Reset(); }},
            // Taken, given back by the child and the parent's again.
            {'3', [&] { set.mutex->Release(); }, [&] { return set.mutex->Wait(0) == WaitResult::Signaled; }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.expected);
            Pipe pipe;
            Children children;
            children.Start([&] {
                WaitSet mine = WaitSet::Open();
                if (!mine.Valid()) return pipe.Put('E');
                pipe.Put('r');
                const uint32_t r = WaitForMultipleObjects(mine.All(), false, 20000);
                if (r == kWaitObject0 + 3) mine.mutex->Release();
                pipe.Put(ResultByte(r));
            });
            ASSERT_EQ(pipe.Next(5000), 'r');
            EXPECT_EQ(pipe.Next(50), -1) << "nothing to take yet";
            c.signal();
            EXPECT_EQ(pipe.Next(10000), c.expected);
            EXPECT_TRUE(c.after());
        }
        // Time-outs stay time-outs, whatever else goes on.
        Pipe pipe;
        Children children;
        children.Start([&] {
            WaitSet mine = WaitSet::Open();
            if (!mine.Valid()) return pipe.Put('E');
            pipe.Put(ResultByte(WaitForMultipleObjects(mine.All(), false, 100)));
        });
        EXPECT_EQ(pipe.Next(10000), 'T');
        EXPECT_TRUE(set.mutex->Release());
    });
}

TEST(KernelObjects, WaitForAllAcrossProcessesTakesAllOrNone) {
    ForEachWaitMode([](WaitSet& set) {
        ASSERT_TRUE(set.autoEvent->Set());
        ASSERT_TRUE(set.manual->Set());
        auto waitAll = [](int64_t timeoutMs) {
            return [timeoutMs](Pipe& pipe) {
                WaitSet mine = WaitSet::Open();
                if (!mine.Valid()) return pipe.Put('E');
                pipe.Put('r');
                const uint32_t r = WaitForMultipleObjects(mine.All(), true, timeoutMs);
                if (r == kWaitObject0) mine.mutex->Release();
                pipe.Put(ResultByte(r));
            };
        };
        {
            // The semaphore is missing: the wait times out and leaves the others as they were.
            Pipe pipe;
            Children children;
            children.Start([&] { waitAll(100)(pipe); });
            ASSERT_EQ(pipe.Next(5000), 'r');
            EXPECT_EQ(pipe.Next(10000), 'T');
            EXPECT_EQ(set.autoEvent->Wait(0), WaitResult::Signaled) << "given back";
            ASSERT_TRUE(set.autoEvent->Set());
        }
        Pipe pipe;
        Children children;
        children.Start([&] { waitAll(20000)(pipe); });
        ASSERT_EQ(pipe.Next(5000), 'r');
        EXPECT_EQ(pipe.Next(100), -1) << "not all can be had";
        ASSERT_TRUE(set.counter->Release(1));
        EXPECT_EQ(pipe.Next(10000), '0');
        EXPECT_EQ(set.autoEvent->Wait(0), WaitResult::Timeout);
        EXPECT_EQ(set.counter->Wait(0), WaitResult::Timeout);
        EXPECT_EQ(set.manual->Wait(0), WaitResult::Signaled);
        EXPECT_EQ(set.mutex->Wait(0), WaitResult::Signaled) << "the child gave it back";
        EXPECT_TRUE(set.mutex->Release());
    });
}

// A released mutex wakes one of its sleepers. When that is a wait for several objects, the next
// sleeper still gets the mutex, whether the wait takes another object instead (the event is set
// too) or takes the mutex and gives it back.
TEST(KernelObjects, MutexReleaseReachesItsWaiterPastAWaitForSeveral) {
    TestEnvironment env;
    auto mutex = KernelMutex::Create("Global\\MW_Handed", true);
    auto event = KernelEvent::Create("Global\\MW_HandedEvent", false, false);
    ASSERT_TRUE(mutex && event);
    for (int round = 0; round < 10; ++round) {
        const bool setEvent = round % 2 == 0;
        SCOPED_TRACE(round);
        Pipe several, single;
        Children children;
        children.Start([&] {  // asleep first, so the release wakes it
            auto m = KernelMutex::Open("Global\\MW_Handed");
            auto e = KernelEvent::Open("Global\\MW_HandedEvent");
            if (!m || !e) return several.Put('E');
            several.Put('r');
            const uint32_t r = WaitForMultipleObjects({e.get(), m.get()}, false, 20000);
            if (r == kWaitObject0 + 1) m->Release();
            several.Put(ResultByte(r));
        });
        ASSERT_EQ(several.Next(5000), 'r');
        EXPECT_EQ(several.Next(50), -1);
        children.Start([&] {
            auto m = KernelMutex::Open("Global\\MW_Handed");
            if (!m) return single.Put('E');
            single.Put('r');
            const WaitResult r = m->Wait(20000);
            single.Put(r == WaitResult::Signaled ? 'S' : 'T');
            if (r == WaitResult::Signaled) m->Release();
        });
        ASSERT_EQ(single.Next(5000), 'r');
        EXPECT_EQ(single.Next(50), -1);
        ASSERT_TRUE(mutex->Release());
        if (setEvent) {
            ASSERT_TRUE(event->Set());
        }
        const int first = several.Next(10000);
        if (setEvent) {
            EXPECT_TRUE(first == '0' || first == '1') << first;
        } else {
            EXPECT_EQ(first, '1');
        }
        EXPECT_EQ(single.Next(10000), 'S');
        if (setEvent && first != '0') {
            EXPECT_EQ(event->Wait(0), WaitResult::Signaled);
        }
        ASSERT_EQ(mutex->Wait(5000), WaitResult::Signaled);
    }
    EXPECT_TRUE(mutex->Release());
}

TEST(KernelObjects, ConcurrentWaitsForSeveralTakeEveryReleaseOnce) {
    TestEnvironment env;
    constexpr int kReleases = 2000;
    auto first = KernelSemaphore::Create("Global\\MW_First", 0, 1000000);
    auto second = KernelSemaphore::Create("Global\\MW_Second", 0, 1000000);
    auto stop = KernelEvent::Create("Global\\MW_Stop", true, false);
    ASSERT_TRUE(first && second && stop);
    std::atomic<int> takenFirst{0}, takenSecond{0}, failures{0}, stopped{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {  // any of the two, or the stop
        threads.emplace_back([&] {
            for (;;) {
                const uint32_t r = WaitForMultipleObjects({first.get(), second.get(), stop.get()}, false, 60000);
                if (r == kWaitObject0 + 2) stopped.fetch_add(1);
                if (r == kWaitObject0) takenFirst.fetch_add(1);
                else if (r == kWaitObject0 + 1) takenSecond.fetch_add(1);
                else if (r != kWaitObject0 + 2) failures.fetch_add(1);
                if (r != kWaitObject0 && r != kWaitObject0 + 1) return;
            }
        });
    }
    for (int i = 0; i < 2; ++i) {  // both at once
        threads.emplace_back([&] {
            while (stop->Wait(0) == WaitResult::Timeout) {
                const uint32_t r = WaitForMultipleObjects({first.get(), second.get()}, true, 10);
                if (r == kWaitObject0) {
                    takenFirst.fetch_add(1);
                    takenSecond.fetch_add(1);
                } else if (r != kWaitTimeout) {
                    failures.fetch_add(1);
                }
            }
        });
    }
    for (KernelSemaphore* s : {first.get(), second.get()}) {
        threads.emplace_back([s] {
            for (int n = 0; n < kReleases; ++n) {
                s->Release(1);
                if (n % 64 == 0) std::this_thread::yield();
            }
        });
    }
    auto allTaken = [&] { return takenFirst.load() == kReleases && takenSecond.load() == kReleases; };
    EXPECT_TRUE(qz_platform_testing::WaitUntil(allTaken, 30000));
    stop->Set();
    // Each is woken by the stop, well before its wait would end.
    EXPECT_TRUE(qz_platform_testing::WaitUntil([&] { return stopped.load() == 3; }, 20000));
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(takenFirst.load(), kReleases);
    EXPECT_EQ(takenSecond.load(), kReleases);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(first->Wait(0), WaitResult::Timeout);
    EXPECT_EQ(second->Wait(0), WaitResult::Timeout);
}

TEST(KernelObjects, WaiterKilledAsleepTakesNoWakeUpAway) {
    TestEnvironment env;
    struct Case {
        const char* what;
        std::function<Waitable*()> open;  // in the child
        std::function<void()> signal;     // once, in the parent
    };
    auto event = KernelEvent::Create("Global\\QZ_KILL_EVENT", false, false);
    auto semaphore = KernelSemaphore::Create("Global\\QZ_KILL_SEM", 0, 5);
    ASSERT_TRUE(event && semaphore);
    const Case cases[] = {
        {"auto-reset event", [] { return KernelEvent::Open("Global\\QZ_KILL_EVENT").release(); },
         [&] { event->Set(); }},
        {"semaphore", [] { return KernelSemaphore::Open("Global\\QZ_KILL_SEM").release(); },
         [&] { semaphore->Release(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pipe woken;
        Children children;
        for (int i = 0; i < 2; ++i) {
            children.Start([&] {
                Waitable* w = c.open();
                if (w != nullptr && w->Wait(kWaitInfinite) == WaitResult::Signaled) woken.Put('w');
            });
        }
        EXPECT_EQ(woken.Count(1, 50), 0);  // both asleep
        ::kill(children[0], SIGKILL);
        ::waitpid(children[0], nullptr, 0);
        c.signal();
        EXPECT_EQ(woken.Count(1, 5000), 1);  // the survivor has it
    }
}

TEST(KernelObjects, ManualResetEventSetAndResetReleasesItsSleepers) {
    TestEnvironment env;
    auto event = KernelEvent::Create("Global\\QZ_PULSE", true, false);
    ASSERT_TRUE(event);
    Pipe woken;
    Children children;
    children.Start([&] {
        auto e = KernelEvent::Open("Global\\QZ_PULSE");
        if (e && e->Wait(kWaitInfinite) == WaitResult::Signaled) woken.Put('w');
    });
    EXPECT_EQ(woken.Count(1, 50), 0);
    ASSERT_TRUE(event->Set());
    ASSERT_TRUE(event->Reset());
    EXPECT_EQ(woken.Count(1, 5000), 1);
    EXPECT_EQ(event->Wait(0), WaitResult::Timeout);
}

// Two sets of an auto-reset event before a wait release that wait only, but both count; sets
// from another process count as well, and neither waits nor resets change the count.
TEST(KernelObjects, AnEventCountsEverySetItsWaitsMerge) {
    TestEnvironment env;
    auto event = KernelEvent::Create("Global\\QZ_COUNTED", false, false);
    ASSERT_TRUE(event);
    const uint32_t base = event->SetCount();
    ASSERT_TRUE(event->Set());
    ASSERT_TRUE(event->Set());
    EXPECT_EQ(event->Wait(0), WaitResult::Signaled);
    EXPECT_EQ(event->Wait(0), WaitResult::Timeout);
    EXPECT_EQ(event->SetCount() - base, 2u);
    Pipe done;
    Children children;
    children.Start([&] {
        auto e = KernelEvent::Open("Global\\QZ_COUNTED");
        if (e && e->Set() && e->Set() && e->Set()) done.Put('s');
    });
    ASSERT_EQ(done.Count(1, 5000), 1);
    ASSERT_TRUE(event->Reset());
    EXPECT_EQ(event->SetCount() - base, 5u);
    EXPECT_EQ(event->Wait(0), WaitResult::Timeout);
}

TEST(KernelObjects, WaitsTimeOut) {
    TestEnvironment env;
    auto event = KernelEvent::Create("", false, false);
    auto semaphore = KernelSemaphore::Create("", 0, 1);
    ASSERT_TRUE(event && semaphore);
    for (Waitable* w : std::vector<Waitable*>{event.get(), semaphore.get()}) {
        EXPECT_EQ(w->Wait(0), WaitResult::Timeout);
        EXPECT_EQ(w->Wait(20), WaitResult::Timeout);
    }
    std::thread setter([&] {
        event->Set();
        semaphore->Release(1);
    });
    EXPECT_EQ(event->Wait(5000), WaitResult::Signaled);
    EXPECT_EQ(semaphore->Wait(5000), WaitResult::Signaled);
    setter.join();
}

namespace {

// The mode bits of a named object as the system shows it.
unsigned ObjectModeOf(const std::string& windowsName) {
    struct stat st;
    if (::stat(("/dev/shm" + PosixObjectName(windowsName)).c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

bool ObjectExists(const std::string& windowsName) { return ObjectModeOf(windowsName) != 0; }

}  // namespace

TEST(KernelObjects, EveryKindIsMadeWithTheObjectModeWhateverTheUmask) {
    TestEnvironment env;
    for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        qz_platform_testing::ScopedUmask umask(mask);
        auto m = KernelMutex::Create("Global\\ModeMutex", false);
        auto e = KernelEvent::Create("Global\\ModeEvent", true, false);
        auto s = KernelSemaphore::Create("Global\\ModeSemaphore", 0, 1);
        auto f = FileMapping::Create("Global\\ModeMapping", 100);
        ASSERT_TRUE(m && e && s && f);
        for (const char* name : {"Global\\ModeMutex", "Global\\ModeEvent", "Global\\ModeSemaphore", "Global\\ModeMapping"})
            EXPECT_EQ(ObjectModeOf(name), 0660u) << name << " umask " << std::oct << mask;
    }
}

// Objects of the program that are never destroyed (process-wide singletons) go when it ends
// normally, unless another process still holds them; a forked child's exit gives up nothing
// of what it inherited.
TEST(KernelObjects, ANormalEndGivesUpTheHandlesStillHeld) {
    TestEnvironment env;
    auto shared = KernelEvent::Create("Global\\HeldByBoth", true, false);
    ASSERT_TRUE(shared);
    auto inherited = KernelEvent::Create("Global\\Inherited", true, false);
    ASSERT_TRUE(inherited);
    pid_t child = ::fork();
    if (child == 0) {
        // Never destroyed, as a singleton's objects.
        static auto* forLife = new std::vector<std::unique_ptr<Waitable>>();
        forLife->push_back(KernelEvent::Create("Global\\OwnForLife", true, false));
        forLife->push_back(KernelEvent::Create("Global\\HeldByBoth", true, false));
        forLife->push_back(KernelMutex::Create("Global\\OwnMutex", true));
        bool ok = true;
        for (const auto& object : *forLife) ok = ok && object != nullptr;
        std::exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(ObjectExists("Global\\OwnForLife"));
    EXPECT_FALSE(ObjectExists("Global\\OwnMutex"));
    EXPECT_TRUE(ObjectExists("Global\\HeldByBoth"));
    EXPECT_TRUE(ObjectExists("Global\\Inherited"));
    // The counts are right: the last handle here removes them.
    shared.reset();
    inherited.reset();
    EXPECT_FALSE(ObjectExists("Global\\HeldByBoth"));
    EXPECT_FALSE(ObjectExists("Global\\Inherited"));

    // Released before a quick end: the handles stay usable, the objects go.
    auto event = KernelEvent::Create("Global\\QuickEnd", true, false);
    ASSERT_TRUE(event);
    ReleaseProcessObjects();
    EXPECT_FALSE(ObjectExists("Global\\QuickEnd"));
    EXPECT_TRUE(event->Set());
    EXPECT_EQ(event->Wait(0), WaitResult::Signaled);
    event.reset();
}

TEST(KernelObjects, AFamilyIsRemovedWhoeverHoldsIt) {
    TestEnvironment env;
    auto pool = FileMapping::Create("Global\\Fam", 4096);
    auto bank = FileMapping::Create("Global\\Fam.1", 4096);
    auto ready = KernelEvent::Create("Global\\Fam_Ready", true, false);
    auto other = KernelEvent::Create("Global\\Family", true, false);
    auto unrelated = KernelEvent::Create("Global\\Fa", true, false);
    ASSERT_TRUE(pool && bank && ready && other && unrelated);
    static_cast<uint8_t*>(pool->Data())[0] = 7;
    EXPECT_EQ(RemoveNamedObjects("Global\\Fam"), 3u);
    for (const char* gone : {"Global\\Fam", "Global\\Fam.1", "Global\\Fam_Ready"}) EXPECT_FALSE(ObjectExists(gone)) << gone;
    EXPECT_TRUE(ObjectExists("Global\\Family"));
    EXPECT_TRUE(ObjectExists("Global\\Fa"));
    // The holders go on with what they hold; a new object of the name is another one.
    EXPECT_EQ(static_cast<uint8_t*>(pool->Data())[0], 7);
    EXPECT_TRUE(ready->Set());
    bool existed = true;
    auto fresh = FileMapping::Create("Global\\Fam", 4096, &existed);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(existed);
    pool.reset();
    EXPECT_TRUE(ObjectExists("Global\\Fam"));
    EXPECT_EQ(static_cast<uint8_t*>(fresh->Data())[0], 0);
    EXPECT_EQ(RemoveNamedObjects("Global\\Nothing"), 0u);
}

// A killed process gives up nothing, so the objects list their holders: one that finds every
// holder ended takes the object back as the system would have at their end.
TEST(KernelObjects, ObjectsOfKilledHoldersAreTakenBackByTheNextProcess) {
    TestEnvironment env;
    auto survivor = KernelEvent::Create("Global\\SharedWithSurvivor", true, false);
    ASSERT_TRUE(survivor);
    pid_t child = ::fork();
    if (child == 0) {
        auto running = KernelMutex::Create("Global\\Mutex_Palvoren_Is_Running", true);
        auto event = KernelEvent::Create("Global\\KilledEvent", true, true);
        auto mapping = FileMapping::Create("Global\\KilledMapping", 8192);
        auto semaphore = KernelSemaphore::Create("Global\\KilledSemaphore", 1, 5);
        auto shared = KernelEvent::Create("Global\\SharedWithSurvivor", true, false);
        const bool ok = running && event && mapping && semaphore && shared;
        if (mapping) static_cast<uint8_t*>(mapping->Data())[0] = 9;
        ::_exit(ok ? 0 : 1);  // as a kill: nothing given up
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const char* left : {"Global\\Mutex_Palvoren_Is_Running", "Global\\KilledEvent", "Global\\KilledMapping"})
        EXPECT_TRUE(ObjectExists(left)) << left;

    // Created again: a fresh object, not the one the killed process held.
    bool existed = true;
    auto running = KernelMutex::Create("Global\\Mutex_Palvoren_Is_Running", true, &existed);
    ASSERT_TRUE(running);
    EXPECT_FALSE(existed);
    EXPECT_EQ(running->Wait(0), WaitResult::Signaled);
    EXPECT_TRUE(running->Release());
    auto mapping = FileMapping::Create("Global\\KilledMapping", 8192, &existed);
    ASSERT_TRUE(mapping);
    EXPECT_FALSE(existed);
    EXPECT_EQ(static_cast<uint8_t*>(mapping->Data())[0], 0);
    // Opened: there is no such object any more.
    EXPECT_EQ(KernelEvent::Open("Global\\KilledEvent"), nullptr);
    EXPECT_EQ(GetLastError(), kErrorFileNotFound);
    EXPECT_FALSE(ObjectExists("Global\\KilledEvent"));
    // What nobody opens again goes in a sweep; what a live process holds stays, counted right.
    EXPECT_TRUE(ObjectExists("Global\\KilledSemaphore"));
    EXPECT_EQ(RemoveEndedObjects(), 1u);
    EXPECT_FALSE(ObjectExists("Global\\KilledSemaphore"));
    EXPECT_TRUE(ObjectExists("Global\\SharedWithSurvivor"));
    survivor.reset();
    EXPECT_FALSE(ObjectExists("Global\\SharedWithSurvivor"));
    running.reset();
    mapping.reset();
    EXPECT_FALSE(ObjectExists("Global\\Mutex_Palvoren_Is_Running"));
    EXPECT_FALSE(ObjectExists("Global\\KilledMapping"));
}

// Holders past the table are counted without a listing, and keep the object.
TEST(KernelObjects, ManyHoldersBeyondTheTableAreStillCounted) {
    TestEnvironment env;
    auto first = KernelEvent::Create("Global\\Crowded", true, false);
    ASSERT_TRUE(first);
    Pipe done;
    Children children;
    for (int i = 0; i < 250; ++i)
        children.Start([&] {
            auto mine = KernelEvent::Open("Global\\Crowded");
            done.Put(mine ? 'y' : 'n');
            ::pause();
        });
    ASSERT_EQ(done.Count(250, 10000), 250);
    first.reset();
    // The table holds 240 processes; the handles of the rest keep the object, unlisted.
    EXPECT_TRUE(ObjectExists("Global\\Crowded"));
    EXPECT_EQ(RemoveEndedObjects(), 0u);
    EXPECT_TRUE(ObjectExists("Global\\Crowded"));
}
