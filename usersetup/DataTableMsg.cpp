#include "usersetup/DataTableMsg.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>

#include "coreutils/osabstraction/ProcessIdentity.h"
#include "coreutils/osabstraction/SysPaths.h"
#include "stream/StreamContext.h"

namespace qz_datatable_ns {

using qz_stream_ns::kStreamWrite;
using qz_stream_ns::StreamContext;
using qz_stream_ns::VerClsId;

namespace {

// The process's message ids: the first message gets 1.
std::atomic<uint32_t> g_messageIds{0};

const char* const kVersionTableTail = "fix_without_protocol_break";

// The result fields and the sender's fields, streamed alike by a message and its parts.
void StreamResultFields(StreamContext& ctx, int mode, DataTableMsgFields& f) {
    if (mode == kStreamWrite) {
        ctx.WriteInt("m_userId", f.m_userId);
        ctx.WriteInt("m_resultCode", f.m_resultCode);
        ctx.WriteInt("m_newRecordId", f.m_newRecordId);
        ctx.WriteString("m_dateSnapshot", f.m_dateSnapshot);
        ctx.WriteString("m_userData", f.m_userData);
        return;
    }
    ctx.ReadInt(f.m_userId);
    ctx.ReadInt(f.m_resultCode);
    ctx.ReadInt(f.m_newRecordId);
    ctx.ReadString(f.m_dateSnapshot);
    ctx.ReadString(f.m_userData);
}

void StreamSenderFields(StreamContext& ctx, int mode, DataTableMsgFields& f) {
    if (mode == kStreamWrite) {
        ctx.WriteUInt("m_sendersMessageId", f.m_sendersMessageId);
        ctx.WriteUInt("m_originalMessageId", f.m_originalMessageId);
        ctx.WriteString("m_iPAddressOfSender", f.m_iPAddressOfSender);
        ctx.WriteInt("m_processIdOfSender", f.m_processIdOfSender);
        ctx.WriteString("m_appNameOfSender", f.m_appNameOfSender);
        ctx.WriteString("m_inboxOfSender", f.m_inboxOfSender);
        return;
    }
    ctx.ReadUInt(f.m_sendersMessageId);
    ctx.ReadUInt(f.m_originalMessageId);
    ctx.ReadString(f.m_iPAddressOfSender);
    ctx.ReadInt(f.m_processIdOfSender);
    ctx.ReadString(f.m_appNameOfSender);
    ctx.ReadString(f.m_inboxOfSender);
}

void StreamString(StreamContext& ctx, int mode, const char* name, std::string& value) {
    if (mode == kStreamWrite) ctx.WriteString(name, value);
    else ctx.ReadString(value);
}

}  // namespace

// ---- DataTableMsg ----

DataTableMsg::DataTableMsg() { FillSenderIdentity(); }

DataTableMsg::DataTableMsg(const StringPart& part) : DataTableMsgFields(part) {
    ReadTablesText(part.m_string);
}

DataTableMsg::~DataTableMsg() = default;

QZ_DEFINE_VERCLSID(DataTableMsg, DataTableMsg_cc, "DataTableMsg")

void DataTableMsg::FillSenderIdentity() {
    std::string path;
    if (qz_coreutils_ns::SysGetExecutablePath(path)) m_appNameOfSender = path;
    m_sendersMessageId = g_messageIds.fetch_add(1) + 1;
    uint32_t address = 0;
    qz_coreutils_ns::SysGetIPAddress(&address, std::string());
    char dotted[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    if (inet_ntop(AF_INET, &a, dotted, sizeof dotted) != nullptr) m_iPAddressOfSender = dotted;
    m_processIdOfSender = static_cast<int32_t>(::getpid());
}

StreamContext& DataTableMsg::Stream(StreamContext& ctx, int mode) {
    Streamable::Stream(ctx, mode);
    StreamString(ctx, mode, "m_messageName", m_messageName);
    StreamResultFields(ctx, mode, *this);
    StreamString(ctx, mode, "m_smallPayload", m_smallPayload);
    StreamSenderFields(ctx, mode, *this);
    if (mode == kStreamWrite) {
        ctx.WriteUInt("mapSize", static_cast<uint32_t>(m_tables.size()));
        for (const auto& [name, table] : m_tables) {
            ctx.WriteString("tableName", name);
            ctx.WriteStringVector("dataTable.m_columnNames", table.m_columnNames);
            ctx.WriteEnumVector("dataTable.m_columnTypes", table.m_columnTypes);
            ctx.WriteStringTable("dataTable.m_rows", table.m_rows);
        }
        return ctx;
    }
    m_tables.clear();
    uint32_t count = 0;
    ctx.ReadUInt(count);
    std::string name;
    for (uint32_t i = 0; i < count; ++i) {
        ctx.ReadString(name);
        DataTable& table = m_tables[name];
        ctx.ReadStringVector(table.m_columnNames);
        ctx.ReadEnumVector(table.m_columnTypes);
        ctx.ReadStringTable(table.m_rows);
    }
    return ctx;
}

DataTable& DataTableMsg::GetOrAddTable(const std::string& name) {
    const auto it = m_tables.find(name);
    if (it != m_tables.end()) return it->second;
    if (HoldsStructureByte(name))
        ThrowDatatableError("DataTableMsg::GetOrAddTable - a table name may not hold the bytes 0x00 to 0x05");
    return m_tables[name];
}

DataTable* DataTableMsg::FindTable(const std::string& name) {
    const auto it = m_tables.find(name);
    return it == m_tables.end() ? nullptr : &it->second;
}

void DataTableMsg::RemoveVersionTable() { m_tables.erase(kVersionTableName); }

std::string DataTableMsg::WriteTablesText() const {
    std::string text;
    const DataTable* last = nullptr;
    for (const auto& [name, table] : m_tables) {
        if (HoldsStructureByte(name))
            ThrowDatatableError("DataTableMsg::WriteTablesText - a table name may not hold the bytes 0x00 to 0x05");
        if (last != nullptr) text += kTableEnd;
        text += name;
        text += kTableNameEnd;
        table.AppendText(text);
        last = &table;
    }
    // A row-less last table must be followed by a 0x04 right after its types.
    if (last != nullptr && last->RowCount() == 0) {
        text += kTableEnd;
        text += kVersionTableTail;
    }
    text += '\0';
    return text;
}

void DataTableMsg::ReadTablesText(const char* text, size_t length) {
    if (length == 0) return;
    size_t start = 0;
    for (;;) {
        if (start >= length) ThrowDatatableError("DataTableMsg::ReadTablesText - the text ends without a terminator");
        size_t end = start;
        while (end < length && text[end] != kTableNameEnd && text[end] != '\0') ++end;
        if (end == length) ThrowDatatableError("DataTableMsg::ReadTablesText - the text ends without a terminator");
        // The tail after a row-less last table, and the closing NUL, end the text.
        if (text[end] == '\0') return;
        DataTable& table = m_tables[std::string(text + start, end - start)];
        const int64_t stop = table.ReadText(text + end + 1, length - end - 1);
        if (stop < 0) return;
        start = end + 1 + static_cast<size_t>(stop) + 1;
    }
}

// ---- StringPart ----

StringPart::StringPart(const DataTableMsg& message) : DataTableMsgFields(message) {}

StringPart::~StringPart() = default;

QZ_DEFINE_VERCLSID(StringPart, StringPart_cc, "StringPart")

StreamContext& StringPart::Stream(StreamContext& ctx, int mode) {
    Streamable::Stream(ctx, mode);
    if (mode == kStreamWrite) {
        ctx.WriteInt("m_totalParts", m_totalParts);
        ctx.WriteInt("m_thisPart", m_thisPart);
    } else {
        ctx.ReadInt(m_totalParts);
        ctx.ReadInt(m_thisPart);
    }
    StreamString(ctx, mode, "m_string", m_string);
    StreamResultFields(ctx, mode, *this);
    StreamSenderFields(ctx, mode, *this);
    StreamString(ctx, mode, "m_messageName", m_messageName);
    return ctx;
}

std::string StringPart::GetPendingKey() const {
    std::string key = m_inboxOfSender + " " + std::to_string(m_sendersMessageId) + " " + m_iPAddressOfSender + " " +
                      std::to_string(m_processIdOfSender);
    key += '\0';
    return key;
}

void StringPart::Print(std::ostream& out) const {
    out << ",part:" << m_thisPart << ",tot parts:" << m_totalParts << ",type:" << m_messageName
        << ",result:" << m_resultCode << ",userdata:" << m_userData << ",ip:" << m_iPAddressOfSender
        << ",proc:" << m_processIdOfSender << ",app:" << m_appNameOfSender << ",inbox:" << m_inboxOfSender << '\0';
}

}  // namespace qz_datatable_ns
