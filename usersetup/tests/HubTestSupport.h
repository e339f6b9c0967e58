#pragma once
// Test support of the hub: a derived hub with a protocol that caches its data ("users",
// version 7.4.1.0), for the disk cache tests, their end-to-end runs and the peer program that
// writes the cache of the same hub name from a second process; an owner that counts the ends
// it hears; the data-file folder setting.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "coreutils/osabstraction/ConfigLookup.h"
#include "stream/StreamContext.h"
#include "usersetup/DataTable.h"
#include "usersetup/hub/CommonProtocols.h"
#include "usersetup/hub/Hub.h"

namespace usersetup_test {

// Keeps one text per user and streams them as a count and (user, text) pairs.
class CachingUsersProtocol : public qz_usersetup::AbstractMessageProtocolNonCached<qz_usersetup::null_type> {
public:
    static constexpr int kType = 10;
    CachingUsersProtocol() { m_info.m_dataName = "users"; }
    const qz_usersetup::ProtocolVersion& GetProtocolVersion() override {
        static const qz_usersetup::ProtocolVersion version(7, 4, 1, 0);
        return version;
    }
    bool HasCachedData() override { return true; }
    bool StoreInCache(qz_usersetup::Hub&, qz_stream_ns::StreamContext& ctx, bool write) override {
        if (m_onStore) m_onStore(write);
        std::lock_guard<std::mutex> guard(m_lock);
        if (write) {
            ctx.WriteUIntCompressed("size", static_cast<uint32_t>(m_rows.size()));
            for (const auto& [user, text] : m_rows) {
                ctx.WriteString("user", user);
                ctx.WriteString("text", text);
            }
            ++m_writes;
            return true;
        }
        uint32_t n = 0;
        ctx.ReadUIntCompressed(n);
        std::map<std::string, std::string> rows;
        for (uint32_t i = 0; i < n; ++i) {
            std::string user, text;
            ctx.ReadString(user);
            ctx.ReadString(text);
            rows[user] = text;
        }
        m_rows = std::move(rows);
        ++m_reads;
        return true;
    }
    // A request "get_users" for the user.
    qz_datatable_ns::DataTableMsg* BuildRequest(const ParameterListType& parameters, const qz_usersetup::Hub&) override {
        auto* message = new qz_datatable_ns::DataTableMsg;
        message->m_messageName = "get_users";
        message->m_userData = parameters.m_userName;
        return message;
    }
    bool ParseReply(qz_usersetup::Hub*, const qz_datatable_ns::DataTableMsg&,
                    std::shared_ptr<qz_usersetup::null_type>) override {
        return true;
    }
    void DeliverReply(int, const std::string&, std::shared_ptr<const qz_usersetup::null_type>,
                      qz_usersetup::HubObserver*) override {}

    std::map<std::string, std::string> Rows() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_rows;
    }
    void SetRows(std::map<std::string, std::string> rows) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_rows = std::move(rows);
    }
    // Called first in every StoreInCache, with the direction.
    std::function<void(bool)> m_onStore;
    std::atomic<int> m_reads{0};
    std::atomic<int> m_writes{0};

private:
    std::mutex m_lock;
    std::map<std::string, std::string> m_rows;
};

// A hub with the caching protocol. Offline, it is named and treated as connected to a server
// of version 7.4.1.0 without a session; on a session, Initialize names it.
class CachingHub : public qz_usersetup::Hub {
public:
    CachingHub() : users(new CachingUsersProtocol) { RegisterMessageProtocol(CachingUsersProtocol::kType, users); }
    void GoOffline(const std::string& name) {
        RegisterCommonMessageProtocols();
        SetHubName(name);
        SetState(qz_usersetup::WaitingForServerInfo);
        qz_usersetup::ServerInfoData server;
        server.m_version = "7.4.1.0";
        ConnectToServer(server);
        SetState(qz_usersetup::Connected);
    }
    size_t Queued() { return GetMessageHandler().QueuedCount(); }
    using qz_usersetup::Hub::GetMessageHandler;
    CachingUsersProtocol* users;
};

class CountingOwner : public qz_usersetup::HubOwnerCallback {
public:
    void OnShutdownComplete(qz_usersetup::Hub& hub) override {
        ++completions;
        qz_usersetup::HubOwnerCallback::OnShutdownComplete(hub);
    }
    std::atomic<int> completions{0};
};

}  // namespace usersetup_test

namespace usersetup_test {

// Answers the data-file folder key with a folder of the caller's.
class DataFolderSetting : public qz_coreutils_ns::ConfigLookup {
public:
    explicit DataFolderSetting(std::string folder) : m_folder(std::move(folder)) {}
    bool IsLoaded() const override { return false; }
    bool GetBool(const char*, bool*) const override { return false; }
    bool GetInt(const char*, int*) const override { return false; }
    bool GetString(const char* key, std::string* value) const override {
        if (std::string(key) != "AConfig.Core.DatfileDir") return false;
        *value = m_folder;
        return true;
    }

private:
    std::string m_folder;
};

}  // namespace usersetup_test
