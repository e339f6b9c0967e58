#pragma once
// The fixture of the file-transfer tests.
#include <gtest/gtest.h>

#include "tables/tests/FtpTestSupport.h"

namespace ftp_test {

// A test with its own daemon and environment; the messaging client of this process starts
// with the engine host.
class FtpTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
        const uint16_t port = qzmd_testing::FreePort();
        ASSERT_NE(port, 0);
        m_daemon = std::make_unique<qzmd_testing::Daemon>(m_env, port, "ftpqzmd");
        ASSERT_TRUE(m_daemon->Up());
    }
    void TearDown() override {
        m_host.reset();
        if (m_daemon) m_daemon->Stop();
    }
    uint16_t Port() const { return m_daemon->Port(); }
    EngineHost& Host(int32_t timeoutMs = 5000) {
        m_host = std::make_unique<EngineHost>(Port(), timeoutMs);
        EXPECT_TRUE(m_host->Up());
        return *m_host;
    }

    TestEnvironment m_env;
    std::unique_ptr<qzmd_testing::Daemon> m_daemon;
    std::unique_ptr<EngineHost> m_host;
};

}  // namespace ftp_test
