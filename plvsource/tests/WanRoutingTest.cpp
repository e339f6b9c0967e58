// Which messaging services the service manager knows, as the run routine checks them.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "coreutils/osabstraction/ProcessChecks.h"
#include "coreutils/osabstraction/SysThreadCondition.h"
#include "messaging/testing/DaemonProcess.h"
#include "platform/ServiceControl.h"
#include "platform/testing/TestEnvironment.h"
#include "plvsource/MFCEvents.h"
#include "plvsource/WanRouting.h"
#include "plvsource/tests/WanSwitchStep.h"

using namespace qz_platform_testing;

TEST(DaemonServices, TheRouterCountsAsEnabledWhenItsServiceIsInstalledAndNotDisabled) {
    struct Case {
        std::vector<std::string> services;
        int routerEnabled;
    } cases[] = {
        {{"qzmd /bin/true"}, 0},
        {{"qzmd /bin/true", "qzmrd /bin/true"}, 1},
        {{"qzmrd /bin/true"}, 1},
        {{"qzmd /bin/true", "qzmrd start=disabled /bin/true"}, 0},
        {{"qzmd start=disabled /bin/true", "qzmrd start=demand /bin/true"}, 1},
        {{"other /bin/true"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.services.back());
        TestEnvironment env;
        auto manager = StartServiceManager(env, QZ_TEST_BINARY_DIR "/platform/qzscm", c.services);
        ASSERT_TRUE(manager);
        CheckDaemonServices();
        EXPECT_EQ(IsRouterServiceEnabled(), c.routerEnabled);
    }
}

TEST(DaemonServices, WithoutAServiceManagerTheRouterIsNotEnabled) {
    TestEnvironment env;  // its socket has no manager
    CheckDaemonServices();
    EXPECT_EQ(IsRouterServiceEnabled(), 0);
    EXPECT_FALSE(IsWanRouterRunning());
}

TEST(DaemonServices, TheRouterRunsWhenAProcessNamedQzmrdRunsInThisObjectNamespace) {
    TestEnvironment env;
    const std::string router = env.Dir() + "/qzmrd";
    std::filesystem::copy_file("/bin/sleep", router);
    std::filesystem::permissions(router, std::filesystem::perms::owner_all);
    const std::string own = env.Namespace();
    ::setenv("QZ_OBJECT_NAMESPACE", (own + "elsewhere").c_str(), 1);
    auto elsewhere = std::make_unique<ChildProcess>(std::vector<std::string>{router, "30"});
    ::setenv("QZ_OBJECT_NAMESPACE", own.c_str(), 1);
    ASSERT_TRUE(elsewhere->Started());  // posix_spawn returns once the program runs
    EXPECT_FALSE(IsWanRouterRunning());
    ChildProcess here({router, "30"});
    ASSERT_TRUE(here.Started());
    EXPECT_TRUE(WaitUntil([] { return IsWanRouterRunning(); }, 3000));
}

namespace {

const std::string kBin = QZ_TEST_BINARY_DIR;

uint32_t StartTypeOf(const std::string& name) {
    qz_platform::ServiceConfig config;
    return qz_platform::ServiceManagerClient().QueryConfig(name, &config) ? config.startType : 0;
}

}  // namespace

TEST(RouterServices, TheSwitchGivesEachServiceItsStartType) {
    TestEnvironment env;
    auto manager = StartServiceManager(env, kBin + "/platform/qzscm",
                                       {"qzmd start=demand /bin/true", "qzmrd start=disabled /bin/true"});
    ASSERT_TRUE(manager);
    qz_platform::ServiceManagerClient client;
    EXPECT_TRUE(SetServiceStartType(client, "qzmrd", false));  // already disabled
    EXPECT_FALSE(SetServiceStartType(client, "nothing", true));
    ASSERT_TRUE(SwitchRouterServices(true));
    EXPECT_EQ(StartTypeOf("qzmrd"), qz_platform::kServiceAutoStart);
    EXPECT_EQ(StartTypeOf("qzmd"), qz_platform::kServiceDisabled);
    ASSERT_TRUE(SwitchRouterServices(false));
    EXPECT_EQ(StartTypeOf("qzmrd"), qz_platform::kServiceDisabled);
    EXPECT_EQ(StartTypeOf("qzmd"), qz_platform::kServiceAutoStart);
}

TEST(RouterServices, WithoutOneOfTheServicesOrTheManagerTheSwitchFails) {
    TestEnvironment env;
    EXPECT_FALSE(SwitchRouterServices(true));  // nobody answers on the socket
    auto manager = StartServiceManager(env, kBin + "/platform/qzscm", {"qzmrd start=disabled /bin/true"});
    ASSERT_TRUE(manager);
    EXPECT_FALSE(SwitchRouterServices(true));
    EXPECT_EQ(StartTypeOf("qzmrd"), qz_platform::kServiceAutoStart);  // the one there was switched
}

namespace {

// The GUI's view of the six events, drained at every step of a switch: the message ids in the
// order they came.
class EventLog {
public:
    EventLog() {
        BindMFCEvents(&m_events);
        for (int i = 0; i < MFCEvents::kCount; ++i) qz_coreutils_ns::SysNamedEventCreate(m_gui[i], false, MFCEvents::kNames[i]);
    }
    ~EventLog() { BindMFCEvents(nullptr); }
    void Drain() {
        for (int i = 0; i < MFCEvents::kCount; ++i)
            if (qz_coreutils_ns::SysConditionTimedWait(m_gui[i], 0)) m_ids.push_back(1064u + static_cast<uint32_t>(i));
    }
    // The step of a switch: 100 ms instead of 1 s (400 ms under ThreadSanitizer, where the
    // daemon takes longer than ten short steps to stop), then what came.
    std::function<void()> Step() {
        return [this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(plvsource_testing::kSwitchStepMs));
            Drain();
        };
    }
    // "1064x10 1065x10 1067": runs of the same id.
    std::string Runs() {
        Drain();
        std::string text;
        for (size_t i = 0; i < m_ids.size();) {
            size_t j = i;
            while (j < m_ids.size() && m_ids[j] == m_ids[i]) ++j;
            if (!text.empty()) text += " ";
            text += std::to_string(m_ids[i]) + (j - i > 1 ? "x" + std::to_string(j - i) : "");
            i = j;
        }
        m_ids.clear();
        return text;
    }

private:
    MFCEvents m_events;
    qz_coreutils_ns::SysHandleHolder m_gui[MFCEvents::kCount];
    std::vector<uint32_t> m_ids;
};

// A site's two messaging programs as services of the manager, both on one port.
class RouterSite {
public:
    explicit RouterSite(const std::string& routerProgram = kBin + "/qzmd/qzmrd") {
        const std::string common = " --port=" + std::to_string(m_port) + " --buffers=256 --grace-ms=300";
        m_manager = StartServiceManager(
            m_env, kBin + "/platform/qzscm",
            {"qzmd " + kBin + "/qzmd/qzmd --service --log=" + m_env.Dir() + "/qzmd.log" + common,
             "qzmrd start=disabled " + routerProgram + " -s --log=" + m_env.Dir() + "/qzmrd.log" + common});
    }
    bool Up() const { return m_manager != nullptr; }
    const TestEnvironment& Env() const { return m_env; }
    uint16_t Port() const { return m_port; }
    qz_platform::ServiceProcessStatus Query(const std::string& name) {
        qz_platform::ServiceProcessStatus status;
        qz_platform::ServiceManagerClient().Query(name, &status);
        return status;
    }
    bool Running(const std::string& name) {
        return WaitUntil([&] { return Query(name).status.currentState == qz_platform::kServiceRunning; }, 5000);
    }

private:
    TestEnvironment m_env;
    uint16_t m_port = qzmd_testing::FreePort();
    std::unique_ptr<ChildProcess> m_manager;

};

}  // namespace

