#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/LastError.h"
#include "platform/ServiceControl.h"
#include "platform/testing/TestEnvironment.h"

using namespace qz_platform;
using namespace qz_platform_testing;

namespace {

const std::string kBin = QZ_TEST_BINARY_DIR "/platform/";


bool QueryState(ServiceManagerClient& client, const std::string& name, uint32_t state) {
    ServiceProcessStatus s;
    return client.Query(name, &s) && s.status.currentState == state;
}

}  // namespace

TEST(ServiceManager, DispatcherWithoutManagerFailsAsFromAConsole) {
    TestEnvironment env;
    ::unsetenv("QZ_SCM_SOCKET");
    EXPECT_FALSE(StartServiceCtrlDispatcher({{"svc", [](int, char**) {}}}));
    EXPECT_EQ(GetLastError(), kErrorFailedServiceControllerConnect);
    EXPECT_EQ(RegisterServiceCtrlHandler("svc", [](uint32_t) {}), 0u);
    EXPECT_FALSE(SetServiceStatus(1, ServiceStatus{}));

    ::setenv("QZ_SCM_SOCKET", env.SocketPath().c_str(), 1);  // nobody listens there
    EXPECT_FALSE(StartServiceCtrlDispatcher({{"svc", [](int, char**) {}}}));
    EXPECT_EQ(GetLastError(), kErrorFailedServiceControllerConnect);
    ServiceManagerClient client;
    ServiceProcessStatus s;
    EXPECT_FALSE(client.Query("svc", &s));
    EXPECT_EQ(GetLastError(), kErrorRpcServerUnavailable);
}

TEST(ServiceManager, StartsControlsRecordsAndStopsAService) {
    TestEnvironment env;
    const std::string log = env.Dir() + "/svc.log";
    auto manager = StartServiceManager(env, kBin + "qzscm", {"# test services", "svc " + kBin + "scmtestservice " + log,
                                                             "idle " + kBin + "scmtestservice " + log + ".idle"});
    ASSERT_TRUE(manager);
    struct stat st;
    ASSERT_EQ(::stat(env.SocketPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0007, 0u);

    ServiceManagerClient client;
    EXPECT_FALSE(client.Start("nothing"));
    EXPECT_EQ(GetLastError(), kErrorServiceDoesNotExist);
    EXPECT_FALSE(client.Control("svc", kServiceControlStop));
    EXPECT_EQ(GetLastError(), kErrorServiceNotActive);

    ASSERT_TRUE(client.Start("svc", {"a b", "c"}));
    EXPECT_FALSE(client.Start("svc"));
    EXPECT_EQ(GetLastError(), kErrorServiceAlreadyRunning);
    ASSERT_TRUE(WaitUntil([&] { return QueryState(client, "svc", kServiceRunning); }, 5000));
    ServiceProcessStatus q;
    ASSERT_TRUE(client.Query("svc", &q));
    EXPECT_NE(q.processId, 0u);

    std::vector<ServiceProcessStatus> all, active;
    ASSERT_TRUE(client.Enumerate(kServiceStateAll, &all));
    ASSERT_TRUE(client.Enumerate(kServiceActive, &active));
    EXPECT_EQ(all.size(), 2u);
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].serviceName, "svc");
    EXPECT_EQ(active[0].processId, q.processId);

    ServiceStatus status;
    ASSERT_TRUE(client.Control("svc", 200, &status));  // answered once the handler has run
    EXPECT_EQ(status.checkPoint, 200u);
    ASSERT_TRUE(client.Control("svc", kServiceControlInterrogate, &status));
    EXPECT_EQ(status.checkPoint, 4u);
    ASSERT_TRUE(client.Control("svc", kServiceControlStop, &status));
    ASSERT_TRUE(WaitUntil([&] { return QueryState(client, "svc", kServiceStopped) && (client.Query("svc", &q), q.processId == 0); }, 5000));

    std::vector<ServiceStatus> history;
    ASSERT_TRUE(client.History("svc", &history));
    ASSERT_EQ(history.size(), 5u);
    const uint32_t states[] = {kServiceRunning, kServiceRunning, kServiceRunning, kServiceStopPending, kServiceStopped};
    for (size_t i = 0; i < history.size(); ++i) EXPECT_EQ(history[i].currentState, states[i]) << i;
    EXPECT_EQ(history[0].controlsAccepted, kServiceAcceptStop | kServiceAcceptShutdown);
    EXPECT_EQ(history[1].checkPoint, 200u);

    EXPECT_EQ(Slurp(log), "arg svc\narg a b\narg c\ncontrol 200\ncontrol 4\ncontrol 1\ndispatcher returned\n");

    // A process the manager did not start cannot take a service's place.
    ChildProcess stranger({kBin + "scmtestservice", log + ".stranger"});
    int wstatus = 0;
    ASSERT_TRUE(stranger.Wait(5000, &wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 3);
    EXPECT_EQ(Slurp(log + ".stranger"), "dispatcher failed 1063\n");
}

