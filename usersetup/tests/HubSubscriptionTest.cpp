// Subscriptions and the revision refresh of a hub with a protocol that names its data.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "usersetup/hub/CommonProtocols.h"
#include "usersetup/hub/Hub.h"

using namespace qz_usersetup;
using Params = AbstractMessageProtocol::ParameterListType;

namespace {

// The protocol of a derived hub's data "users", data bit 1.
class UsersProtocol : public AbstractMessageProtocolNonCached<null_type> {
public:
    UsersProtocol() {
        m_info.m_dataName = "users";
        m_info.m_dataBits = 1;
    }
    const ProtocolVersion& GetProtocolVersion() override {
        static const ProtocolVersion version(7, 4, 1, 0);
        return version;
    }
    void ClearCache(const std::string& user) override { cleared.push_back(user); }
    qz_datatable_ns::DataTableMsg* BuildRequest(const Params&, const Hub&) override { return nullptr; }
    bool ParseReply(Hub*, const qz_datatable_ns::DataTableMsg&, std::shared_ptr<null_type>) override { return true; }
    void DeliverReply(int, const std::string&, std::shared_ptr<const null_type>, HubObserver*) override {}
    std::vector<std::string> cleared;
};

class SubscribingHub : public Hub {
public:
    SubscribingHub() {
        RegisterCommonMessageProtocols();
        users = new UsersProtocol;
        RegisterMessageProtocol(10, users);
        SetState(WaitingForServerInfo);
        ServerInfoData server;
        server.m_version = "7.4.1.0";
        ConnectToServer(server);
        SetState(Connected);
    }
    size_t Queued() { return GetMessageHandler().QueuedCount(); }
    UsersProtocol* users;
};

std::shared_ptr<RevisionInfoList> Revision(int rows, const std::string& date, const std::string& user = "u1") {
    auto list = std::make_shared<RevisionInfoList>();
    list->push_back(RevisionInfo{rows, date, user, "users"});
    return list;
}

TEST(HubSubscriptions, AddedWithTheirDateAndEmptyNamesIgnored) {
    SubscribingHub hub;
    hub.SetDateSource([] { return qz_coreutils_ns::QZDate(3, 4, 2026); });
    hub.AddSubscription("u1", "", Params{{"x"}, "u1"});
    EXPECT_TRUE(hub.GetSubscriptions().empty());
    hub.AddSubscription("u1", "users", Params{{"x"}, "u1"});
    const auto subscriptions = hub.GetSubscriptions();
    ASSERT_EQ(subscriptions.count("u1"), 1u);
    EXPECT_EQ(subscriptions.at("u1").at("users").m_date, qz_coreutils_ns::QZDate(3, 4, 2026));
    EXPECT_EQ(subscriptions.at("u1").at("users").m_parameterList.m_parameters, std::vector<std::string>{"x"});
}

TEST(HubSubscriptions, AllRevisionInfoWithNothingSubscribedTakesNoCookie) {
    SubscribingHub hub;
    const size_t queued = hub.Queued();
    const int cookie = hub.GetCookie();
    hub.RequestAllRevisionInfo();
    EXPECT_EQ(hub.GetCookie(), cookie + 1);
    EXPECT_EQ(hub.Queued(), queued);
    hub.AddSubscription("u1", "users", Params{{}, "u1"});
    hub.RequestAllRevisionInfo();
    EXPECT_EQ(hub.Queued(), queued + 1);
}

TEST(HubSubscriptions, RevisionRepliesFetchOnlyChangedData) {
    struct Case {
        const char* name;
        bool known;
        int storedRows;
        const char* storedDate;
        int rows;
        const char* date;
        bool refetched;
    } cases[] = {{"same rows and date", true, 5, "D", 5, "D", false}, {"one more row", true, 5, "D", 6, "D", true},
                 {"same rows, new date", true, 5, "D", 5, "E", true}, {"no rows either way", true, 0, "D", 0, "E", false},
                 {"unknown user, no rows", false, 0, "", 0, "D", false}, {"unknown user, rows", false, 0, "", 3, "D", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SubscribingHub hub;
        if (c.known) hub.users->GetInfo().m_revisionState["u1"] = ProtocolInfo::RevisionState{c.storedRows, c.storedDate};
        const size_t queued = hub.Queued();
        hub.OnRevisionInfo(1, "", Revision(c.rows, c.date));
        EXPECT_EQ(hub.users->cleared.size(), c.refetched ? 1u : 0u);
        EXPECT_EQ(hub.Queued(), queued + (c.refetched ? 1u : 0u));
    }
}

TEST(HubSubscriptions, AffectedUsersAskForTheirRevisions) {
    SubscribingHub hub;
    struct Seen : HubObserver {
        std::vector<std::pair<std::string, int>> users;
        void OnAffectedUser(const std::string& user, int bits) override { users.emplace_back(user, bits); }
    } seen;
    hub.AddObserver(seen, kAffectedUsersType);
    const size_t queued = hub.Queued();
    // Bits of no protocol: only the observers hear it.
    hub.OnAffectedUser({{"u1", 4}});
    EXPECT_EQ(hub.Queued(), queued);
    hub.AddSubscription("u1", "users", Params{{}, "u1"});
    hub.OnAffectedUser({{"u1", 1}, {"u2", 1}});
    EXPECT_EQ(hub.Queued(), queued + 1);
    EXPECT_EQ(seen.users.size(), 3u);
}

}  // namespace
