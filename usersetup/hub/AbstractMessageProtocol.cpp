#include "usersetup/hub/AbstractMessageProtocol.h"

#include "usersetup/hub/Hub.h"

namespace qz_usersetup {

AbstractMessageProtocol::~AbstractMessageProtocol() = default;

std::string AbstractMessageProtocol::GetSubject(const Hub& hub) {
    ServerInfoData server;
    if (!hub.GetConnectedServerinfo(server)) return {};
    return server.m_inbox;
}

void AbstractMessageProtocol::Subscribe(Hub* hub, const std::string& user, const ParameterListType& parameters) {
    if (hub != nullptr) hub->AddSubscription(user, m_info.m_dataName, parameters);
}

bool AbstractMessageProtocol::ExpectsReply() { return true; }

const qz_datatable_ns::DataTable* AbstractMessageProtocol::FindResultTable(
    const qz_datatable_ns::DataTableMsg& message) {
    const auto& tables = message.Tables();
    if (!m_info.m_tableName.empty()) {
        const auto named = tables.find(m_info.m_tableName);
        if (named != tables.end()) return &named->second;
    }
    const auto rs = tables.find("rs");
    return rs == tables.end() ? nullptr : &rs->second;
}

ProtocolInfo& AbstractMessageProtocol::GetInfo() { return m_info; }

qz_datatable_ns::DataTableMsg* AbstractMessageProtocol::CreateRequest(const ParameterListType& parameters,
                                                                      bool /*flag*/, const Hub& hub) {
    return BuildRequest(parameters, hub);
}

int AbstractMessageProtocol::ReservedOperation() { return 0; }

}  // namespace qz_usersetup
