// The hub's message protocols: requests built from parameter lists, replies read into their
// data, delivery, and the protocol version numbers; on a hub that is not started.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/DHCipher.h"
#include "usersetup/hub/CommonProtocols.h"
#include "usersetup/hub/Hub.h"

using namespace qz_usersetup;
using qz_datatable_ns::DataTable;
using qz_datatable_ns::DataTableDataType;
using qz_datatable_ns::DataTableMsg;
using Params = AbstractMessageProtocol::ParameterListType;

namespace {

// A hub whose state and chosen server a test sets by hand; it records what reaches it.
class TestHub : public Hub {
public:
    using Hub::RegisterMessageProtocol;
    TestHub() { RegisterCommonMessageProtocols(); }
    void Choose(const std::string& version, HubState state) {
        ServerInfoData server;
        server.m_version = version;
        server.m_inbox = "SERVER.INBOX";
        ForceState(WaitingForServerInfo);
        ConnectToServer(server);
        ForceState(state);
    }
    void ForceState(HubState state) { SetState(state); }
    std::vector<AffectedUserList> affected;
    void OnAffectedUser(const AffectedUserList& users) override {
        affected.push_back(users);
        Hub::OnAffectedUser(users);
    }
};

struct Recorder : HubObserver {
    std::vector<std::shared_ptr<const ServerInfoData>> servers;
    std::vector<std::shared_ptr<const LoginInfo>> logins;
    std::vector<std::shared_ptr<const TwoFactorAuthInfo>> twoFactor;
    std::vector<std::shared_ptr<const RevisionInfoList>> revisions;
    std::vector<std::shared_ptr<const PublicKeyInfo>> keys;
    void OnServerInfo(int, const std::string&, std::shared_ptr<const ServerInfoData> i) override { servers.push_back(i); }
    void OnLogin(int, const std::string&, std::shared_ptr<const LoginInfo> i) override { logins.push_back(i); }
    void OnTwoFactorInfo(int, const std::string&, std::shared_ptr<const TwoFactorAuthInfo> i) override {
        twoFactor.push_back(i);
    }
    void OnRevisionInfo(int, const std::string&, std::shared_ptr<const RevisionInfoList> i) override {
        revisions.push_back(i);
    }
    void OnPublicKey(int, const std::string&, std::shared_ptr<const PublicKeyInfo> i) override { keys.push_back(i); }
};

// The table of the columns and rows through its text form (which gives every type its cells).
DataTable& Table(DataTableMsg& m, const std::string& name,
                 const std::vector<std::pair<std::string, DataTableDataType>>& columns,
                 const std::vector<std::vector<std::string>>& rows) {
    std::string text;
    for (size_t i = 0; i < columns.size(); ++i) text += (i ? "\x03" : "") + columns[i].first;
    text += '\x01';
    for (size_t i = 0; i < columns.size(); ++i)
        text += (i ? "\x03" : "") + std::to_string(static_cast<int>(columns[i].second));
    text += '\x01';
    for (size_t r = 0; r < rows.size(); ++r) {
        if (r) text += '\x02';
        for (size_t i = 0; i < rows[r].size(); ++i) text += (i ? "\x03" : "") + rows[r][i];
    }
    text += '\x04';
    DataTable& t = m.GetOrAddTable(name);
    t.ReadText(text.data(), text.size());
    return t;
}

constexpr auto S = DataTableDataType::String;
constexpr auto I = DataTableDataType::Int;
constexpr auto B = DataTableDataType::Bool;
constexpr auto D = DataTableDataType::DateTime;

TEST(ProtocolVersion, ParseAndNumbers) {
    struct Case {
        const char* text;
        bool parsed;
        int64_t number;
    } cases[] = {{"7.4.0.43", true, 70400043}, {"7.0.0.0", true, 70000000}, {"7.3.1.0", true, 70301000},
                 {"7", false, 10203004},    {"", false, 10203004},       {"7.2", true, 70200000},
                 {"7.2.5", true, 70205000}, {"x.y", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ProtocolVersion v(1, 2, 3, 4);
        EXPECT_EQ(v.Parse(c.text), c.parsed);
        EXPECT_EQ(v.ToNumber(), c.number);
    }
    ProtocolVersion v;
    v.SetPart(2, 5);
    EXPECT_EQ(v.ToNumber(), 500000);
}

TEST(HubReplyData, TextForms) {
    ServerInfoData s;
    s.m_ipAddress = "10.0.0.1";
    s.m_version = "7.3.1.0";
    s.m_masterOrSlave = "slave";
    s.m_multibrokerMode = true;
    s.m_useQzusRisk = "Y";
    s.m_atLeast7310 = true;
    s.m_runningSince = "RS";
    s.m_userData = "U";
    s.m_timeNow = "TN";
    EXPECT_EQ(ServerDescription(s), "ServerInfo(10.0.0.1|7.3.1.0|slave|1|0|Y|1|RS|U|TN|3)");
    LoginInfo l;
    l.m_userData = "u";
    l.m_message = "ok";
    l.m_resultCode = 1;
    l.m_userId = 42;
    l.m_userType = 3;
    l.m_vrmf = "1.2";
    EXPECT_EQ(LoginDescription(l), "LoginInfo(u|ok|1|42|3|1.2)");
    PublicKeyInfo p;
    p.m_userData = "u";
    p.m_senderAddress = "1.2.3.4";
    p.m_originalMessageId = 9;
    p.m_publicKey = "AB";
    EXPECT_EQ(PublicKeyDescription(p), "PublicKeyInfo(u|1.2.3.4|9||AB)");
}

TEST(HubProtocols, VersionsSubjectsAndReplies) {
    TestHub hub;
    LoginMessage login;
    ServerInfo info;
    PublicKeyMessage key;
    AnnounceSelfMessage announce;
    AffectedUsersMessage affected;
    RevisionInfoMessage revision;
    VerifyTwoFactorAuthMessage twoFactor;
    EXPECT_EQ(login.GetProtocolVersion().ToNumber(), 0);
    EXPECT_EQ(key.GetProtocolVersion().ToNumber(), 70301000);
    EXPECT_EQ(affected.GetProtocolVersion().ToNumber(), 70100000);
    EXPECT_EQ(revision.GetProtocolVersion().ToNumber(), 70401000);
    EXPECT_FALSE(announce.ExpectsReply());
    EXPECT_FALSE(affected.ExpectsReply());
    EXPECT_TRUE(login.ExpectsReply());
    EXPECT_EQ(info.GetInfo().m_tableName, "greetings_professor_varnel");
    EXPECT_EQ(login.GetInfo().m_tableName, "");
    // Before a server is chosen only the broadcasts have a subject.
    EXPECT_EQ(info.GetSubject(hub), "DODOD.UZ70.LOGIN_SERVERS");
    EXPECT_EQ(announce.GetSubject(hub), "DODOD.UZ70.LOGIN_SERVERS");
    EXPECT_EQ(key.GetSubject(hub), "");
    EXPECT_EQ(login.GetSubject(hub), "");
    hub.Choose("7.4.1.0", WaitingForPublicKey);
    EXPECT_EQ(key.GetSubject(hub), "SERVER.INBOX");
    EXPECT_EQ(revision.GetSubject(hub), "SERVER.INBOX");
    // Connected but without the server's key: logins still wait.
    hub.ForceState(Connected);
    EXPECT_EQ(login.GetSubject(hub), "");
    EXPECT_EQ(twoFactor.GetSubject(hub), "");
}

TEST(HubProtocols, LoginRequest) {
    TestHub hub;
    LoginMessage login;
    const Params sixParams{{"pw", "app", "1.0", "true", "true", "tok"}, "alice"};
    // No server key: nothing is built.
    EXPECT_EQ(login.CreateRequest(sixParams, false, hub), nullptr);
    qz_core_ns::HubDHContext server;
    ASSERT_TRUE(server.Create());
    const_cast<HubEncrypt*>(hub.GetEncryptor())->SetServerPublicKey(server.MakePublicKey());
    ASSERT_TRUE(server.SetPeerPublicKey(hub.GetEncryptor()->GetPublicKey()));
    struct Case {
        const char* p3;
        const char* p4;
        const char* name;
        bool force;
    } cases[] = {{"true", "true", "login_request2", true},
                 {"TRUE", "false", "login_request2_sim", false},
                 {"false", "False", "login_request2", false},
                 {"true", "FALSE", "login_request2", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.p3) + "/" + c.p4);
        Params p{{"pw", "app", "1.0", c.p3, c.p4, "tok"}, "alice"};
        std::unique_ptr<DataTableMsg> m(login.CreateRequest(p, false, hub));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->m_messageName, c.name);
        EXPECT_EQ(m->m_userData, "alice");
        DataTable* t = m->FindTable("default");
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->ColumnNames(), (std::vector<std::string>{"user_login", "ip_address", "user_password",
                                                              "qz_application", "client_version", "public_key",
                                                              "force_logoff", "token"}));
        EXPECT_EQ(t->GetString(0, "user_login"), "alice");
        EXPECT_EQ(t->GetString(0, "user_password"), server.Encrypt("pw"));
        EXPECT_EQ(t->GetString(0, "public_key"), hub.GetEncryptor()->GetPublicKey());
        EXPECT_EQ(t->GetBool(0, "force_logoff"), c.force);
        EXPECT_EQ(t->GetString(0, "token"), "tok");
        EXPECT_EQ(t->GetString(0, "qz_application"), "app");
    }
    // Wrong counts and a password too long for the block build nothing.
    EXPECT_EQ(login.CreateRequest(Params{{"pw"}, "alice"}, false, hub), nullptr);
    EXPECT_EQ(login.CreateRequest(Params{{std::string(256, 'p'), "a", "v", "true", "true", ""}, "alice"}, false, hub),
              nullptr);
}

