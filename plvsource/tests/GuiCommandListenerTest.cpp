// The GUI-command listener in this process, on a session through the stand-in daemon.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/BlindCarrier.h"
#include "core/CoreRegistration.h"
#include "core/Header.h"
#include "core/TransactionCodes.h"
#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/client/QZMInit.h"
#include "messaging/testing/DaemonProcess.h"
#include "plvsource/GuiCommandListener.h"
#include "plvsource/ListenThread.h"

using namespace qz_stream_ns;

namespace {

// What the GUI hears on "_LOCAL.DODOD.Palvoren2GUI": the transaction code and payload class of
// each envelope.
class GuiRecorder : public NonSelfDeletingDOVmCallback {
public:
    void HandleData(DOVmSession&, const DOVmSubject&, DOVmSender*, Streamable* object, const DOVmListenerHandle&) override {
        if (auto* r = dynamic_cast<qz_core_ns::Request*>(object)) {
            std::lock_guard<std::mutex> guard(lock);
            heard.push_back({r->header.trnCode(), r->Payload() != nullptr ? r->Payload()->GetVerClsId().GetClassCode() : 0});
        }
    }
    std::mutex lock;
    std::vector<std::pair<int32_t, uint16_t>> heard;
};

// Sends the GUI's commands from the event loop when its timer fires.
class CommandSender : public NonSelfDeletingDOVmCallback {
public:
    void HandleTimer(DOVmSession& session, DOVmTimerHandle&) override {
        DOVmSender sender = session.CreateSender("_LOCAL.DODOD.GUI2Palvoren", 0);
        for (int i = 0; i < 2; ++i) {
            qz_core_ns::Header header;
            header.trnCode() = 4711;  // a code the listener does not handle
            sender.Send(header);
        }
        sent = true;
    }
    std::atomic<bool> sent{false};
};

}  // namespace

TEST(LSPalvGUI, AnyGuiMessageFirstHandsAPendingClientLoginToTheGuiOnce) {
    qz_platform_testing::TestEnvironment env;
    ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
    qzmd_testing::Daemon daemon(env, qzmd_testing::FreePort());
    ASSERT_TRUE(daemon.Up());
    qz_core_ns::RegisterCoreRecordClasses();
    detail::DOVmFiniHelper facade;
    QZMInitSettings settings;
    settings.usRequestPort = daemon.Port();
    ASSERT_TRUE(facade.Init(&settings));
    GuiRecorder gui;
    CommandSender commands;
    {
        DOVmSession& session = GlobalSession();
        session = DOVmSession("guitest", "7500", "", 0);
        std::unique_ptr<LSPalvGUI> listener = std::make_unique<LSPalvGUI>("_LOCAL.DODOD.GUI2Palvoren", session);
        session.CreateListener("_LOCAL.DODOD.Palvoren2GUI", &gui);
        PendingClientLogin = std::make_unique<qz_core_ns::LoginReq>();
        session.CreateTimer(&commands, 0, false);
        // Bounded: the loop ends a while after the commands went out.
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
    }
    EXPECT_TRUE(commands.sent);
    EXPECT_FALSE(PendingClientLogin);
    ASSERT_EQ(gui.heard.size(), 1u);
    EXPECT_EQ(gui.heard[0].first, qz_core_ns::QZ_SETUP_REQUEST);
    EXPECT_EQ(gui.heard[0].second, 21);  // LoginReq
    facade.Release();
}
