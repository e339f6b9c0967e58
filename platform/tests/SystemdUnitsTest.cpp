// The service manager's questions answered from systemd's units when systemd runs the process
// and no stand-in manager does: against a bus daemon of the test's own with a stand-in of
// systemd's manager object on it.
#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/LastError.h"
#include "platform/ServiceControl.h"
#include "platform/SystemdUnits.h"
#include "platform/testing/StandInSystemd.h"
#include "platform/testing/TestEnvironment.h"

using namespace qz_platform;
using qz_platform_testing::ChildProcess;
using qz_platform_testing::Slurp;
using qz_platform_testing::TestEnvironment;
using qz_platform_testing::WaitUntil;
using qz_platform_testing::StandInSystemd;
using qz_platform_testing::Unit;
using qz_platform_testing::Units;

namespace {

// A process that systemd runs: NOTIFY_SOCKET set, no stand-in manager.
class RunBySystemd {
public:
    RunBySystemd() {
        ::setenv("NOTIFY_SOCKET", "/nonexistent/notify", 1);
        ::unsetenv("QZ_SCM_SOCKET");
    }
    ~RunBySystemd() { ::unsetenv("NOTIFY_SOCKET"); }
};

}  // namespace

TEST(SystemdUnits, TheStatesAndStartTypesOfUnitsAreTheServiceManagers) {
    struct StateCase {
        const char* activeState;
        uint32_t state;
    };
    for (const StateCase& c : {StateCase{"active", kServiceRunning}, StateCase{"reloading", kServiceRunning},
                               StateCase{"activating", kServiceStartPending},
                               StateCase{"deactivating", kServiceStopPending}, StateCase{"inactive", kServiceStopped},
                               StateCase{"failed", kServiceStopped}, StateCase{"", kServiceStopped}})
        EXPECT_EQ(systemd_units::StateOfActiveState(c.activeState), c.state) << c.activeState;
    struct TypeCase {
        const char* fileState;
        uint32_t startType;
    };
    for (const TypeCase& c :
         {TypeCase{"enabled", kServiceAutoStart}, TypeCase{"enabled-runtime", kServiceAutoStart},
          TypeCase{"disabled", kServiceDisabled}, TypeCase{"masked", kServiceDisabled},
          TypeCase{"masked-runtime", kServiceDisabled}, TypeCase{"static", kServiceDemandStart},
          TypeCase{"indirect", kServiceDemandStart}, TypeCase{"generated", kServiceDemandStart}})
        EXPECT_EQ(systemd_units::StartTypeOfUnitFileState(c.fileState), c.startType) << c.fileState;
}

TEST(SystemdUnits, UnderSystemdTheManagersQuestionsAreAnsweredFromItsUnits) {
    TestEnvironment env;
    Units() = {{"qzmd", Unit{"loaded", "active", "enabled", "palvoren messaging daemon (qzmd)", 4242}},
               {"qzmrd", Unit{"loaded", "inactive", "disabled", "WAN router", 0}},
               {"qz_updater", Unit{"loaded", "activating", "static", "", 77}}};
    StandInSystemd systemd(env);
    ASSERT_TRUE(systemd.Serving()) << Slurp(env.Dir() + "/bus.out");
    RunBySystemd run;
    ServiceManagerClient manager;

    ServiceProcessStatus status;
    ASSERT_TRUE(manager.Query("qzmd", &status)) << GetLastError();
    EXPECT_EQ(status.serviceName, "qzmd");
    EXPECT_EQ(status.status.currentState, kServiceRunning);
    EXPECT_EQ(status.processId, 4242u);
    ASSERT_TRUE(manager.Query("qz_updater", &status));
    EXPECT_EQ(status.status.currentState, kServiceStartPending);

    ServiceConfig config;
    ASSERT_TRUE(manager.QueryConfig("qzmd", &config));
    EXPECT_EQ(config.startType, kServiceAutoStart);
    EXPECT_EQ(config.displayName, "palvoren messaging daemon (qzmd)");
    ASSERT_TRUE(manager.QueryConfig("qzmrd", &config));
    EXPECT_EQ(config.startType, kServiceDisabled);
    ASSERT_TRUE(manager.QueryConfig("qz_updater", &config));
    EXPECT_EQ(config.displayName, "qz_updater");  // no description: the name

    // A service systemd does not know, and a name that is no service at all.
    for (const char* name : {"nosuch", "bad/name"}) {
        EXPECT_FALSE(manager.QueryConfig(name, &config)) << name;
        EXPECT_EQ(GetLastError(), static_cast<uint32_t>(kErrorServiceDoesNotExist)) << name;
        EXPECT_FALSE(manager.Query(name, &status)) << name;
    }

    std::vector<ServiceProcessStatus> services;
    ASSERT_TRUE(manager.Enumerate(kServiceActive, &services));
    std::vector<std::string> names;
    for (const auto& s : services) names.push_back(s.serviceName);
    EXPECT_EQ(names, (std::vector<std::string>{"qz_updater", "qzmd"}));
    ASSERT_TRUE(manager.Enumerate(kServiceInactive, &services));
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services[0].serviceName, "qzmrd");

    // Starting is systemd's own: the stand-in's requests still go to a stand-in manager.
    EXPECT_FALSE(manager.Start("qzmd"));
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(kErrorRpcServerUnavailable));
}

TEST(SystemdUnits, WithoutSystemdsBusTheQuestionsFailAsWithoutAManager) {
    TestEnvironment env;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + env.Dir() + "/nobus").c_str(), 1);
    RunBySystemd run;
    ServiceManagerClient manager;
    std::vector<ServiceProcessStatus> services;
    EXPECT_FALSE(manager.Enumerate(kServiceActive, &services));
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(kErrorRpcServerUnavailable));
    ServiceConfig config;
    EXPECT_FALSE(manager.QueryConfig("qzmd", &config));
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(kErrorRpcServerUnavailable));
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}