TEST(HubProtocols, OtherRequests) {
    TestHub hub;
    ServerInfo info;
    std::unique_ptr<DataTableMsg> two(info.CreateRequest(Params{{"app", "1.0"}, "u"}, false, hub));
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->m_messageName, "login_server_info_request");
    ASSERT_NE(two->FindTable("args"), nullptr);
    EXPECT_EQ(two->FindTable("args")->RowCount(), 1u);
    EXPECT_EQ(two->FindTable("args")->GetString(0, "app"), "app");
    std::unique_ptr<DataTableMsg> three(info.CreateRequest(Params{{"a", "b", "c"}, "u"}, false, hub));
    EXPECT_TRUE(three->Tables().empty());

    AnnounceSelfMessage announce;
    std::unique_ptr<DataTableMsg> a(announce.CreateRequest(Params{{"7.1", "3", "1", "12"}, ""}, false, hub));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->m_messageName, "announce_self");
    EXPECT_EQ(a->FindTable("default")->GetInt(0, "gateway_id"), 12);
    EXPECT_EQ(a->FindTable("default")->GetInt(0, "qz_product_id"), 3);
    EXPECT_EQ(announce.CreateRequest(Params{{"7.1"}, ""}, false, hub), nullptr);

    RevisionInfoMessage revision;
    EXPECT_EQ(revision.CreateRequest(Params{{}, ""}, false, hub), nullptr);
    std::unique_ptr<DataTableMsg> r(revision.CreateRequest(Params{{"u1", "T", "u2", "T", "u1", "V"}, ""}, false, hub));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->m_messageName, "get_revision_info_741");
    ASSERT_NE(r->FindTable("T"), nullptr);
    EXPECT_EQ(r->FindTable("T")->RowCount(), 2u);
    EXPECT_EQ(r->FindTable("T")->GetString(1, "username"), "u2");
    EXPECT_EQ(r->FindTable("V")->RowCount(), 1u);

    VerifyTwoFactorAuthMessage twoFactor;
    std::unique_ptr<DataTableMsg> t(twoFactor.CreateRequest(Params{{"123", "rnd", "false"}, "bob"}, false, hub));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->m_messageName, "verify_user_two_factor_auth_code_sim");
    EXPECT_EQ(t->FindTable("args")->GetString(0, "auth_code"), "123");
    std::unique_ptr<DataTableMsg> t2(twoFactor.CreateRequest(Params{{"123", "rnd", "true"}, "bob"}, false, hub));
    EXPECT_EQ(t2->m_messageName, "verify_user_two_factor_auth_code");
    EXPECT_EQ(twoFactor.CreateRequest(Params{{"123"}, "bob"}, false, hub), nullptr);
}

