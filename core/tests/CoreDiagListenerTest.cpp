// The diagnostics hook: installed from the environment at the core start-up, it publishes the
// text of the events it acts on as a CoreDiag on "QZ_DIAG_LISTEN".
#include "core/CoreDiagListener.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "config/InitHookRegistry.h"
#include "config/QZInit.h"
#include "core/DiagnosticsMsg.h"
#include "core/tests/MessagingTestSupport.h"
#include "messaging/QZMException.h"

namespace {

using namespace core_test;

// The start-up event of the core library, as its start routine raises it (no core user is
// taken: the test only runs the start-up hooks, among them the core library's own).
size_t MessageHooksAfterStartup() {
    EXPECT_EQ(QZ::CoreUsers(), 0);
    qz_core_ns::QZInitHookArg startup;
    startup.bStartup = true;
    startup.appName = "CORETEST";
    GetInitHookRegistry()->RunInMode(1, startup);
    return GetMessageHookRegistry()->Count();
}

qz_stream_ns::MessageHookArg Event(int32_t kind, DOVmSession* session, const std::string& text) {
    qz_stream_ns::MessageHookArg event;
    event.kind = kind;
    event.session = session;
    event.text = text;
    return event;
}

TEST(CoreDiagListenInstall, WithoutTheVariableNoHookIsRegistered) {
    ::unsetenv("QZ_DIAG_LISTEN");
    ::unsetenv("QZ_DIAG_P2P");
    const size_t before = GetMessageHookRegistry()->Count();
    EXPECT_EQ(MessageHooksAfterStartup(), before);
}

TEST(CoreDiagListenInstall, ExceptionOfTheSenderLeavesTheHook) {
    DOVmSession unlinked;
    qz_hook_ns::HookContext forward;
    forward.mode = 1;
    EXPECT_THROW(qz_core_ns::CoreDiagListenHook(forward, Event(9, &unlinked, "lost")), qz_stream_ns::DOVmException);
    // Events it does not act on never reach the session.
    EXPECT_NO_THROW(qz_core_ns::CoreDiagListenHook(forward, Event(10, &unlinked, "ignored")));
}

class CoreDiagListen : public MessagingTest {};

TEST_F(CoreDiagListen, ForwardKindNineAndReverseKindTenArePublished) {
    ::setenv("QZ_DIAG_LISTEN", "1", 1);
    ::unsetenv("QZ_DIAG_P2P");
    const size_t before = GetMessageHookRegistry()->Count();
    ASSERT_EQ(MessageHooksAfterStartup(), before + 1);

    DOVmSession session("diagtest", "7500", "", 0);
    TestListener listener;
    std::vector<std::string> texts;
    listener.handler = [&](DOVmSession&, const DOVmSubject& subject, qz_stream_ns::DOVmSender*,
                           qz_stream_ns::Streamable* object) {
        auto* diag = dynamic_cast<qz_core_ns::CoreDiag*>(object);
        texts.push_back(subject.GetText() + ": " + (diag != nullptr ? diag->msg : std::string("not a CoreDiag")));
    };
    session.CreateListener("QZ_DIAG_LISTEN", &listener);
    listener.tick = [&](DOVmSession& s) {
        MessageHookRegistry* chain = GetMessageHookRegistry();
        chain->RunInMode(1, Event(10, &s, "forward ten"));
        chain->RunInMode(2, Event(10, &s, "reverse ten"));
        chain->RunInMode(2, Event(9, &s, "reverse nine"));
        chain->RunInMode(1, Event(1, &s, "data event"));
        chain->RunInMode(1, Event(9, &s, "forward nine"));
    };
    session.CreateTimer(&listener, 0, false);
    RunUntil(session, listener, [&] { return listener.count.load() >= 2; });
    listener.Close();
    const std::vector<std::string> expected = {"QZ_DIAG_LISTEN: reverse ten", "QZ_DIAG_LISTEN: forward nine"};
    EXPECT_EQ(texts, expected);
}

}  // namespace
