#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "config/InitHookRegistry.h"
#include "config/QZInit.h"
#include "coreutils/Directories.h"
#include "messaging/QZMException.h"
#include "messaging/client/AdvisoryHandler.h"
#include "messaging/client/DaemonMonitor.h"
#include "messaging/client/QZMInit.h"
#include "messaging/testing/DaemonProcess.h"

namespace {

struct HookCount {
    int startups = 0;
    int shutdowns = 0;
    std::string appName;
};
HookCount g_hooks;

void CountingHook(qz_hook_ns::HookContext&, const qz_core_ns::QZInitHookArg& arg) {
    if (arg.bStartup) {
        ++g_hooks.startups;
        g_hooks.appName = arg.appName;
    } else {
        ++g_hooks.shutdowns;
    }
}

class CoreStart : public ::testing::Test {
protected:
    void SetUp() override {
        const std::filesystem::path logs = m_folder.dir / "logs";
        std::filesystem::create_directories(logs);
        const std::string spec = R"(
      <value-spec dn_spec="AConfig.Core.LogfileDir">
        <description>Log folder</description>
        <scope><global-scope/></scope>
        <value-type><string-type/></value-type>
        <default-value>.</default-value>
      </value-spec>
      <value-spec dn_spec="AConfig.Core.Palv.Environment">
        <description>Environment</description>
        <scope><global-scope/></scope>
        <value-type><string-type/></value-type>
        <default-value>TEST</default-value>
      </value-spec>)";
        config_test::WriteFile(m_folder.Main(),
                               config_test::MainFile(spec, "    <config-value dn=\"AConfig.Core.LogfileDir\"><value>" +
                                                               logs.string() + "</value></config-value>\n"));
        m_folder.UseForModule();
        ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
        qzm::api::detail::cDaemonMonitor::Instance()->SetSleepFunction([](uint32_t) {});
        GetInitHookRegistry()->Register(&CountingHook, 60);
    }

    std::string CoreLogText() {
        qz_log::GetCoreLogger()->WriteOut(true);
        GetAppLogger()->WriteOut(true);
        std::string text;
        for (const auto& e : std::filesystem::directory_iterator(m_folder.dir / "logs")) {
            if (e.path().filename().string().rfind("QZ", 0) == 0) text += config_test::ReadFile(e.path());
        }
        return text;
    }

    config_test::ConfigFolder m_folder;
    qz_platform_testing::TestEnvironment m_env;
};

TEST_F(CoreStart, WithoutADaemonInitFailsAndTheApplicationLogReachesTheCoreLog) {
    ::setenv("QZM_SMQ_REQUEST_PORT", std::to_string(qzmd_testing::FreePort()).c_str(), 1);
    const char* texts[] = {""};
    EXPECT_FALSE(QZ::Init("PALVOREN", texts, 1));
    EXPECT_EQ(QZ::CoreUsers(), 1);
    EXPECT_EQ(QZ::MessagingUsers(), 0);
    EXPECT_EQ(g_hooks.startups, 0);
    GetAppLogger()->LogText("QZ::Context failed in QZ::Init", -1, 0);
    EXPECT_NE(CoreLogText().find("QZ::Context failed in QZ::Init"), std::string::npos)
        << qz_coreutils_ns::GetLogfileDirectory() << " | " << CoreLogText();
    QZ::Shutdown();
    EXPECT_EQ(QZ::CoreUsers(), 0);
}

TEST_F(CoreStart, NestedInitsDoTheWorkOnceAndTheLastShutdownUndoesIt) {
    const uint16_t port = qzmd_testing::FreePort();
    qzmd_testing::Daemon daemon(m_env, port);
    ASSERT_TRUE(daemon.Up());
    ::setenv("QZM_SMQ_REQUEST_PORT", std::to_string(port).c_str(), 1);
    const char* texts[] = {""};
    ASSERT_TRUE(QZ::Init("PALVOREN", texts, 1));
    ASSERT_TRUE(QZ::Init("PALVOREN", texts, 1));
    EXPECT_EQ(QZ::CoreUsers(), 2);
    EXPECT_EQ(QZ::MessagingUsers(), 2);
    EXPECT_EQ(g_hooks.startups, 1);
    EXPECT_EQ(g_hooks.appName, "PALVOREN");
    EXPECT_TRUE(qzm::client::IsQZMInitialized());
    QZ::Shutdown();
    EXPECT_EQ(g_hooks.shutdowns, 0);
    EXPECT_TRUE(qzm::client::IsQZMInitialized());
    QZ::Shutdown();
    EXPECT_EQ(g_hooks.shutdowns, 1);
    EXPECT_FALSE(qzm::client::IsQZMInitialized());
    EXPECT_EQ(QZ::CoreUsers(), 0);
    EXPECT_EQ(QZ::MessagingUsers(), 0);
}

TEST_F(CoreStart, AdvisoriesAndMessagingExceptionsReachTheCoreLog) {
    config_test::Log().Clear();
    CoreMessaging::AdvisoryHandler handler;
    handler.OnDaemonDisconnected();
    handler.OnDaemonConnected();
    LogQZMException(QZMException("listener failed"));
    const std::string text = config_test::Log().Take();
    const size_t down = text.find("WARNING | 10000833 | QZM Advisory: DaemonDisconnected");
    const size_t up = text.find("INFO | 10000834 | QZM Advisory: DaemonConnected");
    ASSERT_NE(down, std::string::npos) << text;
    ASSERT_NE(up, std::string::npos) << text;
    EXPECT_LT(down, up);
    EXPECT_NE(text.find("ERROR | 10000839 | listener failed"), std::string::npos) << text;
}

}  // namespace
