// The messaging client library's daemon link against the real daemon.
#include <gtest/gtest.h>

#include "messaging/client/DaemonMonitor.h"
#include "messaging/client/QZMClientConfigInfo.h"
#include "messaging/client/SubscriptionManagerProxy.h"
#include "messaging/ipc/PoolManager.h"
#include "messaging/testing/DaemonProcess.h"

namespace {

using namespace qzmd_testing;

TEST(ClientLibraryTest, DaemonMonitorLinksAndAttachesToThePool) {
    TestEnvironment env;
    const uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    Daemon daemon(env, port);
    ASSERT_TRUE(daemon.Up());
    qzm::api::detail::cDaemonMonitor* monitor = qzm::api::detail::cDaemonMonitor::Instance();
    monitor->SetSleepFunction([](uint32_t) {});
    ASSERT_TRUE(monitor->Connect(port));
    EXPECT_TRUE(monitor->IsConnected());
    EXPECT_EQ(monitor->PoolName().rfind("QZMD_", 0), 0u);
    const auto info = qzm::client::cQZMClientConfigInfo::Current();
    EXPECT_EQ(info->iDaemonMajor, 2);
    EXPECT_GT(info->iClientReceiverQueueLimit, 0);
    EXPECT_NE(qzm::ipc::cPoolManager::Instance()->GetPool(), nullptr);
    EXPECT_TRUE(qzm::client::cSubscriptionManagerProxy::Instance()->Init());
    EXPECT_TRUE(daemon.LogHas("pid " + std::to_string(::getpid()) + " linked"));
    EXPECT_TRUE(monitor->Stop());
    EXPECT_TRUE(daemon.LogHas("Client pid " + std::to_string(::getpid()) + " "));
}

}  // namespace
