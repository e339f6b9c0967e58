#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "coreutils/osabstraction/SysError.h"
#include "coreutils/osabstraction/SysThread.h"
#include "coreutils/osabstraction/SysThreadCondition.h"
#include "coreutils/osabstraction/ThreadObject.h"

using namespace qz_coreutils_ns;

namespace {

std::string SystemThreadName(uint32_t id) {
    std::ifstream in("/proc/self/task/" + std::to_string(id) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

std::string ExceptionText(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(none)";
}

struct NameProbe {
    SysThreadContext* context = nullptr;
    uint32_t idSeenByCreator = 0;
    uint32_t ownId = 0;
    std::string fullName;
    std::string systemName;
};

int ProbeRoutine(void* p) {
    auto* probe = static_cast<NameProbe*>(p);
    probe->idSeenByCreator = probe->context->threadId;
    probe->ownId = SysGetCurrentThreadId();
    probe->fullName = SysThreadGetName(probe->ownId);
    probe->systemName = SystemThreadName(probe->ownId);
    return 42;
}

int WaitOnCondition(void* p) {
    SysConditionWait(*static_cast<SYSThreadCondition*>(p), kSysInfinite);
    return 7;
}

int JoinSelf(void* p) {
    auto* context = static_cast<SysThreadContext*>(p);
    uint32_t code = 0;
    return SysThreadJoin(context, &code, -1) == kSysJoinSelf && code == kSysStillActive ? 1 : 0;
}

}  // namespace

TEST(OsThread, InvalidArgumentsThrowTheirTexts) {
    SysThreadContext context;
    EXPECT_EQ(ExceptionText([] { SysThreadCreate(nullptr, ProbeRoutine, nullptr, "x", 0, __FILE__, __LINE__); }),
              "SysThreadCreate: invalid thread context");
    EXPECT_EQ(ExceptionText([&] { SysThreadCreate(&context, nullptr, nullptr, "x", 0, __FILE__, __LINE__); }),
              "SysThreadCreate: invalid start routine");
    EXPECT_EQ(ExceptionText([&] { SysThreadJoin(&context, nullptr, 0); }), "SysThreadJoin: invalid thread context");
    EXPECT_EQ(ExceptionText([] { SysThreadJoin(nullptr, nullptr, 0); }), "SysThreadJoin: invalid thread context");
}

TEST(OsThread, ContextIsFilledBeforeTheRoutineRunsAndNamesAreKeptWhole) {
    struct Case {
        const char* name;
        const char* file;
        int line;
        std::string full;
    };
    const std::string longName = "palvorenMainThread-with-a-long-tail";
    for (const Case& c : {Case{"Logger Thread", "f.cpp", 1, "Logger Thread"},
                          Case{longName.c_str(), "f.cpp", 1, longName},
                          Case{"", "src/x.cpp", 77, "src/x.cpp @ 77"}}) {
        SysThreadContext context;
        NameProbe probe;
        probe.context = &context;
        ASSERT_EQ(SysThreadCreate(&context, ProbeRoutine, &probe, c.name, 0, c.file, c.line), 0);
        uint32_t code = 0;
        EXPECT_EQ(SysThreadJoinAndClose(&context, &code, -5), 0);
        EXPECT_EQ(code, 42u);
        EXPECT_EQ(context.threadId, 0u);
        EXPECT_EQ(context.threadHandle, nullptr);
        EXPECT_EQ(probe.idSeenByCreator, probe.ownId);
        EXPECT_EQ(probe.fullName, c.full);
        EXPECT_EQ(probe.systemName, c.full.substr(0, 15));
        EXPECT_EQ(SysThreadGetName(probe.ownId), "") << "forgotten when the thread ended";
    }
}

TEST(OsThread, NamingTheCallingThreadKeepsTheFullName) {
    std::thread([] {
        SysThreadSetName("palvorenMainThread", SysGetCurrentThreadId());
        EXPECT_EQ(SysThreadGetName(SysGetCurrentThreadId()), "palvorenMainThread");
        EXPECT_EQ(SystemThreadName(SysGetCurrentThreadId()), "palvorenMainThr");
        SysThreadSetName("", SysGetCurrentThreadId());
        EXPECT_EQ(SysThreadGetName(SysGetCurrentThreadId()), "palvorenMainThread");
    }).join();
}

TEST(OsThread, JoinTimesOutWhileTheThreadRunsAndReportsTheExitCode) {
    SYSThreadCondition go;
    SysConditionInit(go, false);
    SysThreadContext context;
    ASSERT_EQ(SysThreadCreate(&context, WaitOnCondition, &go, "waiter", 0, __FILE__, __LINE__), 0);
    uint32_t code = 0;
    EXPECT_TRUE(SysThreadIsAlive(&context));
    EXPECT_EQ(SysThreadJoinAndCloseIfJoined(&context, &code, 0), 1);
    EXPECT_EQ(code, kSysStillActive);
    EXPECT_NE(context.threadHandle, nullptr) << "kept after a time-out";
    SysConditionSignal(go);
    EXPECT_EQ(SysThreadJoinAndCloseIfJoined(&context, &code, -1), 0);
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(context.threadHandle, nullptr);
    EXPECT_FALSE(SysThreadIsAlive(&context));
}

TEST(OsThread, JoiningOneselfReturnsAtOnce) {
    SysThreadContext context;
    ASSERT_EQ(SysThreadCreate(&context, JoinSelf, &context, "self", 0, __FILE__, __LINE__), 0);
    uint32_t code = 0;
    EXPECT_EQ(SysThreadJoin(&context, &code, -1), 0);
    EXPECT_EQ(code, 1u);
}

TEST(OsThread, DetachedThreadCanStillBeWaitedForThroughItsContext) {
    SYSThreadCondition go;
    SysConditionInit(go, true);
    SysThreadContext context;
    ASSERT_EQ(SysThreadCreate(&context, WaitOnCondition, &go, "detached", 1, __FILE__, __LINE__), 0);
    SysConditionSignal(go);
    EXPECT_EQ(SysThreadJoin(&context, nullptr, -1), 0);
}

TEST(OsThread, CurrentThreadHandleIsSignalledWhenTheThreadEnds) {
    SysThreadContext context;
    std::thread t([&] { SysThreadGetCurrent(&context); });
    t.join();
    EXPECT_NE(context.threadId, 0u);
    EXPECT_EQ(SysThreadJoin(&context, nullptr, -1), 0);
    SysThreadContext mine;
    SysThreadGetCurrent(&mine);
    EXPECT_EQ(mine.threadId, SysGetCurrentThreadId());
    EXPECT_TRUE(SysThreadIsAlive(&mine));
}

TEST(OsCondition, AutoResetReleasesOneWaiterPerSignalManualResetAll) {
    for (bool manual : {false, true}) {
        SYSThreadCondition event;
        SysConditionInit(event, manual);
        std::atomic<int> woken{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i) {
            waiters.emplace_back([&] {
                if (SysConditionWait(event, 5000)) ++woken;
            });
        }
        SysSleep(20);
        SysConditionSignal(event);
        if (manual) {
            for (auto& t : waiters) t.join();
            EXPECT_EQ(woken.load(), 3);
            EXPECT_TRUE(SysConditionWait(event, 0)) << "stays set until reset";
            SysConditionReset(event);
            EXPECT_FALSE(SysConditionWait(event, 0));
        } else {
            while (woken.load() < 1) SysSleep(1);
            SysSleep(20);
            EXPECT_EQ(woken.load(), 1);
            for (int expected : {2, 3}) {  // a signal on a set event is lost, so one at a time
                SysConditionSignal(event);
                while (woken.load() < expected) SysSleep(1);
            }
            for (auto& t : waiters) t.join();
            EXPECT_EQ(woken.load(), 3);
            EXPECT_FALSE(SysConditionWait(event, 0)) << "each signal was consumed";
        }
    }
}

TEST(OsCondition, ClosedHandlesAndDestroyResults) {
    SYSThreadCondition event;
    SysEventHandleInit(event);
    EXPECT_FALSE(SysConditionIsValid(event));
    EXPECT_EQ(ExceptionText([&] { SysConditionWait(event, 0); }), "SysConditionWait Error");
    EXPECT_FALSE(SysConditionTimedWait(event, 0));
    EXPECT_FALSE(SysConditionSignal(event));
    EXPECT_EQ(SysConditionDestroy(event), 0);
    SysConditionInit(event, false);
    EXPECT_TRUE(SysConditionIsValid(event));
    EXPECT_EQ(SysConditionDestroy(event), 1);
    EXPECT_FALSE(SysConditionIsValid(event));
}

TEST(OsCondition, DuplicateOutlivesTheOriginal) {
    SYSThreadCondition original, copy;
    SysConditionInit(original, true);
    SysHandleDuplicate(copy, original);
    SysHandleAssignDuplicate(copy, copy);
    ASSERT_TRUE(SysConditionIsValid(copy));
    SysConditionSignal(original);
    SysConditionDestroy(original);
    EXPECT_TRUE(SysConditionWait(copy, 0));
    SysHandleHolder empty;
    SysHandleDuplicate(copy, empty);
    EXPECT_FALSE(SysConditionIsValid(copy));
}

TEST(OsWaitForMultiple, AnyAllAndFailures) {
    SYSThreadCondition events[3];
    for (auto& e : events) SysConditionInit(e, false);
    EXPECT_EQ(SysWaitForMultiple(3, events, 0, 0), kSysWaitTimeout);
    SysConditionSignal(events[2]);
    EXPECT_EQ(SysWaitForMultiple(3, events, 2, 1000), kSysWaitObject0 + 2) << "flag 2 waits for any";
    EXPECT_FALSE(SysConditionWait(events[2], 0)) << "auto-reset event taken by the wait";

    SysConditionSignal(events[0]);
    EXPECT_EQ(SysWaitForMultiple(2, events, 1, 0), kSysWaitTimeout);
    EXPECT_TRUE(SysConditionWait(events[0], 0)) << "a wait for all that fails takes nothing";

    SysConditionSignal(events[0]);
    std::thread late([&] {
        SysSleep(20);
        SysConditionSignal(events[1]);
    });
    EXPECT_EQ(SysWaitForMultiple(2, events, 1, 5000), kSysWaitObject0);
    late.join();
    EXPECT_FALSE(SysConditionWait(events[0], 0));
    EXPECT_FALSE(SysConditionWait(events[1], 0));

    SysThreadContext context;
    SYSThreadCondition go;
    SysConditionInit(go, false);
    ASSERT_EQ(SysThreadCreate(&context, WaitOnCondition, &go, "w", 0, __FILE__, __LINE__), 0);
    SysHandleHolder mixed[2];
    SysHandleDuplicate(mixed[0], events[0]);
    mixed[1].handle = context.threadHandle;
    SysConditionSignal(go);
    EXPECT_EQ(SysWaitForMultiple(2, mixed, 0, 5000), kSysWaitObject0 + 1) << "a thread handle is signalled at its end";

    SysHandleHolder withEmpty[2];
    SysHandleDuplicate(withEmpty[0], events[0]);
    EXPECT_EQ(SysWaitForMultiple(2, withEmpty, 0, 0), kSysWaitFailed);
    EXPECT_EQ(SysWaitForMultiple(0, events, 0, 0), kSysWaitFailed);
    EXPECT_EQ(SysWaitForMultiple(65, events, 0, 0), kSysWaitFailed);
}

namespace {

class CountingThread : public ThreadObject {
public:
    ~CountingThread() override {
        RequestStop();
        Join();
    }
    std::atomic<int> rounds{0};
    std::atomic<bool> destroyItself{false};

protected:
    int Run(void* argument) override {
        while (!IsStopRequested()) {
            ++rounds;
            if (destroyItself.load()) {
                delete this;
                return 5;
            }
            SysSleep(1);
        }
        return *static_cast<int*>(argument);
    }
};

}  // namespace

TEST(OsThreadObject, StartStopAndRestart) {
    CountingThread worker;
    int result = 9;
    EXPECT_TRUE(worker.IsFinished());
    ASSERT_TRUE(worker.Start("Counting", &result, 0, true));
    EXPECT_NE(worker.RunningThreadId(), 0u);
    EXPECT_FALSE(worker.Start("Counting", &result, 0, true)) << "refused while running";
    SysThreadContext context = worker.Context();
    worker.RequestStop();
    worker.Join();
    EXPECT_TRUE(worker.IsFinished());
    uint32_t code = 0;
    SysThreadJoin(&context, &code, -1);
    EXPECT_EQ(code, 9u);
    EXPECT_TRUE(worker.Start("Counting", &result, 0, true)) << "can start again once finished";
}

TEST(OsThreadObject, BodyThatDestroysItsOwnObjectDoesNotWait) {
    auto* worker = new CountingThread();
    int unused = 0;
    ASSERT_TRUE(worker->Start("SelfDestroy", &unused, 0, true));
    SysThreadContext context = worker->Context();
    worker->destroyItself.store(true);
    uint32_t code = 0;
    EXPECT_EQ(SysThreadJoin(&context, &code, 5000), 0);
    EXPECT_EQ(code, 5u);
}

namespace {
struct Owner {
    std::atomic<int> calls{0};
    int Loop() {
        ++calls;
        return 3;
    }
};
}  // namespace

TEST(OsThreadObject, ContainableThreadObjectsInAnArray) {
    Owner owner;
    auto* threads = new ContainableThreadObject<Owner>[3];
    for (int i = 0; i < 3; ++i) {
        threads[i].SetOwner(&owner, &Owner::Loop);
        ASSERT_TRUE(threads[i].Start("Containable", nullptr, 0, false));
    }
    delete[] threads;
    EXPECT_EQ(owner.calls.load(), 3);
}

TEST(OsError, ErrorTexts) {
    EXPECT_EQ(FormatErrorText(ENOENT), "No such file or directory");
    EXPECT_EQ(FormatErrorText(99999), "");
    errno = EACCES;
    EXPECT_EQ(FormatLastError(), "Permission denied");
    EXPECT_EQ(errno, EACCES);
}
