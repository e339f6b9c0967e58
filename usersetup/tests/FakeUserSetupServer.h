#pragma once
// A fake user-setup server on a fast session of the test process: it offers itself on the
// notification subject, answers key and login requests, records every request and answers any
// other request with the reply the test gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/DHCipher.h"
#include "usersetup/DataTable.h"
#include "usersetup/DataTableHandler.h"
#include "usersetup/DataTableMsg.h"
#include "usersetup/hub/CommonProtocols.h"
#include "usersetup/tests/UsersetupTestSupport.h"

namespace usersetup_test {

using qz_datatable_ns::DataTable;
using qz_datatable_ns::DataTableDataType;
using qz_datatable_ns::DataTableMsg;
using qz_stream_ns::FastDataHandler;
using qz_usersetup::LoginDescription;
namespace hub_texts = qz_usersetup::hub_texts;

// A table of the typed columns and text rows, read from its text form (so that any type,
// date-times too, can be given).
inline DataTable TypedTable(const std::vector<std::pair<std::string, DataTableDataType>>& columns,
                            const std::vector<std::vector<std::string>>& rows) {
    const auto joined = [](const std::vector<std::string>& parts, char separator) {
        std::string out;
        for (size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "" : std::string(1, separator)) + parts[i];
        return out;
    };
    std::vector<std::string> names, types, lines;
    for (const auto& column : columns) {
        names.push_back(column.first);
        types.push_back(std::to_string(static_cast<int>(column.second)));
    }
    for (const auto& row : rows) lines.push_back(joined(row, qz_datatable_ns::kCellEnd));
    const std::string text = joined(names, qz_datatable_ns::kCellEnd) + qz_datatable_ns::kNamesEnd +
                             joined(types, qz_datatable_ns::kCellEnd) + qz_datatable_ns::kNamesEnd +
                             joined(lines, qz_datatable_ns::kRowEnd) + qz_datatable_ns::kTableEnd;
    DataTable table;
    table.ReadText(text.data(), text.size());
    return table;
}

// Answers the public-key and login requests it gets on its inbox.
class FakeServer : public qz_datatable_ns::DataTableCallback {
public:
    explicit FakeServer(qz_stream_ns::FastSessionThreadBase& session) {
        EXPECT_TRUE(m_dh.Create());
        m_publicKey = m_dh.MakePublicKey();
        EXPECT_TRUE(m_handler.Initialize(session, this, FastDataHandler::OnDataType::NonQueueable));
    }
    void Stop() {
        m_handler.Shutdown(this);
        EXPECT_TRUE(WaitForShutdownComplete(10000));
    }
    // Offers itself on the notification subject, as a further server's answer to a broadcast.
    void Announce(const std::string& role, int timeoutMs = 0, const std::string& ip = "10.9.9.9",
                  const std::string& version = "7.4.1.0") {
        DataTableMsg m;
        m.m_messageName = hub_texts::kServerInfoRequest;
        DataTable& t = m.GetOrAddTable("default");
        for (const char* c : {"version", "ip_address", "master_or_slave", "db", "exe_path", "use_qzus_risk"})
            t.DefineColumn(c, DataTableDataType::String);
        t.DefineColumn("multibroker_mode", DataTableDataType::Bool);
        if (timeoutMs != 0) t.DefineColumn("timeout", DataTableDataType::Int);
        t.AddRow();
        if (timeoutMs != 0) t.SetInt("timeout", timeoutMs);
        for (const char* c : {"db", "exe_path", "use_qzus_risk"}) t.SetString(c, "");
        t.SetString("version", version);
        t.SetString("ip_address", ip);
        t.SetString("master_or_slave", role);
        t.SetBool("multibroker_mode", false);
        Send(qz_datatable_ns::kNotificationSubject, m, true);
    }
    // An affected-users notification with the sequence number.
    void Notify(int sequence) {
        DataTableMsg m;
        m.m_messageName = hub_texts::kAffectedUsersNotification;
        DataTable& t = m.GetOrAddTable("notification_sequence_number");
        t.DefineColumn("notification_sequence_number", DataTableDataType::Int);
        t.AddRow();
        t.SetInt("notification_sequence_number", sequence);
        Send(qz_datatable_ns::kNotificationSubject, m, false);
    }
    void OnDataTableMsg(DataTableMsg& request) override {
        {
            std::string seen = request.m_messageName;
            for (const auto& [name, table] : request.m_tables) seen += " " + name;
            std::lock_guard<std::mutex> guard(m_lock);
            m_requests.push_back(seen);
            m_received.push_back(Received{request.m_messageName, request.m_inboxOfSender, request.m_sendersMessageId});
        }
        if (request.m_messageName == hub_texts::kFetchPublicKey) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_keyRequests.emplace_back(request.m_inboxOfSender, request.m_sendersMessageId);
                if (!m_answerKeys) return;
            }
            SendKey(request.m_inboxOfSender, request.m_sendersMessageId);
        } else if (request.m_messageName.rfind(hub_texts::kLoginRequest, 0) == 0) {
            if (!m_answerLogins) return;
            DataTable* in = request.FindTable("default");
            bool good = false;
            if (in != nullptr && m_dh.SetPeerPublicKey(in->GetString(0, "public_key")))
                good = m_dh.Encrypt(m_password) == in->GetString(0, "user_password");
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_logins.push_back(request.m_messageName + (good ? " good" : " bad"));
            }
            DataTableMsg reply;
            reply.m_messageName = request.m_messageName;
            reply.m_originalMessageId = request.m_sendersMessageId;
            reply.m_userData = request.m_userData;
            reply.m_resultCode = good ? 1 : 0;
            DataTable& t = reply.GetOrAddTable("default");
            t.DefineColumn("user_id", DataTableDataType::Int);
            t.DefineColumn("user_user_setup_user_type", DataTableDataType::Int);
            t.AddRow();
            t.SetInt("user_id", 42);
            t.SetInt("user_user_setup_user_type", 3);
            Send(request.m_inboxOfSender, reply, false);
        }
    }
    // A public-key reply to the request of that id.
    void SendKey(const std::string& inbox, uint32_t id) {
        DataTableMsg reply;
        reply.m_messageName = hub_texts::kFetchPublicKey;
        reply.m_originalMessageId = id;
        DataTable& t = reply.GetOrAddTable("default");
        t.DefineColumn("public_key", DataTableDataType::String);
        t.AddRow();
        t.SetString("public_key", m_keyText.empty() ? m_publicKey : m_keyText);
        Send(inbox, reply, false);
    }
    std::vector<std::pair<std::string, uint32_t>> KeyRequests() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_keyRequests;
    }
    std::vector<std::string> Logins() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_logins;
    }
    // Every request's name and table names (in name order).
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests;
    }
    // The requests whose name and first tables are these.
    size_t CountRequests(const std::string& start) {
        const auto all = Requests();
        return static_cast<size_t>(
            std::count_if(all.begin(), all.end(), [&](const std::string& seen) { return seen.rfind(start, 0) == 0; }));
    }
    // Answers the last request of the name with the reply (its name, original id and user data
    // filled in); false when no such request came.
    bool ReplyTo(const std::string& requestName, DataTableMsg reply) {
        Received to;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            const auto last = std::find_if(m_received.rbegin(), m_received.rend(),
                                           [&](const Received& r) { return r.name == requestName; });
            if (last == m_received.rend()) return false;
            to = *last;
        }
        reply.m_messageName = requestName;
        reply.m_originalMessageId = to.id;
        Send(to.inbox, reply, false);
        return true;
    }
    std::string m_password = "secret";
    // The key text sent instead of the server's own, when not empty.
    std::string m_keyText;
    bool m_answerKeys = true;
    std::atomic<bool> m_answerLogins{true};

