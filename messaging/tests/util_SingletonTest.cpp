#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "messaging/client/QZMClientConfigInfo.h"
#include "messaging/sys/QZM_Log_Msg.h"
#include "messaging/util/QZMLogManager.h"
#include "messaging/util/Singleton.h"
#include "messaging/util/TimerManager.h"

using qzm::util::Singleton;
using qzm::util::SingletonRegistry;

namespace {

std::vector<std::string>& Order() {
    static std::vector<std::string> order;
    return order;
}

template <int N>
struct Recorded : Singleton<Recorded<N>, N> {
    ~Recorded() override { Order().push_back("p" + std::to_string(N)); }
};
// A second class at priority 1: registration order decides within a priority.
struct SecondAtOne : Singleton<SecondAtOne, 1> {
    ~SecondAtOne() override { Order().push_back("p1b"); }
};
// A destructor that reaches for another singleton during the shutdown.
struct UsesGateOnExit : Singleton<UsesGateOnExit, 8> {
    ~UsesGateOnExit() override {
        qzm::sys::QZMLogOn();
        Order().push_back("p8");
    }
};

std::atomic<int> g_constructed{0};
struct Counted : Singleton<Counted, 3> {
    Counted() { ++g_constructed; }
};

struct Throwing : Singleton<Throwing, 4> {
    Throwing() {
        if (++attempts == 1) throw std::runtime_error("first attempt fails");
    }
    static inline int attempts = 0;
};

}  // namespace

TEST(SingletonRegistryTest, DestroysByPriorityThenRegistrationOrder) {
    SingletonRegistry::DestroyInstance();
    Order().clear();
    // Created out of order, as first uses come.
    qzm::sys::QZM_Log_Msg::Instance();
    Recorded<14>::Instance();
    Recorded<13>::Instance();
    UsesGateOnExit::Instance();
    Recorded<1>::Instance();
    SecondAtOne::Instance();
    Recorded<0>::Instance();
    qzm::client::cQZMClientConfigHolder::Instance();
    EXPECT_EQ(SingletonRegistry::Instance().Count(), 8u);
    SingletonRegistry::DestroyInstance();
    EXPECT_EQ(Order(), (std::vector<std::string>{"p0", "p1", "p1b", "p8", "p13", "p14"}));
    EXPECT_FALSE(qzm::client::cQZMClientConfigHolder::Exists());
    EXPECT_FALSE(Recorded<0>::Exists());
    // The gate was destroyed last and can be had again.
    EXPECT_TRUE(qzm::sys::QZMLogOn());
    SingletonRegistry::DestroyInstance();
}

TEST(SingletonRegistryTest, LibrarySingletonsTakeTheirPriorities) {
    SingletonRegistry::DestroyInstance();
    // Whatever order they are first used in, the timer manager (8) goes before the
    // configuration (13), the log manager (14) and the log gate (15).
    qzm::util::cQZMLogManager::Instance();
    qzm::client::cQZMClientConfigHolder::Instance();
    qzm::util::cTimerManager::Instance()->Start();
    Recorded<9>::Instance();
    Order().clear();
    SingletonRegistry::DestroyInstance();
    EXPECT_FALSE(qzm::util::cTimerManager::Exists());
    EXPECT_FALSE(qzm::util::cQZMLogManager::Exists());
    EXPECT_EQ(Order(), std::vector<std::string>{"p9"});
}

TEST(SingletonRegistryTest, OneObjectUnderConcurrentFirstUse) {
    g_constructed = 0;
    std::vector<std::thread> threads;
    std::vector<Counted*> seen(8, nullptr);
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[static_cast<size_t>(i)] = Counted::Instance(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(g_constructed.load(), 1);
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(SingletonRegistryTest, FailedCreationCanBeRetried) {
    EXPECT_THROW(Throwing::Instance(), std::runtime_error);
    EXPECT_NE(Throwing::Instance(), nullptr);
    EXPECT_EQ(Throwing::attempts, 2);
}

TEST(SingletonRegistryTest, EmptyDestroyerIsRefused) {
    EXPECT_THROW(SingletonRegistry::Instance().Register(3, "empty", SingletonRegistry::Destroyer()), std::bad_function_call);
}
