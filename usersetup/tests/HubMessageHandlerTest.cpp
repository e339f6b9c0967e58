// The hub's message handler on a running session with its own daemon: the send window, the
// reply path and an orderly shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "usersetup/DataTableHandler.h"
#include "usersetup/hub/CommonProtocols.h"
#include "usersetup/hub/Hub.h"
#include "usersetup/tests/HubTestSupport.h"
#include "usersetup/tests/UsersetupTestSupport.h"

using namespace qz_usersetup;
using qz_datatable_ns::DataTableDataType;
using qz_datatable_ns::DataTableMsg;
using qz_stream_ns::FastDataHandler;
using usersetup_test::CountingOwner;
using usersetup_test::FastSessionTest;
using usersetup_test::LogCapture;
using usersetup_test::RecordingTableOwner;
using usersetup_test::WaitUntil;

namespace {

class WindowHub : public Hub {
public:
    using Hub::GetMessageHandler;
};

// The sent ids of the server-info requests logged so far.
std::vector<uint32_t> SentServerInfoIds() {
    std::vector<uint32_t> ids;
    for (const std::string& text : LogCapture::App().Texts(10004754)) {
        if (text.find("login_server_info_request") == std::string::npos) continue;
        ids.push_back(static_cast<uint32_t>(std::stoul(text.substr(text.rfind(' ') + 1))));
    }
    return ids;
}

using HubMessageHandlerTest = FastSessionTest;

TEST_F(HubMessageHandlerTest, FortyInFlightAndTheFortyFirstWaitsForAReply) {
    auto hub = std::make_unique<WindowHub>();
    CountingOwner owner;
    ASSERT_TRUE(hub->Initialize("app", "1.0", Session(), &owner, FastDataHandler::OnDataType::NonQueueable, true, "H",
                                40, 20));
    HubMessageHandler& handler = hub->GetMessageHandler();
    // The hub's own request and 40 more: nobody answers.
    for (int i = 0; i < 40; ++i) hub->RequestServerInfo(hub->GetCookie(), "", nullptr);
    ASSERT_TRUE(WaitUntil([&] { return handler.InFlightCount() == 40 && handler.QueuedCount() == 1; }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(handler.InFlightCount(), 40u);
    EXPECT_EQ(handler.QueuedCount(), 1u);
    const std::vector<uint32_t> ids = SentServerInfoIds();
    ASSERT_EQ(ids.size(), 40u);

    // An answer of a server too old to be delivered still ends its request: a slot frees.
    RecordingTableOwner tableOwner;
    qz_datatable_ns::DataTableHandler server;
    ASSERT_TRUE(server.Initialize(Session(), &tableOwner, FastDataHandler::OnDataType::NonQueueable));
    DataTableMsg reply;
    reply.m_messageName = hub_texts::kServerInfoRequest;
    reply.m_originalMessageId = ids[3];
    auto& table = reply.GetOrAddTable("default");
    for (const char* c : {"version", "ip_address", "master_or_slave", "db", "exe_path"})
        table.DefineColumn(c, DataTableDataType::String);
    table.DefineColumn("running_since_datetime", DataTableDataType::DateTime);
    table.DefineColumn("time_now", DataTableDataType::DateTime);
    table.AddRow();
    table.SetString("version", "6.0.0.0");
    ASSERT_TRUE(server.Send(qz_datatable_ns::kNotificationSubject, reply));
    EXPECT_TRUE(WaitUntil([&] { return handler.QueuedCount() == 0 && SentServerInfoIds().size() == 41; }, 10000));
    EXPECT_EQ(handler.InFlightCount(), 40u);
    EXPECT_EQ(hub->GetState(), WaitingForServerInfo);

    // A reply to nothing in flight is logged and dropped.
    DataTableMsg stray;
    stray.m_messageName = "who_knows";
    stray.m_originalMessageId = 999999;
    ASSERT_TRUE(server.Send(qz_datatable_ns::kNotificationSubject, stray));
    EXPECT_TRUE(LogCapture::App().WaitFor(10004763, "Hub::OnDataTableMsg unexpected message: who_knows, msgID: 999999"));

    hub->Shutdown(&owner);
    ASSERT_TRUE(owner.WaitForShutdownComplete(10000));
    EXPECT_EQ(owner.completions.load(), 1);
    EXPECT_EQ(hub->GetState(), ShutDown);
    hub.reset();
    server.Shutdown(&tableOwner);
    EXPECT_TRUE(tableOwner.WaitForShutdownComplete(10000));
}

}  // namespace
