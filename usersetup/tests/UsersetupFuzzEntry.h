#pragma once
// The entries of the user-setup library's fuzz targets and of their regression fixtures: the
// data-table records and their parts as they arrive, and the hub's protocol replies read from a
// data-table message. Every failure must be an exception or a refused reply, never a crash.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "core/CoreRegistration.h"
#include "core/tests/CoreFuzzEntry.h"
#include "usersetup/DataTableMsg.h"
#include "usersetup/hub/CommonProtocols.h"

namespace usersetup_test {

// A message as a receiver takes it: its tables read back from their text, each cell asked for.
inline void ReadMessage(const qz_datatable_ns::DataTableMsg& message) {
    qz_datatable_ns::DataTableMsg again;
    again.ReadTablesText(message.WriteTablesText());
    for (const auto& [name, table] : message.Tables()) (void)again.FindTable(name);
}

inline void InspectDataTable(qz_stream_ns::Streamable* record) {
    if (auto* part = dynamic_cast<qz_datatable_ns::StringPart*>(record)) {
        std::ostringstream printed;
        part->Print(printed);
        (void)part->GetPendingKey();
        ReadMessage(qz_datatable_ns::DataTableMsg(*part));
    } else if (auto* message = dynamic_cast<qz_datatable_ns::DataTableMsg*>(record)) {
        ReadMessage(*message);
    }
}

// The input as a received record, then as the tables text of a message.
inline void RunDataTableInput(const uint8_t* data, size_t size) {
    qz_core_ns::RegisterCoreRecordClasses();
    qz_core_test::RebuildPayload(data, size, InspectDataTable);
    try {
        qz_datatable_ns::DataTableMsg message;
        message.ReadTablesText(reinterpret_cast<const char*>(data), size);
        ReadMessage(message);
    } catch (const std::exception&) {
    }
}

// Every reply the hub parses without a hub of its own at hand.
inline void ParseReplies(const qz_datatable_ns::DataTableMsg& reply) {
    qz_usersetup::LoginMessage login;
    login.ParseReply(nullptr, reply, std::make_shared<qz_usersetup::LoginInfo>());
    qz_usersetup::ServerInfo server;
    server.ParseReply(nullptr, reply, std::make_shared<qz_usersetup::ServerInfoData>());
    qz_usersetup::PublicKeyMessage key;
    key.ParseReply(nullptr, reply, std::make_shared<qz_usersetup::PublicKeyInfo>());
    qz_usersetup::RevisionInfoMessage revisions;
    revisions.ParseReply(nullptr, reply, std::make_shared<qz_usersetup::RevisionInfoList>());
    qz_usersetup::VerifyTwoFactorAuthMessage twoFactor;
    twoFactor.ParseReply(nullptr, reply, std::make_shared<qz_usersetup::TwoFactorAuthInfo>());
}

// The input as the tables text of a reply (the first byte its result code), then as a received
// data-table record.
inline void RunHubInput(const uint8_t* data, size_t size) {
    qz_core_ns::RegisterCoreRecordClasses();
    try {
        qz_datatable_ns::DataTableMsg reply;
        if (size > 0) reply.m_resultCode = static_cast<int8_t>(data[0]);
        reply.ReadTablesText(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);
        ParseReplies(reply);
    } catch (const std::exception&) {
    }
    qz_core_test::RebuildPayload(data, size, [](qz_stream_ns::Streamable* record) {
        if (auto* message = dynamic_cast<qz_datatable_ns::DataTableMsg*>(record)) ParseReplies(*message);
    });
}

}  // namespace usersetup_test
