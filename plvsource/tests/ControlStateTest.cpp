// The listener-thread state and its two waits, and the stop routine before the listener runs.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "coreutils/osabstraction/NamedMutex.h"
#include "platform/testing/TestEnvironment.h"
#include "plvsource/ControlState.h"
#include "plvsource/MFCEvents.h"
#include "plvsource/PalvorenRun.h"

TEST(ListenThreadState, EveryWaiterOfAnEventPassesAfterOneSignal) {
    SetListenThreadState(kListenThreadStarting);
    std::vector<std::future<int32_t>> ends;
    for (int i = 0; i < 3; ++i) ends.push_back(std::async(std::launch::async, [] { return WaitListenThreadEnd(); }));
    auto running = std::async(std::launch::async, [] { return WaitListenThreadRunning(); });
    SetListenThreadState(kListenThreadRunning);
    EXPECT_EQ(running.get(), kListenThreadRunning);
    EXPECT_EQ(GetListenThreadState(), kListenThreadRunning);
    SetListenThreadState(kListenThreadTerminated);
    for (auto& e : ends) EXPECT_EQ(e.get(), kListenThreadTerminated);
}

TEST(ListenThreadState, AThreadThatEndsBeforeRunningReleasesTheRunningWait) {
    SetListenThreadState(kListenThreadStarting);
    auto running = std::async(std::launch::async, [] { return WaitListenThreadRunning(); });
    SetListenThreadState(kListenThreadTerminated);
    EXPECT_EQ(running.get(), kListenThreadTerminated);
}

TEST(PalvorenStop, BeforeTheListenerStartsItOnlySignalsTheGuiAndSetsTheStopFlag) {
    for (int32_t state : {kListenThreadCreated, kListenThreadTerminated}) {
        SCOPED_TRACE(state);
        qz_platform_testing::TestEnvironment env;
        MFCEvents events;
        BindMFCEvents(&events);
        qz_coreutils_ns::SysHandleHolder term;
        ASSERT_TRUE(qz_coreutils_ns::SysNamedEventCreate(term, false, "Global\\QZPALVOREN_PALV_TERM_EVENT"));
        // A running GUI: a stop that waited for its mutex would not return.
        qz_coreutils_ns::NamedMutex gui;
        ASSERT_TRUE(gui.Create("Global\\Mutex_PalvorenMFC_Is_Running"));
        ASSERT_EQ(gui.Wait(1000), qz_coreutils_ns::kSysWaitObject0);
        SetListenThreadState(state);
        StopRequested.store(0);
        auto stop = std::async(std::launch::async, [] { return PalvorenStop(1); });
        ASSERT_EQ(stop.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_TRUE(stop.get());
        EXPECT_EQ(StopRequested.load(), 1);
        EXPECT_TRUE(qz_coreutils_ns::SysConditionWait(term, 0));
        gui.Release();
        BindMFCEvents(nullptr);
    }
}
