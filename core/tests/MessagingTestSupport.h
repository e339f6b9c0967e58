#pragma once
// The messaging client of a test against the stand-in daemon, started as a child process with
// its own port, and listeners whose handlers run on the session's event loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/api/DOVmSession.h"
#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/client/QZMInit.h"
#include "messaging/testing/DaemonProcess.h"

namespace core_test {

using qz_stream_ns::DOVmSession;
using qz_stream_ns::DOVmSubject;

// A listener that hands each message to its handler and counts it; a one-shot timer on it
// runs its tick function on the event loop.
class TestListener : public qz_stream_ns::NonSelfDeletingDOVmCallback {
public:
    using Handler = std::function<void(DOVmSession&, const DOVmSubject&, qz_stream_ns::DOVmSender*,
                                       qz_stream_ns::Streamable*)>;
    void HandleData(DOVmSession& session, const DOVmSubject& subject, qz_stream_ns::DOVmSender* reply,
                    qz_stream_ns::Streamable* object, const qz_stream_ns::DOVmListenerHandle&) override {
        if (handler) handler(session, subject, reply, object);
        ++count;
        if (stopWhen && stopWhen()) session.Stop();
    }
    void HandleTimer(DOVmSession& session, qz_stream_ns::DOVmTimerHandle&) override {
        if (tick) tick(session);
    }

    Handler handler;
    std::function<void(DOVmSession&)> tick;
    std::function<bool()> stopWhen;
    std::atomic<int> count{0};
};

// A daemon of the test's own and the messaging client linked to it. The client starts once per
// process, as in the program: every test runs in a process of its own (ctest does so).
class MessagingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
        ::unsetenv("QZM_SMQ_REQUEST_PORT");
        const uint16_t port = qzmd_testing::FreePort();
        ASSERT_NE(port, 0);
        m_daemon = std::make_unique<qzmd_testing::Daemon>(m_env, port, "coreqzmd");
        ASSERT_TRUE(m_daemon->Up());
        QZMInitSettings settings;
        settings.usRequestPort = port;
        ASSERT_TRUE(m_core.Init(&settings));
    }
    void TearDown() override {
        m_core.Release();
        if (m_daemon) m_daemon->Stop();
    }

    // Runs the event loop until done() holds after a message of the listener, or for at most
    // 5 s.
    static void RunUntil(DOVmSession& session, TestListener& listener, const std::function<bool()>& done) {
        listener.stopWhen = done;
        std::atomic<bool> ended{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 250 && !ended.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!ended.load()) session.Stop();
        });
        session.ProcessEvents();
        ended = true;
        watchdog.join();
    }

    qz_platform_testing::TestEnvironment m_env;
    std::unique_ptr<qzmd_testing::Daemon> m_daemon;
    qz_stream_ns::detail::DOVmFiniHelper m_core;
};

}  // namespace core_test
