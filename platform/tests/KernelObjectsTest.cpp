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
