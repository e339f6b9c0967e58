#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "users/UserManager.h"

using namespace qz_core_ns;

namespace {

class CountingManager : public CUserManager {
public:
    void Start(qz_stream_ns::DOVmSession*, int32_t, int32_t, qz_stream_ns::DOVmSession*) override { ++starts; }
    int starts = 0;
};

}  // namespace

// Each test runs in a process of its own, so each meets the process-wide manager fresh.
TEST(UserManager, AFirstCallWithoutAnInstanceMakesThePlainManagerAndKeepsIt) {
    CUserManager* plain = GetUserManager();
    ASSERT_NE(plain, nullptr);
    auto* late = new CountingManager();
    EXPECT_EQ(GetUserManager(late), plain);  // the instance handed in later is not used
    delete late;
    plain->Start(nullptr, 0, 0, nullptr);
    plain->Stop();
    EXPECT_EQ(GetUserManager(), plain);
}

TEST(UserManager, TheFirstInstanceHandedInBecomesTheManagerForEveryThread) {
    auto* mine = new CountingManager();
    std::vector<CUserManager*> seen(8, nullptr);
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            seen[i] = GetUserManager(i == 0 ? mine : nullptr);
        });
    go = true;
    for (auto& t : threads) t.join();
    // Whoever came first decided; every thread got that one manager.
    for (CUserManager* m : seen) EXPECT_EQ(m, seen[0]);
    if (seen[0] != mine) delete mine;
    GetUserManager()->Start(nullptr, 0, 0, nullptr);
    if (seen[0] == mine) {
        EXPECT_EQ(mine->starts, 1);
    }
}

TEST(UserManager, CreateGivesANewManagerOwnedByTheCaller) {
    for (int type : {0, 1, 2, 7}) {
        CUserManager* m = CreateUserManager(type);
        ASSERT_NE(m, nullptr);
        EXPECT_NE(m, GetUserManager());
        delete m;
    }
}