TEST(ServiceManager, ShutsDownItsServicesWhenTerminated) {
    TestEnvironment env;
    const std::string log = env.Dir() + "/svc.log";
    auto manager = StartServiceManager(env, kBin + "qzscm", {"svc " + kBin + "scmtestservice " + log});
    ASSERT_TRUE(manager);
    ServiceManagerClient client;
    ASSERT_TRUE(client.Start("svc"));
    ASSERT_TRUE(WaitUntil([&] { return QueryState(client, "svc", kServiceRunning); }, 5000));
    manager->Signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(manager->Wait(5000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(Slurp(log).find("control 5\n"), std::string::npos);
}

TEST(ServiceManager, ProcessEndingWithoutReportIsAborted) {
    TestEnvironment env;
    auto manager = StartServiceManager(env, kBin + "qzscm", {"bad /bin/true"}, {"--start-timeout-ms", "2000"});
    ASSERT_TRUE(manager);
    ServiceManagerClient client;
    EXPECT_FALSE(client.Start("bad"));  // never connected its dispatcher
    EXPECT_EQ(GetLastError(), kErrorServiceRequestTimeout);
    ServiceProcessStatus q;
    ASSERT_TRUE(client.Query("bad", &q));
    EXPECT_EQ(q.status.currentState, kServiceStopped);
    EXPECT_EQ(q.status.win32ExitCode, kErrorProcessAborted);
}

// Start types: read from the configuration (demand when not given), queried and changed
// through the manager; an auto service starts with the manager, a disabled one never.
TEST(ServiceManager, StartTypesAreQueriedChangedAndObeyed) {
    TestEnvironment env;
    const std::string log = env.Dir() + "/svc.log";
    // The test service answers to "svc" and "other" only.
    auto manager = StartServiceManager(env, kBin + "qzscm",
                                       {"svc start=auto display=BootService " + kBin + "scmtestservice " + log,
                                        "other " + kBin + "scmtestservice " + log + ".other",
                                        "off start=disabled /bin/true"});
    ASSERT_TRUE(manager);
    ServiceManagerClient client;
    struct Expected {
        const char* name;
        uint32_t startType;
        const char* displayName;
    } expected[] = {{"svc", kServiceAutoStart, "BootService"},
                    {"other", kServiceDemandStart, "other"},
                    {"off", kServiceDisabled, "off"}};
    for (const auto& e : expected) {
        ServiceConfig config;
        ASSERT_TRUE(client.QueryConfig(e.name, &config)) << e.name;
        EXPECT_EQ(config.startType, e.startType) << e.name;
        EXPECT_EQ(config.displayName, e.displayName);
    }
    ServiceConfig config;
    EXPECT_FALSE(client.QueryConfig("nothing", &config));
    EXPECT_EQ(GetLastError(), kErrorServiceDoesNotExist);

    EXPECT_TRUE(WaitUntil([&] { return QueryState(client, "svc", kServiceRunning); }, 5000));
    EXPECT_TRUE(QueryState(client, "other", kServiceStopped));
    EXPECT_FALSE(client.Start("off"));
    EXPECT_EQ(GetLastError(), kErrorServiceDisabled);
    EXPECT_FALSE(client.ChangeStartType("off", 5));
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);

    ASSERT_TRUE(client.ChangeStartType("other", kServiceDisabled));
    ASSERT_TRUE(client.QueryConfig("other", &config));
    EXPECT_EQ(config.startType, kServiceDisabled);
    EXPECT_FALSE(client.Start("other"));
    EXPECT_EQ(GetLastError(), kErrorServiceDisabled);
    ASSERT_TRUE(client.ChangeStartType("other", kServiceDemandStart));
    EXPECT_TRUE(client.Start("other"));
}

TEST(ServiceManager, ABadStartTypeInTheConfigurationIsRefused) {
    TestEnvironment env;
    const std::string config = env.Dir() + "/bad.conf";
    std::ofstream(config) << "svc start=sometimes /bin/true\n";
    ChildProcess manager({kBin + "qzscm", "--config", config}, env.Dir() + "/out");
    int status = 0;
    ASSERT_TRUE(manager.Wait(5000, &status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(Slurp(env.Dir() + "/out").find("service svc: unknown start type sometimes"), std::string::npos);
}
