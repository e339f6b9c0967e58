#include "usersetup/palvoren_hub/VersionMessages.h"

#include <typeinfo>

#include "coreutils/log/QZLogger.h"
#include "usersetup/DataTable.h"
#include "usersetup/DataTableMsg.h"

namespace qz_usersetup {

using qz_datatable_ns::DataTable;
using qz_datatable_ns::DataTableMsg;
using qz_datatable_ns::DatatableException;

namespace {

// The log lines of one of the two requests.
struct ReplyTexts {
    uint32_t nullId;
    const char* nullText;
    uint32_t noRowsId;
    const char* noRowsText;
    uint32_t errorId;
    const char* errorPrefix;  // before the exception's text
    uint32_t castId;
};

constexpr ReplyTexts kServerTexts{10136936, "Incoming GetRecentServerVersionsMessage message was null",
                                  10136937, "Incoming GetRecentServerVersionsMessage had no rows",
                                  10136938, "Incoming GetRecentServerVersionsMessage encountered the error ",
                                  10136939};
constexpr ReplyTexts kClientTexts{10136940, "Incoming GetRecentClientVersionsMessage message was null",
                                  10136941, "Incoming GetRecentClientVersionsMessage had no rows",
                                  10136942, "",
                                  10136943};

void LogError(uint32_t id, const char* text) {
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityError, id, "%s", text);
}

int LanguageOf(const DataTable& table, size_t row) {
    return table.FindColumnIndex("ipv_lang_id") >= 0 ? table.GetInt(row, "ipv_lang_id") : -1;
}

void Fill(const DataTable& table, size_t row, ServerVersionEntry& entry) {
    entry.m_marketName = table.GetString(row, "market_name");
    entry.m_gatewayName = table.GetString(row, "gateway_name");
    entry.m_productName = table.GetString(row, "ipv_qz_product_name");
    entry.m_version = table.GetString(row, "ipv_version");
    entry.m_lastSeen = table.GetDateTime(row, "last_seen_datetime");
    entry.m_languageId = LanguageOf(table, row);
}

void Fill(const DataTable& table, size_t row, ClientVersionEntry& entry) {
    entry.m_productName = table.GetString(row, "ipv_qz_product_name");
    entry.m_version = table.GetString(row, "ipv_version");
    entry.m_lastSeen = table.GetDateTime(row, "last_seen_datetime");
    entry.m_languageId = LanguageOf(table, row);
}

// One entry per row of the table "rs"; a faulty cell ends the filling, the rest stay empty.
template <class List>
void ParseList(AbstractMessageProtocol& protocol, const DataTableMsg& reply, List& list, const ReplyTexts& texts) {
    const DataTable* table = protocol.FindResultTable(reply);
    if (table == nullptr) {
        LogError(texts.nullId, texts.nullText);
        return;
    }
    if (table->RowCount() == 0) {
        LogError(texts.noRowsId, texts.noRowsText);
        return;
    }
    list.resize(table->RowCount());
    try {
        for (size_t row = 0; row < list.size(); ++row) Fill(*table, row, list[row]);
    } catch (const DatatableException& e) {
        qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityError, texts.errorId, "%s%s", texts.errorPrefix,
                              e.what());
    }
}

// The observer as a version observer; a failed cast is logged and delivers nothing.
PalvorenHubObserver* VersionObserverOf(HubObserver* observer, uint32_t castId) {
    const char* error = "no observer";
    if (observer != nullptr) {
        try {
            return &dynamic_cast<PalvorenHubObserver&>(*observer);
        } catch (const std::bad_cast& e) {
            error = e.what();
        }
    }
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityError, castId,
                          "Could not complete the cast of the Palvoren observer with error %s", error);
    return nullptr;
}

DataTableMsg* NamedRequest(const char* name) {
    auto* message = new DataTableMsg;
    message->m_messageName = name;
    return message;
}

const ProtocolVersion& VersionListsProtocolVersion() {
    static const ProtocolVersion version(7, 4, 0, 43);
    return version;
}

}  // namespace

const char* LanguageName(int languageId) {
    switch (languageId) {
        case 0:
            return "None";
        case 9:
        case 1033:
            return "English";
        case 17:
        case 1041:
            return "Japanese";
        default:
            return "Unknown";
    }
}

void PalvorenHubObserver::OnServerVersionList(int, std::shared_ptr<const ServerVersionList>) {}
void PalvorenHubObserver::OnClientVersionList(int, std::shared_ptr<const ClientVersionList>) {}

// ---- server versions

const ProtocolVersion& GetRecentServerVersionsMessage::GetProtocolVersion() { return VersionListsProtocolVersion(); }

DataTableMsg* GetRecentServerVersionsMessage::BuildRequest(const ParameterListType&, const Hub&) {
    return NamedRequest(version_texts::kServerVersionsRequest);
}

bool GetRecentServerVersionsMessage::ParseReply(Hub*, const DataTableMsg& reply,
                                                std::shared_ptr<ServerVersionList> data) {
    ParseList(*this, reply, *data, kServerTexts);
    return true;
}

void GetRecentServerVersionsMessage::DeliverReply(int cookie, const std::string&,
                                                  std::shared_ptr<const ServerVersionList> data,
                                                  HubObserver* observer) {
    if (PalvorenHubObserver* versions = VersionObserverOf(observer, kServerTexts.castId))
        versions->OnServerVersionList(cookie, std::move(data));
}

// ---- client versions

const ProtocolVersion& GetRecentClientVersionsMessage::GetProtocolVersion() { return VersionListsProtocolVersion(); }

DataTableMsg* GetRecentClientVersionsMessage::BuildRequest(const ParameterListType&, const Hub&) {
    return NamedRequest(version_texts::kClientVersionsRequest);
}

bool GetRecentClientVersionsMessage::ParseReply(Hub*, const DataTableMsg& reply,
                                                std::shared_ptr<ClientVersionList> data) {
    ParseList(*this, reply, *data, kClientTexts);
    return true;
}

void GetRecentClientVersionsMessage::DeliverReply(int cookie, const std::string&,
                                                  std::shared_ptr<const ClientVersionList> data,
                                                  HubObserver* observer) {
    if (PalvorenHubObserver* versions = VersionObserverOf(observer, kClientTexts.castId))
        versions->OnClientVersionList(cookie, std::move(data));
}

}  // namespace qz_usersetup