DataTableMsg ServerReply(const std::string& table, const std::string& version, bool withMultibroker,
                         bool withOptional) {
    DataTableMsg m;
    m.m_inboxOfSender = "SRV.INBOX";
    m.m_userData = "ud";
    std::vector<std::pair<std::string, DataTableDataType>> cols{
        {"version", S}, {"ip_address", S}, {"master_or_slave", S}, {"db", S}, {"exe_path", S},
        {"running_since_datetime", D}, {"time_now", D}, {"use_qzus_risk", S}};
    std::vector<std::string> row{version, "10.1.1.1", "slave", "db", "exe", "2026-01-01", "2026-01-02", "Y"};
    if (withMultibroker) {
        cols.push_back({"multibroker_mode", B});
        row.push_back("1");
    }
    if (withOptional) {
        cols.push_back({"appstate", S});
        row.push_back("beta");
        cols.push_back({"maxInFlight", I});
        row.push_back("5");
    }
    Table(m, table, cols, {row});
    return m;
}

TEST(HubProtocols, ServerInfoReplies) {
    TestHub hub;
    ServerInfo info;
    struct Case {
        const char* name;
        DataTableMsg reply;
        bool processed;
        bool delivered;
        bool ownTable;
        bool atLeast7310;
    };
    DataTableMsg none;
    DataTableMsg noRows;
    noRows.GetOrAddTable("default").DefineColumn("version", S);
    std::vector<Case> cases;
    cases.push_back({"own table", ServerReply("greetings_professor_varnel", "7.3.1.0", true, true), true, true, true, true});
    cases.push_back({"default", ServerReply("default", "7.2.0.0", true, false), true, true, false, false});
    cases.push_back({"old server", ServerReply("default", "6.9.0.0", false, false), true, false, false, false});
    cases.push_back({"7.2 without multibroker", ServerReply("default", "7.2.0.0", false, false), false, false, false, false});
    cases.push_back({"no table", none, false, false, false, false});
    cases.push_back({"no rows", noRows, false, false, false, false});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        EXPECT_EQ(info.ProcessReply(&hub, c.reply, 7, nullptr, &r), c.processed);
        ASSERT_EQ(r.servers.size(), c.delivered ? 1u : 0u);
        if (!c.delivered) continue;
        const ServerInfoData& d = *r.servers[0];
        EXPECT_EQ(d.m_fromOwnTable, c.ownTable);
        EXPECT_EQ(d.m_atLeast7310, c.atLeast7310);
        EXPECT_EQ(d.m_inbox, "SRV.INBOX");
        EXPECT_EQ(d.m_ipAddress, "10.1.1.1");
        EXPECT_TRUE(d.m_multibrokerMode);
        EXPECT_EQ(d.m_useQzusRisk, "Y");
        EXPECT_EQ(d.m_appState, c.ownTable ? 1 : 3);
        EXPECT_EQ(d.m_maxInFlight, c.ownTable ? 5 : 0);
    }
}

