// The core library's data hook events: the event loop raises kind 1 before each received data
// message reaches its handler and kind 2 after it, each in mode 1 and then in mode 2, with the
// listener's session; a timer tick raises none.
#include <mutex>
#include <string>
#include <vector>

#include "config/InitHookRegistry.h"
#include "core/tests/MessagingTestSupport.h"
#include "stream/DOVmOpaque.h"

namespace {

using namespace core_test;

std::mutex g_lock;
std::vector<std::string> g_seen;

void Note(const std::string& what) {
    std::lock_guard<std::mutex> g(g_lock);
    g_seen.push_back(what);
}

class DataHookEvents : public MessagingTest {};

TEST_F(DataHookEvents, EveryReceivedMessageIsWrappedInKindOneAndKindTwoInBothModes) {
    DOVmSession session("hooktest", "7500", "", 0);
    TestListener listener;
    // Two hooks, so that the modes show in their order.
    for (const char* name : {"a", "b"}) {
        GetMessageHookRegistry()->Add(
            [name, &listener](qz_hook_ns::HookContext& context, const qz_stream_ns::MessageHookArg& event) {
                const bool own = event.session == &listener.GetSession();
                Note(std::string(name) + " " + std::to_string(event.kind) + "/" + std::to_string(context.mode) +
                     (own ? "" : " (another session)"));
            },
            10);
    }
    constexpr int kMessages = 3;
    listener.handler = [&](DOVmSession& s, const DOVmSubject&, qz_stream_ns::DOVmSender*, qz_stream_ns::Streamable*) {
        Note("handler");
        if (listener.count.load() + 1 < kMessages) {
            const std::string payload = "next";
            s.CreateSender("HOOK.EVENTS", 0).Send(qz_stream_ns::DOVmOpaque(payload.data(), payload.size()));
        }
    };
    session.CreateListener("HOOK.EVENTS", &listener);
    listener.tick = [&](DOVmSession& s) {
        Note("tick");
        const std::string payload = "first";
        s.CreateSender("HOOK.EVENTS", 0).Send(qz_stream_ns::DOVmOpaque(payload.data(), payload.size()));
    };
    session.CreateTimer(&listener, 0, false);
    RunUntil(session, listener, [&] { return listener.count.load() >= kMessages; });
    listener.Close();

    std::vector<std::string> expected = {"tick"};
    for (int i = 0; i < kMessages; ++i) {
        for (const char* line : {"a 1/1", "b 1/1", "b 1/2", "a 1/2", "handler", "a 2/1", "b 2/1", "b 2/2", "a 2/2"})
            expected.push_back(line);
    }
    std::lock_guard<std::mutex> g(g_lock);
    EXPECT_EQ(g_seen, expected);
}

}  // namespace
