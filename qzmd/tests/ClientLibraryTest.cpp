// The messaging client library's daemon link against the real daemon.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "messaging/client/DaemonMonitor.h"
#include "messaging/client/LocalPublisher.h"
#include "messaging/client/LocalPublisherManager.h"
#include "messaging/client/QZMClientConfigInfo.h"
#include "messaging/client/SubscriptionManagerProxy.h"
#include "messaging/ipc/PoolManager.h"
#include "messaging/testing/ClientScript.h"
#include "messaging/testing/DataMessages.h"
#include "messaging/testing/DaemonProcess.h"

namespace {

using namespace qzmd_testing;

// The real daemon and the monitor of this process linked to it.
class ClientLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_port = FreePort();
        ASSERT_NE(m_port, 0);
        m_daemon = std::make_unique<Daemon>(m_env, m_port);
        ASSERT_TRUE(m_daemon->Up());
        m_monitor = qzm::api::detail::cDaemonMonitor::Instance();
        m_monitor->SetSleepFunction([](uint32_t) {});
        ASSERT_TRUE(m_monitor->Connect(m_port));
    }

    TestEnvironment m_env;
    uint16_t m_port = 0;
    std::unique_ptr<Daemon> m_daemon;
    qzm::api::detail::cDaemonMonitor* m_monitor = nullptr;
};

TEST_F(ClientLibraryTest, DaemonMonitorLinksAndAttachesToThePool) {
    EXPECT_TRUE(m_monitor->IsConnected());
    EXPECT_EQ(m_monitor->PoolName().rfind("QZMD_", 0), 0u);
    const auto info = qzm::client::cQZMClientConfigInfo::Current();
    EXPECT_EQ(info->iDaemonMajor, 2);
    EXPECT_GT(info->iClientReceiverQueueLimit, 0);
    EXPECT_NE(qzm::ipc::cPoolManager::Instance()->GetPool(), nullptr);
    EXPECT_TRUE(qzm::client::cSubscriptionManagerProxy::Instance()->Init());
    EXPECT_TRUE(m_daemon->LogHas("pid " + std::to_string(::getpid()) + " linked"));
    EXPECT_TRUE(m_monitor->Stop());
    EXPECT_TRUE(m_daemon->LogHas("Client pid " + std::to_string(::getpid()) + " "));
}

// A publisher without a resolver (its resolve request was never made) sends its first message
// with a new resolver in a forward request: the daemon resolves the subject from the message,
// delivers it, and the publisher's later messages find the subject's destinations.
TEST_F(ClientLibraryTest, AFirstMessageWithoutAResolveRequestResolvesItsPublisher) {
    ASSERT_TRUE(qzm::subscription::cLocalPublisherManager::Instance()->Open());
    // The subscriber: a second link of this process, through the records the daemon reads.
    PoolClient subscriber;
    LinkReply reply;
    int fd = -1;
    ASSERT_TRUE(Link(m_port, &fd, &reply));
    ASSERT_TRUE(subscriber.Attach(reply.poolName));
    Subscription s;
    ASSERT_EQ(subscriber.Subscribe(&s, "first.message", 7, true), 2);

    std::shared_ptr<qzm::ipc::cQZMPool> pool = qzm::ipc::cPoolManager::Instance()->GetPool();
    qzm::client::cLocalPublisher publisher(pool, qzm::message::cSubject("first.message", 7));
    auto publish = [&](const char* payload) {
        qzm::message::sIPCMessagePtr m;
        if (!qzm_testing::MakeDataMessage(pool->Pool(), "first.message", 7, payload, &m)) return false;
        return publisher.PublishData(&m) == qzm::client::kPublishOk;
    };
    for (const char* payload : {"one", "two"}) {
        EXPECT_TRUE(publish(payload)) << payload;
        std::string text;
        int64_t callback = 0;
        EXPECT_TRUE(subscriber.Receive(&s, 5000, &text, &callback)) << payload;
        EXPECT_EQ(callback, s.callbackId) << payload;
    }
    EXPECT_FALSE(m_daemon->LogHas("never resolved"));
    // Once nothing it forwarded is outstanding the publisher takes the subject's destinations.
    EXPECT_TRUE(WaitUntil(
        [&] {
            publish("three");
            std::string text;
            subscriber.Receive(&s, 1000, &text);
            return publisher.IsResolved();
        },
        10000));
    ::close(fd);
    EXPECT_TRUE(m_monitor->Stop());
}

}  // namespace