TEST(HubProtocols, LoginKeyTwoFactorAndRevisionReplies) {
    TestHub hub;
    Recorder r;
    LoginMessage login;
    DataTableMsg m;
    m.m_userData = "alice";
    m.m_resultCode = 1;
    m.m_smallPayload = "welcome";
    Table(m, "default", {{"user_id", I}, {"user_user_setup_user_type", I}}, {{"42", "3"}});
    Table(m, "version_info", {{"vrmf", S}}, {{"7.1.0.0"}});
    Table(m, "2fa", {{"email", S}}, {{"a@b"}});
    EXPECT_TRUE(login.ProcessReply(&hub, m, 1, nullptr, &r));
    ASSERT_EQ(r.logins.size(), 1u);
    EXPECT_EQ(LoginDescription(*r.logins[0]), "LoginInfo(alice|welcome|1|42|3|7.1.0.0)");
    EXPECT_EQ(r.logins[0]->m_email, "a@b");
    DataTableMsg bad;
    Table(bad, "default", {{"user_id", S}}, {{"x"}});
    EXPECT_FALSE(login.ProcessReply(&hub, bad, 1, nullptr, &r));

    PublicKeyMessage key;
    DataTableMsg k;
    k.m_originalMessageId = 77;
    k.m_iPAddressOfSender = "1.2.3.4";
    Table(k, "default", {{"public_key", S}}, {{"ABCD"}});
    EXPECT_TRUE(key.ProcessReply(&hub, k, 1, nullptr, &r));
    ASSERT_EQ(r.keys.size(), 1u);
    EXPECT_EQ(r.keys[0]->m_publicKey, "ABCD");
    EXPECT_EQ(r.keys[0]->m_originalMessageId, 77u);
    EXPECT_EQ(r.keys[0]->m_senderAddress, "1.2.3.4");

    VerifyTwoFactorAuthMessage twoFactor;
    struct Case {
        const char* name;
        int result;
        const char* payload;
        bool rs;
        bool success;
        const char* message;
    } cases[] = {{"success", 1, "", true, true, ""},
                 {"payload", 1, "locked out", true, false, "locked out"},
                 {"result 0", 0, "", true, false, "Failed authentication"},
                 {"no rs", 1, "", false, false, "Failed authentication"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataTableMsg t;
        t.m_resultCode = c.result;
        t.m_smallPayload = c.payload;
        if (c.rs) Table(t, "rs", {{"token", S}, {"persist", B}}, {{"tk", "0"}});
        r.twoFactor.clear();
        EXPECT_TRUE(twoFactor.ProcessReply(&hub, t, 1, nullptr, &r));
        ASSERT_EQ(r.twoFactor.size(), 1u);
        EXPECT_EQ(r.twoFactor[0]->m_success, c.success);
        EXPECT_EQ(r.twoFactor[0]->m_message, c.message);
        if (c.success) {
            EXPECT_EQ(r.twoFactor[0]->m_token, "tk");
            EXPECT_FALSE(r.twoFactor[0]->m_persist);
        }
    }

    RevisionInfoMessage revision;
    DataTableMsg v;
    Table(v, "A", {{"max_date", D}, {"row_cnt", I}, {"user_login", S}}, {{"d1", "5", "u1"}, {"d2", "6", "u2"}});
    Table(v, "B", {{"max_date", D}, {"row_cnt", I}}, {});
    Table(v, "C", {{"row_cnt", I}}, {{"1"}});
    EXPECT_TRUE(revision.ProcessReply(&hub, v, 1, nullptr, &r));
    ASSERT_EQ(r.revisions.size(), 1u);
    const RevisionInfoList& list = *r.revisions[0];
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].m_tableName, "A");
    EXPECT_EQ(list[0].m_rowCount, 5);
    EXPECT_EQ(list[1].m_userLogin, "u2");
    EXPECT_EQ(list[1].m_maxDate, "d2");
    EXPECT_EQ(list[2].m_tableName, "B");
    EXPECT_EQ(list[2].m_rowCount, 0);
}