private:
    void Send(const std::string& subject, DataTableMsg& m, bool withDates) {
        if (withDates) {
            DataTable& t = m.m_tables["default"];
            std::vector<std::pair<std::string, DataTableDataType>> columns;
            for (size_t i = 0; i < t.ColumnNames().size(); ++i) columns.emplace_back(t.ColumnNames()[i], t.ColumnTypes()[i]);
            columns.emplace_back("running_since_datetime", DataTableDataType::DateTime);
            columns.emplace_back("time_now", DataTableDataType::DateTime);
            std::vector<std::string> row = t.Rows()[0];
            row.push_back("2026-01-01");
            row.push_back("2026-01-02");
            t = TypedTable(columns, {row});
        }
        m_handler.Send(subject, m);
    }
    qz_core_ns::HubDHContext m_dh;
    std::string m_publicKey;
    qz_datatable_ns::DataTableHandler m_handler;
    std::mutex m_lock;
    std::vector<std::string> m_logins;
    std::vector<std::string> m_requests;
    std::vector<std::pair<std::string, uint32_t>> m_keyRequests;
    struct Received {
        std::string name;
        std::string inbox;
        uint32_t id = 0;
    };
    std::vector<Received> m_received;
};

// A fake server on a session of its own, stopped with it.
struct ServerOnSession {
    explicit ServerOnSession(const char* name) : session("", "0") {
        EXPECT_TRUE(session.StartSessionThread(name));
        server = std::make_unique<FakeServer>(session);
    }
    ~ServerOnSession() {
        server->Stop();
        session.Shutdown();
    }
    qz_stream_ns::FastSessionThreadBase session;
    std::unique_ptr<FakeServer> server;
};


}  // namespace usersetup_test
