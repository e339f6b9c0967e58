#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "LogCapture.h"
#include "client_ClientPoolSupport.h"
#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/client/ResetCookie.h"
#include "messaging/ipc/PoolManager.h"
#include "platform/testing/TestEnvironment.h"

using qz_stream_ns::detail::DOVmFiniHelper;

namespace {

TEST(ClientFacade, AcquireFailsUntilTheFacadeIsInUseAndTheLastReleaseEndsIt) {
    DOVmFiniHelper early;
    EXPECT_FALSE(early.Acquire());
    EXPECT_EQ(DOVmFiniHelper::UseCount(), 0);
    {
        DOVmFiniHelper core;
        ASSERT_TRUE(core.Init(nullptr));  // counted, the client is not started
        DOVmFiniHelper a, b;
        EXPECT_TRUE(a.Acquire());
        EXPECT_TRUE(b.Acquire());
        EXPECT_EQ(DOVmFiniHelper::UseCount(), 3);
        core.Release();
        EXPECT_TRUE(DOVmFiniHelper::IsApiActive());
        a.Release();
        a.Release();  // holds nothing any more
        EXPECT_EQ(DOVmFiniHelper::UseCount(), 1);
    }
    EXPECT_FALSE(DOVmFiniHelper::IsApiActive());
    EXPECT_FALSE(early.Holds());
}

class Cookie : public ClientPoolTest {
protected:
    Cookie() : ClientPoolTest("K") {}
    LogCapture m_log;
};

TEST_F(Cookie, ReportsALeakWhileAnotherHolderKeepsThePool) {
    auto cookie = std::make_shared<qzm::client::cResetCookie>(qzm::ipc::cPoolManager::Instance()->GetPool());
    cookie.reset();  // the pool manager still holds it
    const auto lines = m_log.Take();
    ASSERT_EQ(LogCapture::Count(lines, 10118517), 1u);
    EXPECT_EQ(LogCapture::Count(lines, 10118518), 0u);
}

TEST_F(Cookie, SkipVariableSilencesTheCheck) {
    ::setenv("QZM_SKIP_SMQ_LEAK_TRACE", "true", 1);
    m_log.Take();
    auto cookie = std::make_shared<qzm::client::cResetCookie>(qzm::ipc::cPoolManager::Instance()->GetPool());
    qzm::ipc::cPoolManager::Instance()->Disconnect();
    cookie.reset();
    EXPECT_TRUE(m_log.Take().empty());
    ::unsetenv("QZM_SKIP_SMQ_LEAK_TRACE");
}

TEST_F(Cookie, TheLastHolderReleasesThePool) {
    auto cookie = std::make_shared<qzm::client::cResetCookie>(qzm::ipc::cPoolManager::Instance()->GetPool());
    qzm::ipc::cPoolManager::Instance()->Disconnect();
    cookie.reset();
    const auto lines = m_log.Take();
    ASSERT_EQ(LogCapture::Count(lines, 10118518), 1u);
    EXPECT_EQ(lines.back().text, "SMQ Pool " + m_name + " successfully released");
}

}  // namespace