DataTableMsg Notification(int sequence, const std::vector<std::vector<std::string>>& rows) {
    DataTableMsg m;
    m.m_messageName = "affected_users_notification";
    Table(m, "notification_sequence_number", {{"notification_sequence_number", I}}, {{std::to_string(sequence)}});
    Table(m, "rs", {{"user_login", S}, {"what_changed", I}}, rows);
    return m;
}

TEST(HubProtocols, AffectedUsersSequence) {
    struct Case {
        const char* name;
        std::vector<int> sequence;
        bool backToDiscovery;
    } cases[] = {{"5 then 6", {5, 6}, false}, {"6 then 5", {6, 5}, false}, {"5 then 7", {5, 7}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHub hub;
        hub.Choose("7.4.1.0", Connected);
        AffectedUsersMessage affected;
        for (int n : c.sequence)
            EXPECT_TRUE(affected.ProcessReply(&hub, Notification(n, {{"u1", "2"}, {"u2", "0"}}), 0, nullptr, &hub));
        EXPECT_EQ(hub.GetState(), c.backToDiscovery ? WaitingForServerInfo : Connected);
        ASSERT_EQ(hub.affected.size(), c.backToDiscovery ? 1u : 2u);
        // The row with nothing changed never reaches the hub.
        EXPECT_EQ(hub.affected[0], (Hub::AffectedUserList{{"u1", 2}}));
    }
    // Rows that all changed nothing call no OnAffectedUser; no sequence table means discovery.
    TestHub hub;
    hub.Choose("7.4.1.0", Connected);
    AffectedUsersMessage affected;
    EXPECT_TRUE(affected.ProcessReply(&hub, Notification(3, {{"u1", "0"}}), 0, nullptr, &hub));
    EXPECT_TRUE(hub.affected.empty());
    DataTableMsg bare;
    bare.m_messageName = "affected_users_notification_heartbeat";
    EXPECT_TRUE(affected.ProcessReply(&hub, bare, 0, nullptr, &hub));
    EXPECT_EQ(hub.GetState(), WaitingForServerInfo);
    // The first one after discovery is taken whatever its number.
    hub.ForceState(Connected);
    EXPECT_TRUE(affected.ProcessReply(&hub, Notification(100, {{"u9", "1"}}), 0, nullptr, &hub));
    EXPECT_EQ(hub.GetState(), Connected);
    ASSERT_EQ(hub.affected.size(), 1u);
}

}  // namespace