// The switch to the router: the daemon's service is stopped through the manager (ten 1064),
// the router's started (ten 1065), the start types switched, 1067. A second call finds the
// router running and does nothing; the stop switches back and stops the router.
TEST(WanRouter, TheSwitchStopsTheDaemonThroughTheManagerAndStartsTheRouterService) {
    RouterSite site;
    ASSERT_TRUE(site.Up());
    EventLog events;
    ASSERT_TRUE(qz_platform::ServiceManagerClient().Start("qzmd"));
    ASSERT_TRUE(site.Running("qzmd"));

    EXPECT_EQ(StartWanRouter(events.Step()), 1);
    EXPECT_EQ(events.Runs(), "1064x10 1065x10 1067");
    EXPECT_TRUE(IsWanRouterRunning());
    EXPECT_EQ(site.Query("qzmrd").status.currentState, qz_platform::kServiceRunning);
    const qz_platform::ServiceProcessStatus daemon = site.Query("qzmd");
    EXPECT_EQ(daemon.status.currentState, qz_platform::kServiceStopped);
    EXPECT_EQ(daemon.status.win32ExitCode, 0u);  // it reported its stop: not killed
    EXPECT_EQ(StartTypeOf("qzmrd"), qz_platform::kServiceAutoStart);
    EXPECT_EQ(StartTypeOf("qzmd"), qz_platform::kServiceDisabled);

    EXPECT_EQ(StartWanRouter(events.Step()), 0);
    EXPECT_EQ(events.Runs(), "");
    EXPECT_TRUE(IsWanRouterRunning());

    StopWanRouter(20);
    EXPECT_TRUE(WaitUntil([] { return !IsWanRouterRunning(); }, 5000));
    EXPECT_EQ(site.Query("qzmrd").status.currentState, qz_platform::kServiceStopped);
    EXPECT_EQ(StartTypeOf("qzmrd"), qz_platform::kServiceDisabled);
    EXPECT_EQ(StartTypeOf("qzmd"), qz_platform::kServiceAutoStart);
    EXPECT_EQ(events.Runs(), "");
}

