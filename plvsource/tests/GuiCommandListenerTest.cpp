// The GUI-command listener in this process, on a session through the stand-in daemon.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/BlindCarrier.h"
#include "core/CoreRegistration.h"
#include "core/Header.h"
#include "core/LoginReq.h"
#include "core/TransactionCodes.h"
#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/client/QZMInit.h"
#include "messaging/testing/DaemonProcess.h"
#include "plvsource/GuiCommandListener.h"
#include "plvsource/ListenThread.h"
#include "plvsource/status/RequestSlotTable.h"

using namespace qz_stream_ns;

namespace {

// What the GUI hears on "_LOCAL.DODOD.Palvoren2GUI": the transaction code and payload class of
// each envelope, the codes and words of each bare header.
class GuiRecorder : public NonSelfDeletingDOVmCallback {
public:
    void HandleData(DOVmSession&, const DOVmSubject&, DOVmSender*, Streamable* object, const DOVmListenerHandle&) override {
        std::lock_guard<std::mutex> guard(lock);
        if (auto* r = dynamic_cast<qz_core_ns::Request*>(object)) {
            heard.push_back({r->header.trnCode(), r->Payload() != nullptr ? r->Payload()->GetVerClsId().GetClassCode() : 0});
        } else if (auto* h = dynamic_cast<qz_core_ns::Header*>(object)) {
            headers.push_back({h->trnCode(), h->exchange(), h->requestId()});
        }
    }
    std::mutex lock;
    std::vector<std::pair<int32_t, uint16_t>> heard;
    std::vector<std::vector<int32_t>> headers;
};

// Sends the GUI's commands from the event loop when its timer fires.
class CommandSender : public NonSelfDeletingDOVmCallback {
public:
    explicit CommandSender(std::function<void(DOVmSender&)> send) : m_send(std::move(send)) {}
    void HandleTimer(DOVmSession& session, DOVmTimerHandle&) override {
        DOVmSender sender = session.CreateSender("_LOCAL.DODOD.GUI2Palvoren", 0);
        m_send(sender);
        sent = true;
    }
    std::atomic<bool> sent{false};

private:
    std::function<void(DOVmSender&)> m_send;
};

class LSPalvGUITest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
        m_daemon = std::make_unique<qzmd_testing::Daemon>(m_env, qzmd_testing::FreePort());
        ASSERT_TRUE(m_daemon->Up());
        qz_core_ns::RegisterCoreRecordClasses();
        QZMInitSettings settings;
        settings.usRequestPort = m_daemon->Port();
        ASSERT_TRUE(m_facade.Init(&settings));
    }
    void TearDown() override { m_facade.Release(); }

    // The listener on the global session hears the commands; the loop ends a while after they
    // went out.
    bool Run(std::function<void(DOVmSender&)> send) {
        CommandSender commands(std::move(send));
        DOVmSession& session = GlobalSession();
        session = DOVmSession("guitest", "7500", "", 0);
        std::unique_ptr<LSPalvGUI> listener = std::make_unique<LSPalvGUI>("_LOCAL.DODOD.GUI2Palvoren", session);
        session.CreateListener("_LOCAL.DODOD.Palvoren2GUI", &gui);
        session.CreateTimer(&commands, 0, false);
        std::thread stopper([&session, &commands] {
            for (int i = 0; i < 100 && !commands.sent; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            session.Stop();
        });
        session.ProcessEvents();
        stopper.join();
        gui.Close();
        commands.Close();
        listener.reset();
        session = DOVmSession();
        return commands.sent;
    }

    qz_platform_testing::TestEnvironment m_env;
    std::unique_ptr<qzmd_testing::Daemon> m_daemon;
    detail::DOVmFiniHelper m_facade;
    GuiRecorder gui;
};

}  // namespace

TEST_F(LSPalvGUITest, AnyGuiMessageFirstHandsAPendingClientLoginToTheGuiOnce) {
    PendingClientLogin = std::make_unique<qz_core_ns::LoginReq>();
    EXPECT_TRUE(Run([](DOVmSender& sender) {
        for (int i = 0; i < 2; ++i) {
            qz_core_ns::Header header;
            header.trnCode() = 4711;  // a code the listener does not handle
            sender.Send(header);
        }
    }));
    EXPECT_FALSE(PendingClientLogin);
    ASSERT_EQ(gui.heard.size(), 1u);
    EXPECT_EQ(gui.heard[0].first, qz_core_ns::QZ_SETUP_REQUEST);
    EXPECT_EQ(gui.heard[0].second, 21);  // LoginReq
}

TEST_F(LSPalvGUITest, ALocalLogonWithEveryRequestSlotTakenIsAnsweredAtOnce) {
    palvoren_status::RequestSlotTable& slots = palvoren_status::GetRequestSlotTable();
    while (slots.AddRequest(qz_core_ns::Request(), "taken") != 0) {
    }
    EXPECT_TRUE(Run([](DOVmSender& sender) {
        qz_core_ns::LoginReq login;
        std::strcpy(login.Fields().traderId, "alice");
        qz_core_ns::Request request(&login);
        request.header.trnCode() = qz_core_ns::QZ_NT_LOGIN_REQUEST;
        sender.Send(request);
    }));
    // No logon thread ran: the answer is 0/0 and the slots are as they were.
    ASSERT_EQ(gui.headers.size(), 1u);
    EXPECT_EQ(gui.headers[0], (std::vector<int32_t>{qz_core_ns::QZ_NT_LOGIN_REPLY, 0, 0}));
    EXPECT_EQ(slots.AddRequest(qz_core_ns::Request(), "x"), 0);
}
