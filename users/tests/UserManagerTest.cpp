#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "users/UserManager.h"
#include "users/UserRecords.h"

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

namespace {

DHParam LoginServer(const char* domain, uint32_t address, int32_t exchange = 79) {
    DHParam p;
    p.BlockData().iExchange = exchange;
    p.BlockData().iIPAddr = address;
    p.BlockData().iPubKeyLen = 2;
    p.BlockData().szPubKey[0] = 0xAB;
    p.BlockData().szPubKey[1] = 0x01;
    p.domainName = domain;
    return p;
}

StatusPKT Gone(uint32_t address) {
    StatusPKT packet;
    packet.BlockData().srvAddr = address;
    return packet;
}

}  // namespace

TEST(UserManagerDHParams, OneEntryPerDomainInTheOrderOfArrival) {
    CUserManager m;
    m.StoreDHParams(LoginServer("", 1));  // an empty domain is ignored
    EXPECT_EQ(m.LoginServerCount(), 0);
    m.StoreDHParams(LoginServer("A", 1));
    m.StoreDHParams(LoginServer("B", 2));
    m.StoreDHParams(LoginServer("A", 3));  // the same domain replaces its entry in place
    EXPECT_EQ(m.LoginServerCount(), 2);
    EXPECT_EQ(m.FindDHDomain("A"), 0);
    EXPECT_EQ(m.FindDHDomain("B"), 1);
    EXPECT_EQ(m.FindDHDomain("a"), -1);
    EXPECT_EQ(m.FindDHDomain("AB"), -1);
    EXPECT_FALSE(m.HasDHParams(79, 1));
    EXPECT_TRUE(m.HasDHParams(79, 3));
    EXPECT_FALSE(m.HasDHParams(5, 3));
    DHParam out;
    ASSERT_TRUE(m.GetDHParams(out));
    EXPECT_EQ(out.domainName, "A");
    EXPECT_EQ(out.BlockData().iIPAddr, 3u);
    EXPECT_EQ(out.BlockData().szPubKey[0], 0xAB);
}

TEST(UserManagerDHParams, ReleaseRemovesTheFirstEntryOfTheAddressAndTheRoundRobinWraps) {
    CUserManager m;
    for (const char* domain : {"A", "B", "C"}) m.StoreDHParams(LoginServer(domain, domain[0] == 'B' ? 9 : 7));
    DHParam out;
    std::vector<std::string> order;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(m.GetDHParams(out));
        order.push_back(out.domainName);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "C", "A"}));
    m.ReleaseLoginServer(Gone(7));  // A and C share the address: only A goes
    EXPECT_EQ(m.LoginServerCount(), 2);
    EXPECT_EQ(m.FindDHDomain("C"), 1);
    m.ReleaseLoginServer(Gone(12345));  // unknown: nothing
    EXPECT_EQ(m.LoginServerCount(), 2);
    // The shared position goes on (1: C), then is past the end and starts over.
    ASSERT_TRUE(m.GetDHParams(out));
    EXPECT_EQ(out.domainName, "C");
    ASSERT_TRUE(m.GetDHParams(out));
    EXPECT_EQ(out.domainName, "B");
    m.ReleaseLoginServer(Gone(9));
    m.ReleaseLoginServer(Gone(7));
    EXPECT_FALSE(m.GetDHParams(out));
}

TEST(UserManagerUsers, TheClientVariantCachesEveryUserItIsHanded) {
    std::unique_ptr<CUserManager> m(CreateUserManager(2));
    CCoreUser bob;
    bob.m_sName = "bob";
    bob.m_sVersions = "first";
    m->HandleUserData(bob);
    bob.m_sVersions = "second";
    m->HandleUserData(bob);
    CCoreUser cached;
    ASSERT_TRUE(m->FindUser("bob", cached));
    EXPECT_EQ(cached.m_sVersions, "second");
    EXPECT_FALSE(m->FindUser("alice", cached));
    // The plain manager keeps nothing of it.
    std::unique_ptr<CUserManager> plain(CreateUserManager(0));
    plain->HandleUserData(bob);
    EXPECT_FALSE(plain->FindUser("bob", cached));
}
