#pragma once
// The data-table message of the user-setup traffic, and the part records it travels in.
#include <cstdint>
#include <ostream>
#include <string>
#include <unordered_map>

#include "stream/Streamable.h"
#include "usersetup/DataTable.h"
#include "usersetup/UsersetupClassCodes.h"

namespace qz_datatable_ns {

class StringPart;

// The fields a data-table message and each of its parts carry alike.
struct DataTableMsgFields {
    std::string m_messageName;
    int32_t m_userId = 0;
    int32_t m_resultCode = 0;
    int32_t m_newRecordId = 0;
    std::string m_dateSnapshot;
    std::string m_userData;
    uint32_t m_sendersMessageId = 0;
    uint32_t m_originalMessageId = 0;
    std::string m_iPAddressOfSender;
    int32_t m_processIdOfSender = 0;
    std::string m_appNameOfSender;
    std::string m_inboxOfSender;
};

// The name of the table that carries the data-table version of a sent message.
inline constexpr const char* kVersionTableName = "DATATABLE_VERSION";

// A named request or reply with identity and result fields and any number of named tables
// (class code 4226). It has no fast form: it travels in the standard form.
class DataTableMsg : public qz_stream_ns::Streamable, public DataTableMsgFields {
public:
    // Numbers 0, strings empty, no tables, then the sender's identity with a new message id.
    DataTableMsg();
    // The fields of the part (no small payload, no new message id) and the tables of its text.
    explicit DataTableMsg(const StringPart& part);
    ~DataTableMsg() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;

    // The executable's path, the next message id of the process (the first is 1), the local
    // IPv4 address and the process id.
    void FillSenderIdentity();

    // The table of the name, made empty when absent (a name holding a byte 0x00-0x05 throws).
    DataTable& GetOrAddTable(const std::string& name);
    DataTable* FindTable(const std::string& name);
    void RemoveVersionTable();
    // The text form of all tables, its closing NUL included; throws DatatableException for a
    // name or cell that holds a byte 0x00-0x05.
    std::string WriteTablesText() const;
    // Adds the tables of a text form of length bytes; DatatableException when it is malformed.
    void ReadTablesText(const char* text, size_t length);
    void ReadTablesText(const std::string& text) { ReadTablesText(text.data(), text.size()); }

    uint32_t GetSendersMessageId() const { return m_sendersMessageId; }
    std::string GetIPAddressOfSender() const { return m_iPAddressOfSender; }
    std::string GetAppNameOfSender() const { return m_appNameOfSender; }
    std::string GetInboxOfSender() const { return m_inboxOfSender; }
    const std::unordered_map<std::string, DataTable>& Tables() const { return m_tables; }

    // Travels only when the message itself is streamed (a StringPart does not carry it).
    std::string m_smallPayload;
    std::unordered_map<std::string, DataTable> m_tables;
};

// One slice of the tables text of a split message, with the message's fields (class code 4225).
class StringPart : public qz_stream_ns::Streamable, public DataTableMsgFields {
public:
    StringPart() = default;
    // The message's fields; the text and the part numbers are set by the sender.
    explicit StringPart(const DataTableMsg& message);
    StringPart(const StringPart& other) = default;
    StringPart& operator=(const StringPart& other) = default;
    ~StringPart() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;

    // "<inbox> <message id> <address> <process id>" and a NUL that belongs to the key.
    std::string GetPendingKey() const;
    // ",part:<n>,tot parts:<t>,type:<name>,result:<r>,userdata:<d>,ip:<a>,proc:<p>,app:<x>,inbox:<i>"
    // and a NUL.
    void Print(std::ostream& out) const;

    int32_t m_totalParts = 0;
    int32_t m_thisPart = 0;
    std::string m_string;
};

}  // namespace qz_datatable_ns