// A router that does not start: after its ten 1065 the services are switched back and 1066 is
// signalled. A daemon that the manager does not run is ended by the id found in this namespace;
// a daemon of another namespace keeps running.
TEST(WanRouter, ARouterThatDoesNotStartSwitchesBackAndOtherNamespacesAreLeftAlone) {
    RouterSite site(kBin + "/no/such/qzmrd");
    ASSERT_TRUE(site.Up());
    EventLog events;
    const std::string own = site.Env().Namespace();
    ::setenv("QZ_OBJECT_NAMESPACE", (own + "other").c_str(), 1);
    ChildProcess elsewhere({kBin + "/qzmd/qzmd", "--port=" + std::to_string(qzmd_testing::FreePort()),
                            "--log=" + site.Env().Dir() + "/elsewhere.log", "--buffers=256"});
    ::setenv("QZ_OBJECT_NAMESPACE", own.c_str(), 1);
    ChildProcess byHand({kBin + "/qzmd/qzmd", "--port=" + std::to_string(site.Port()),
                         "--log=" + site.Env().Dir() + "/byhand.log", "--buffers=256"});
    // Serving its port, it has its stop signals in hand (a daemon still starting up would end
    // by the signal itself).
    ASSERT_TRUE(WaitUntil([&] {
        const int fd = qzmd_testing::ConnectPort(site.Port());
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    }, 10000));
    ASSERT_NE(qz_coreutils_ns::FindProcessIdByName("qzmd"), -1);

    EXPECT_EQ(StartWanRouter(events.Step()), 1);
    EXPECT_EQ(events.Runs(), "1064x10 1065x10 1066");
    int status = 0;
    ASSERT_TRUE(byHand.Wait(5000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;  // SIGTERM: its orderly stop
    EXPECT_FALSE(IsWanRouterRunning());
    EXPECT_EQ(StartTypeOf("qzmrd"), qz_platform::kServiceDisabled);
    EXPECT_EQ(StartTypeOf("qzmd"), qz_platform::kServiceAutoStart);
    EXPECT_FALSE(elsewhere.Wait(0, &status));  // still running
}
