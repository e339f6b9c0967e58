#include "usersetup/hub/CommonProtocols.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "config/CoreConfig.h"
#include "usersetup/hub/Hub.h"

namespace qz_usersetup {

using qz_datatable_ns::DataTable;
using qz_datatable_ns::DataTableDataType;
using qz_datatable_ns::DataTableMsg;
using qz_datatable_ns::DatatableException;
using namespace hub_texts;

namespace {

const DataTable* TableOf(const DataTableMsg& message, const std::string& name) {
    const auto found = message.Tables().find(name);
    return found == message.Tables().end() ? nullptr : &found->second;
}

// The tables of a message by name, so that they are taken in one order on every host.
std::vector<std::pair<std::string, const DataTable*>> TablesInOrder(const DataTableMsg& message) {
    std::vector<std::pair<std::string, const DataTable*>> out;
    for (const auto& [name, table] : message.Tables()) out.emplace_back(name, &table);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

std::unique_ptr<DataTableMsg> NewRequest(const std::string& name, const std::string& user) {
    auto message = std::make_unique<DataTableMsg>();
    message->m_messageName = name;
    message->m_userData = user;
    return message;
}

// Connected (or later) and holding the server's key: the chosen server's subject.
std::string KeyedSubject(const Hub& hub) {
    ServerInfoData server;
    if (hub.GetState() < Connected || !hub.GetEncryptor()->HasServerKey()) return {};
    if (!hub.GetConnectedServerinfo(server)) return {};
    return server.m_inbox;
}

bool AtLeast(const std::string& version, int64_t number) {
    ProtocolVersion v;
    v.Parse(version);
    return v.ToNumber() >= number;
}

}  // namespace

// ---- login

const ProtocolVersion& LoginMessage::GetProtocolVersion() {
    static const ProtocolVersion version(0, 0, 0, 0);
    return version;
}

std::string LoginMessage::GetSubject(const Hub& hub) { return KeyedSubject(hub); }

DataTableMsg* LoginMessage::BuildRequest(const ParameterListType& parameters, const Hub& hub) {
    const HubEncrypt& encryptor = *hub.GetEncryptor();
    const auto& p = parameters.m_parameters;
    if (p.size() != 6 || !encryptor.HasServerKey()) return nullptr;
    const std::string password = encryptor.Encrypt(p[0]);
    if (password.empty()) return nullptr;  // too long for the block, or the key went away
    auto message = NewRequest(p[4] == "false" ? std::string(kLoginRequest) + kSimSuffix : kLoginRequest,
                              parameters.m_userName);
    DataTable& table = message->GetOrAddTable(kDefaultTable);
    table.DefineColumn("user_login", DataTableDataType::String);
    table.DefineColumn("ip_address", DataTableDataType::String);
    table.DefineColumn("user_password", DataTableDataType::String);
    table.DefineColumn("qz_application", DataTableDataType::String);
    table.DefineColumn("client_version", DataTableDataType::String);
    table.DefineColumn("public_key", DataTableDataType::String);
    table.DefineColumn("force_logoff", DataTableDataType::Bool);
    table.DefineColumn("token", DataTableDataType::String);
    table.AddRow();
    table.SetString("user_login", parameters.m_userName);
    table.SetString("ip_address", message->m_iPAddressOfSender);
    table.SetString("user_password", password);
    table.SetString("qz_application", p[1]);
    table.SetString("client_version", p[2]);
    table.SetString("public_key", encryptor.GetPublicKey());
    table.SetBool("force_logoff", p[3] == "true");
    table.SetString("token", p[5]);
    return message.release();
}

bool LoginMessage::ParseReply(Hub*, const DataTableMsg& reply, std::shared_ptr<LoginInfo> data) {
    const DataTable* table = TableOf(reply, kDefaultTable);
    if (table == nullptr || table->RowCount() == 0) return false;
    try {
        data->m_userData = reply.m_userData;
        data->m_resultCode = reply.m_resultCode;
        if (const DataTable* twoFactor = TableOf(reply, "2fa")) {
            data->m_email = twoFactor->GetStringOrDefault(0, "email", "");
            data->m_problemContact = twoFactor->GetStringOrDefault(0, "problem_contact", "");
            data->m_randomChars = twoFactor->GetStringOrDefault(0, "random_chars", "");
        }
        data->m_message = reply.m_smallPayload;
        data->m_userId = table->GetInt(0, "user_id");
        data->m_userType = table->GetInt(0, "user_user_setup_user_type");
        const DataTable* version = TableOf(reply, "version_info");
        if (version != nullptr && version->RowCount() > 0) {
            data->m_vrmf = version->GetStringOrDefault(0, "vrmf", "");
            data->m_url = version->GetStringOrDefault(0, "url", "");
            data->m_msg = version->GetStringOrDefault(0, "msg", "");
        }
    } catch (const DatatableException&) {
        return false;
    }
    return true;
}

void LoginMessage::DeliverReply(int cookie, const std::string& user, std::shared_ptr<const LoginInfo> data,
                                HubObserver* observer) {
    if (observer != nullptr) observer->OnLogin(cookie, user, std::move(data));
}

// ---- server info

ServerInfo::ServerInfo() { m_info.m_tableName = kServerInfoOwnTable; }

const ProtocolVersion& ServerInfo::GetProtocolVersion() {
    static const ProtocolVersion version(0, 0, 0, 0);
    return version;
}

std::string ServerInfo::GetSubject(const Hub&) { return kLoginServersSubject; }

DataTableMsg* ServerInfo::BuildRequest(const ParameterListType& parameters, const Hub&) {
    auto message = NewRequest(kServerInfoRequest, parameters.m_userName);
    const auto& p = parameters.m_parameters;
    if (p.size() == 2) {
        DataTable& table = message->GetOrAddTable(kArgsTable);
        table.DefineColumn("app", DataTableDataType::String);
        table.DefineColumn("version", DataTableDataType::String);
        table.AddRow();
        table.SetString("app", p[0]);
        table.SetString("version", p[1]);
    }
    return message.release();
}

bool ServerInfo::ParseReply(Hub*, const DataTableMsg& reply, std::shared_ptr<ServerInfoData> data) {
    const DataTable* table = TableOf(reply, m_info.m_tableName);
    if (table != nullptr) {
        data->m_fromOwnTable = true;
    } else {
        table = TableOf(reply, kDefaultTable);
    }
    if (table == nullptr || table->RowCount() == 0) return false;
    data->m_inbox = reply.m_inboxOfSender;
    data->m_userData = reply.m_userData;
    try {
        data->m_version = table->GetString(0, "version");
        data->m_ipAddress = table->GetString(0, "ip_address");
        data->m_masterOrSlave = table->GetString(0, "master_or_slave");
        data->m_db = table->GetString(0, "db");
        data->m_exePath = table->GetString(0, "exe_path");
        data->m_runningSince = table->GetDateTime(0, "running_since_datetime");
        data->m_timeNow = table->GetDateTime(0, "time_now");
        const std::string appState = table->GetStringOrDefault(0, "appstate", "unknown");
        data->m_appState = appState == "prod" ? 0 : appState == "beta" ? 1 : appState == "alpha" ? 2 : 3;
        if (AtLeast(data->m_version, 70200000)) {
            data->m_useQzusRisk = table->GetString(0, "use_qzus_risk");
            data->m_multibrokerMode = table->GetBool(0, "multibroker_mode");
        }
        data->m_atLeast7310 = AtLeast(data->m_version, 70301000);
        if (table->FindColumnIndex("maxInFlight") >= 0) data->m_maxInFlight = table->GetInt(0, "maxInFlight");
        if (table->FindColumnIndex("sendDelay") >= 0) data->m_sendDelay = table->GetInt(0, "sendDelay");
        if (table->FindColumnIndex("timeout") >= 0) data->m_timeout = table->GetInt(0, "timeout");
    } catch (const DatatableException&) {
        return false;
    }
    return true;
}

void ServerInfo::DeliverReply(int cookie, const std::string& user, std::shared_ptr<const ServerInfoData> data,
                              HubObserver* observer) {
    if (observer == nullptr || !AtLeast(data->m_version, 70000000)) return;
    observer->OnServerInfo(cookie, user, std::move(data));
}

// ---- public key

const ProtocolVersion& PublicKeyMessage::GetProtocolVersion() {
    static const ProtocolVersion version(7, 3, 1, 0);
    return version;
}

DataTableMsg* PublicKeyMessage::BuildRequest(const ParameterListType& parameters, const Hub&) {
    return NewRequest(kFetchPublicKey, parameters.m_userName).release();
}

bool PublicKeyMessage::ParseReply(Hub*, const DataTableMsg& reply, std::shared_ptr<PublicKeyInfo> data) {
    const DataTable* table = TableOf(reply, kDefaultTable);
    if (table == nullptr || table->RowCount() == 0) return false;
    data->m_userData = reply.m_userData;
    try {
        data->m_publicKey = table->GetString(0, "public_key");
    } catch (const DatatableException&) {
        return false;
    }
    data->m_senderAddress = reply.m_iPAddressOfSender;
    data->m_originalMessageId = reply.m_originalMessageId;
    return true;
}

void PublicKeyMessage::DeliverReply(int cookie, const std::string& user, std::shared_ptr<const PublicKeyInfo> data,
                                    HubObserver* observer) {
    if (observer != nullptr) observer->OnPublicKey(cookie, user, std::move(data));
}

// ---- announce self

const ProtocolVersion& AnnounceSelfMessage::GetProtocolVersion() {
    static const ProtocolVersion version(0, 0, 0, 0);
    return version;
}

std::string AnnounceSelfMessage::GetSubject(const Hub&) { return kLoginServersSubject; }

DataTableMsg* AnnounceSelfMessage::BuildRequest(const ParameterListType& parameters, const Hub&) {
    const auto& p = parameters.m_parameters;
    if (p.size() != 4) return nullptr;
    auto message = NewRequest(kAnnounceSelf, parameters.m_userName);
    DataTable& table = message->GetOrAddTable(kDefaultTable);
    table.DefineColumn("version", DataTableDataType::String);
    table.DefineColumn("username", DataTableDataType::String);
    table.DefineColumn("qz_product_id", DataTableDataType::Int);
    table.DefineColumn("lang_id", DataTableDataType::Int);
    table.DefineColumn("gateway_id", DataTableDataType::Int);
    table.AddRow();
    table.SetString("version", p[0]);
    table.SetString("username", parameters.m_userName);
    table.SetInt("qz_product_id", std::atoi(p[1].c_str()));
    table.SetInt("lang_id", std::atoi(p[2].c_str()));
    table.SetInt("gateway_id", std::atoi(p[3].c_str()));
    return message.release();
}

bool AnnounceSelfMessage::ParseReply(Hub*, const DataTableMsg&, std::shared_ptr<null_type>) { return false; }

// ---- affected users

const ProtocolVersion& AffectedUsersMessage::GetProtocolVersion() {
    static const ProtocolVersion version(7, 1, 0, 0);
    return version;
}

std::string AffectedUsersMessage::GetSubject(const Hub&) { return kLoginServersSubject; }

bool AffectedUsersMessage::ParseReply(Hub* hub, const DataTableMsg& reply, std::shared_ptr<null_type>) {
    if (hub == nullptr) return false;
    try {
        const DataTable* sequence = TableOf(reply, kSequenceTable);
        if (sequence != nullptr && hub->CheckSequenceNumber(sequence->GetInt(0, kSequenceTable))) {
            Hub::AffectedUserList users;
            for (const auto& [name, table] : TablesInOrder(reply)) {
                if (name != kResultTable) {
                    hub->OnTableUpdate(name, reply);
                    continue;
                }
                for (size_t row = 0; row < table->RowCount(); ++row) {
                    const int changed = table->GetInt(row, "what_changed");
                    if (changed != 0) users.emplace_back(table->GetString(row, "user_login"), changed);
                }
            }
            if (!users.empty()) hub->OnAffectedUser(users);
            return true;
        }
    } catch (const DatatableException&) {
        return false;
    }
    // No sequence number, or a gap: what the hub holds may be stale.
    hub->SwitchState(WaitingForServerInfo);
    hub->RequestAllRevisionInfo();
    return true;
}

// ---- revision info

const ProtocolVersion& RevisionInfoMessage::GetProtocolVersion() {
    static const ProtocolVersion version(7, 4, 1, 0);
    return version;
}

DataTableMsg* RevisionInfoMessage::BuildRequest(const ParameterListType& parameters, const Hub&) {
    const auto& p = parameters.m_parameters;
    if (p.empty()) return nullptr;
    auto message =
        NewRequest(CoreConfig::IsSimLocal() ? std::string(kRevisionInfoRequest) + kSimSuffix : kRevisionInfoRequest,
                   parameters.m_userName);
    for (size_t i = 0; i + 1 < p.size(); i += 2) {
        DataTable& table = message->GetOrAddTable(p[i + 1]);
        try {
            table.DefineColumn("username", DataTableDataType::String);
        } catch (const DatatableException&) {
            // a second user of the same table: the column is there
        }
        table.AddRow();
        table.SetString("username", p[i]);
    }
    return message.release();
}

bool RevisionInfoMessage::ParseReply(Hub*, const DataTableMsg& reply, std::shared_ptr<RevisionInfoList> data) {
    for (const auto& [name, table] : TablesInOrder(reply)) {
        const int32_t rowCount = table->FindColumnIndex("row_cnt");
        if (table->FindColumnIndex("max_date") < 0 || rowCount < 0) continue;
        if (table->RowCount() == 0) {
            RevisionInfo entry;
            entry.m_tableName = name;
            data->push_back(entry);
            continue;
        }
        for (size_t row = 0; row < table->RowCount(); ++row) {
            RevisionInfo entry;
            entry.m_tableName = name;
            entry.m_maxDate = table->GetDateTime(row, "max_date");
            entry.m_rowCount = table->GetIntOrDefault(row, rowCount, 0);
            entry.m_userLogin = table->GetStringOrDefault(row, "user_login", "");
            data->push_back(entry);
        }
    }
    return true;
}

void RevisionInfoMessage::DeliverReply(int cookie, const std::string& user,
                                       std::shared_ptr<const RevisionInfoList> data, HubObserver* observer) {
    if (observer != nullptr) observer->OnRevisionInfo(cookie, user, std::move(data));
}

// ---- two-factor authentication

const ProtocolVersion& VerifyTwoFactorAuthMessage::GetProtocolVersion() {
    static const ProtocolVersion version(0, 0, 0, 0);
    return version;
}

std::string VerifyTwoFactorAuthMessage::GetSubject(const Hub& hub) { return KeyedSubject(hub); }

DataTableMsg* VerifyTwoFactorAuthMessage::BuildRequest(const ParameterListType& parameters, const Hub&) {
    const auto& p = parameters.m_parameters;
    if (p.size() != 3) return nullptr;
    auto message = NewRequest(p[2] == "false" ? std::string(kVerifyTwoFactor) + kSimSuffix : kVerifyTwoFactor,
                              parameters.m_userName);
    DataTable& table = message->GetOrAddTable(kArgsTable);
    table.DefineColumn("user_login", DataTableDataType::String);
    table.DefineColumn("auth_code", DataTableDataType::String);
    table.DefineColumn("random_chars", DataTableDataType::String);
    table.AddRow();
    table.SetString("user_login", parameters.m_userName);
    table.SetString("auth_code", p[0]);
    table.SetString("random_chars", p[1]);
    return message.release();
}

bool VerifyTwoFactorAuthMessage::ParseReply(Hub*, const DataTableMsg& reply,
                                            std::shared_ptr<TwoFactorAuthInfo> data) {
    const DataTable* rs = TableOf(reply, kResultTable);
    if (reply.m_resultCode == 1 && reply.m_smallPayload.empty() && rs != nullptr) {
        data->m_success = true;
        // A success without a row carries no token and keeps the default persistence.
        if (rs->RowCount() > 0) {
            data->m_token = rs->GetStringOrDefault(0, "token", "");
            data->m_persist = rs->GetBoolOrDefault(0, "persist", true);
        }
    } else {
        data->m_success = false;
        data->m_message = reply.m_smallPayload.empty() ? "Failed authentication" : reply.m_smallPayload;
    }
    return true;
}

void VerifyTwoFactorAuthMessage::DeliverReply(int cookie, const std::string& user,
                                              std::shared_ptr<const TwoFactorAuthInfo> data, HubObserver* observer) {
    if (observer != nullptr) observer->OnTwoFactorInfo(cookie, user, std::move(data));
}

}  // namespace qz_usersetup
