// The data-table message and its parts: streamed bytes, the text form of a message's tables,
// the pending key and the sender's identity.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <functional>
#include <sstream>

#include "coreutils/osabstraction/SysPaths.h"
#include "stream/DOVFactoryRegistry.h"
#include "usersetup/DataTableMsg.h"
#include "usersetup/tests/UsersetupTestSupport.h"

using namespace qz_datatable_ns;
using qz_stream_ns::FastStreamBuffer;
using qz_stream_ns::StreamContext;
using usersetup_test::ErrorOf;
using usersetup_test::Hex;
using usersetup_test::ToHex;

namespace {

std::string Bytes(qz_stream_ns::Streamable& record) {
    FastStreamBuffer buffer(0, true);
    StreamContext ctx(buffer, true);
    ctx.WriteStreamable("record", record);
    return buffer.ToString();
}

void Read(const std::string& bytes, qz_stream_ns::Streamable& record) {
    FastStreamBuffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    StreamContext ctx(buffer, false);
    ctx.ReadStreamable(record);
}

// A message with every field set and no sender identity of this process.
DataTableMsg Message() {
    DataTableMsg m;
    m.m_messageName = "N";
    m.m_userId = 1;
    m.m_resultCode = 2;
    m.m_newRecordId = 3;
    m.m_dateSnapshot = "";
    m.m_userData = "";
    m.m_smallPayload = "";
    m.m_sendersMessageId = 5;
    m.m_originalMessageId = 6;
    m.m_iPAddressOfSender = "";
    m.m_processIdOfSender = 7;
    m.m_appNameOfSender = "";
    m.m_inboxOfSender = "";
    return m;
}

StringPart Part() {
    StringPart p;
    p.m_totalParts = 2;
    p.m_thisPart = 1;
    p.m_string = "ab";
    p.m_messageName = "N";
    p.m_sendersMessageId = 9;
    p.m_iPAddressOfSender = "10.0.0.1";
    p.m_processIdOfSender = 42;
    p.m_inboxOfSender = "_IX.1";
    return p;
}

}  // namespace

TEST(DataTableMsgRecord, StreamedBytesAsComputedByHand) {
    DataTableMsg m = Message();
    DataTable& t = m.GetOrAddTable("t");
    t.DefineColumn("a", DataTableDataType::String);
    t.AddRow();
    t.SetString("a", "x");
    const std::string expected =
        // tag, class code 4226, version 700
        "44 4F 56 01 82 10 85 3C "
        // m_messageName, m_userId, m_resultCode, m_newRecordId, m_dateSnapshot, m_userData, m_smallPayload
        "01 4E 01 00 00 00 02 00 00 00 03 00 00 00 00 00 00 "
        // m_sendersMessageId, m_originalMessageId, m_iPAddressOfSender, m_processIdOfSender,
        // m_appNameOfSender, m_inboxOfSender
        "05 00 00 00 06 00 00 00 00 07 00 00 00 00 00 "
        // mapSize, tableName, the names, the types, the rows
        "01 00 00 00 01 74 01 01 61 01 00 00 00 00 01 01 01 78";
    EXPECT_EQ(ToHex(Bytes(m)), expected);

    StringPart p = Part();
    EXPECT_EQ(ToHex(Bytes(p)),
              "44 4F 56 01 81 10 85 3C "
              // m_totalParts, m_thisPart, m_string
              "02 00 00 00 01 00 00 00 02 61 62 "
              // m_userId, m_resultCode, m_newRecordId, m_dateSnapshot, m_userData
              "00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
              // m_sendersMessageId, m_originalMessageId, m_iPAddressOfSender
              "09 00 00 00 00 00 00 00 08 31 30 2E 30 2E 30 2E 31 "
              // m_processIdOfSender, m_appNameOfSender, m_inboxOfSender, m_messageName
              "2A 00 00 00 00 05 5F 49 58 2E 31 01 4E");
}

TEST(DataTableMsgRecord, RoundTripsAndTheRegistry) {
    DataTableMsg m = Message();
    m.m_smallPayload = "small";
    DataTable& t = m.GetOrAddTable("t");
    t.DefineColumn("a", DataTableDataType::String);
    t.DefineColumn("n", DataTableDataType::Int);
    t.AddRow();
    t.SetString("a", std::string("x\x06y"));
    t.SetInt("n", -3);
    m.GetOrAddTable("empty");

    // A reused message keeps none of its old tables.
    DataTableMsg read;
    read.GetOrAddTable("old");
    Read(Bytes(m), read);
    EXPECT_EQ(read.m_smallPayload, "small");
    EXPECT_EQ(read.m_processIdOfSender, 7);
    ASSERT_EQ(read.m_tables.size(), 2u);
    EXPECT_EQ(read.FindTable("old"), nullptr);
    EXPECT_EQ(read.FindTable("t")->GetString(0, "a"), "x\x06y");
    EXPECT_EQ(read.FindTable("t")->GetInt(0, "n"), -3);
    EXPECT_EQ(read.FindTable("empty")->RowCount(), 0u);

    StringPart p = Part();
    StringPart back;
    Read(Bytes(p), back);
    EXPECT_EQ(back.GetPendingKey(), p.GetPendingKey());
    EXPECT_EQ(back.m_string, "ab");
    EXPECT_EQ(back.m_totalParts, 2);

    // The registry makes both from their class codes.
    for (uint16_t code : {StringPart_cc, DataTableMsg_cc}) {
        qz_stream_ns::Streamable* made = qz_stream_ns::DOVFactoryRegistry::CreateObject(qz_stream_ns::VerClsId(code));
        ASSERT_NE(made, nullptr) << code;
        EXPECT_EQ(made->GetVerClsId().GetClassCode(), code);
        qz_stream_ns::DOVFactoryRegistry::DestroyObject(made);
    }
    std::string name;
    ASSERT_TRUE(qz_stream_ns::DOVFactoryRegistry::NameForCode(DataTableMsg_cc, name));
    EXPECT_EQ(name, "DataTableMsg");
}

TEST(DataTableMsgText, BytesOfTheTablesText) {
    struct Case {
        const char* name;
        std::function<void(DataTableMsg&)> fill;
        std::string expected;
    } cases[] = {
        {"no tables", [](DataTableMsg&) {}, "00"},
        {"a row-less table gets the tail",
         [](DataTableMsg& m) { m.GetOrAddTable("t").DefineColumn("c", DataTableDataType::String); },
         "74 05 63 01 30 01 04 " + ToHex("fix_without_protocol_break") + " 00"},
        {"the version table alone",
         [](DataTableMsg& m) {
             DataTable& v = m.GetOrAddTable("DATATABLE_VERSION");
             v.DefineColumn("DATATABLE_VERSION", DataTableDataType::Int);
             v.AddRow();
             v.SetInt("DATATABLE_VERSION", 4);
         },
         ToHex("DATATABLE_VERSION") + " 05 " + ToHex("DATATABLE_VERSION") + " 01 31 01 34 00"},
    };
    for (const Case& c : cases) {
        DataTableMsg m;
        c.fill(m);
        EXPECT_EQ(ToHex(m.WriteTablesText()), c.expected) << c.name;
    }
    DataTableMsg version;
    cases[2].fill(version);
    EXPECT_EQ(version.WriteTablesText().size(), 40u);
}

TEST(DataTableMsgText, ReadsBackWhatItWrites) {
    DataTableMsg m;
    DataTable& t = m.GetOrAddTable("t");
    t.DefineColumn("c", DataTableDataType::String);
    DataTable& u = m.GetOrAddTable("u");
    u.DefineColumn("a", DataTableDataType::String);
    u.DefineColumn("n", DataTableDataType::Int);
    for (int i = 0; i < 3; ++i) {
        u.AddRow();
        u.SetString("a", "row" + std::to_string(i));
        u.SetInt("n", i);
    }
    m.GetOrAddTable("none");
    DataTableMsg back;
    back.ReadTablesText(m.WriteTablesText());
    ASSERT_EQ(back.m_tables.size(), 3u);
    EXPECT_EQ(back.FindTable("t")->ColumnNames(), std::vector<std::string>{"c"});
    EXPECT_EQ(back.FindTable("t")->RowCount(), 0u);
    EXPECT_EQ(back.FindTable("u")->RowCount(), 3u);
    EXPECT_EQ(back.FindTable("u")->GetString(2, "a"), "row2");
    EXPECT_EQ(back.FindTable("u")->GetInt(1, "n"), 1);
    EXPECT_EQ(back.FindTable("none")->ColumnNames(), std::vector<std::string>{""});

    // The row-less table t alone, with its tail.
    const std::string text = Hex("74 05 63 01 30 01 04") + "fix_without_protocol_break" + std::string(1, '\0');
    DataTableMsg alone;
    alone.ReadTablesText(text);
    ASSERT_EQ(alone.m_tables.size(), 1u);
    EXPECT_EQ(alone.FindTable("t")->ColumnNames().size(), 1u);
    EXPECT_EQ(alone.FindTable("t")->RowCount(), 0u);

    // A lone empty cell comes back as a space.
    DataTableMsg space;
    DataTable& s = space.GetOrAddTable("s");
    s.DefineColumn("c", DataTableDataType::String);
    s.AddRow();
    s.SetString("c", "");
    DataTableMsg spaceBack;
    spaceBack.ReadTablesText(space.WriteTablesText());
    EXPECT_EQ(spaceBack.FindTable("s")->GetString(0, "c"), " ");
}

TEST(DataTableMsgText, MalformedTextAndStructureBytes) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"no NUL after the last table", Hex("74 05 63 01 30 01 78"), "DataTable::ReadText - the text ends without a terminator"},
        {"a name without 0x05", Hex("74 05 63 01 30 01 78 04 75"),
         "DataTableMsg::ReadTablesText - the text ends without a terminator"},
        {"nothing after 0x04", Hex("74 05 63 01 30 01 78 04"), "DataTableMsg::ReadTablesText - the text ends without a terminator"},
    };
    for (const Case& c : cases) {
        DataTableMsg m;
        std::vector<char> bytes(c.text.begin(), c.text.end());
        EXPECT_EQ(ErrorOf([&] { m.ReadTablesText(bytes.data(), bytes.size()); }), c.error) << c.name;
    }
    DataTableMsg m;
    EXPECT_NE(ErrorOf([&] { m.GetOrAddTable(std::string("t\x05")); }), "<none>");
    // A cell that came in through the stream, holding 0x03, is refused when written as text.
    DataTableMsg source = Message();
    DataTable& t = source.GetOrAddTable("t");
    t.DefineColumn("c", DataTableDataType::String);
    t.AddRow();
    t.SetString("c", "x");
    std::string bytes = Bytes(source);
    bytes.back() = '\x03';
    DataTableMsg received;
    Read(bytes, received);
    EXPECT_EQ(received.FindTable("t")->Rows()[0][0], std::string(1, '\x03'));
    EXPECT_EQ(ErrorOf([&] { received.WriteTablesText(); }),
              "DataTable - a name or cell may not hold the bytes 0x00 to 0x05 (at offset 0)");
}

TEST(StringPartRecord, PendingKeyPrintAndConversions) {
    StringPart p;
    p.m_inboxOfSender = "_IX.1";
    p.m_sendersMessageId = 7;
    p.m_iPAddressOfSender = "10.0.0.1";
    p.m_processIdOfSender = 42;
    EXPECT_EQ(p.GetPendingKey(), std::string("_IX.1 7 10.0.0.1 42\0", 20));

    StringPart q = Part();
    q.m_resultCode = -5;
    q.m_userData = "ud";
    q.m_appNameOfSender = "/bin/app";
    std::ostringstream out;
    q.Print(out);
    EXPECT_EQ(out.str(), std::string(",part:1,tot parts:2,type:N,result:-5,userdata:ud,ip:10.0.0.1,proc:42,app:/bin/app,"
                                     "inbox:_IX.1") +
                             '\0');

    DataTableMsg m = Message();
    m.m_smallPayload = "not carried";
    m.m_inboxOfSender = "_IX.2";
    const StringPart fromMessage(m);
    EXPECT_EQ(fromMessage.m_sendersMessageId, 5u);
    EXPECT_EQ(fromMessage.m_inboxOfSender, "_IX.2");
    EXPECT_EQ(fromMessage.m_string, "");

    StringPart carrying(m);
    carrying.m_string = Hex("74 05 63 01 30 01 78 00");
    const DataTableMsg rebuilt(carrying);
    EXPECT_EQ(rebuilt.m_sendersMessageId, 5u);
    EXPECT_EQ(rebuilt.m_originalMessageId, 6u);
    EXPECT_EQ(rebuilt.m_smallPayload, "");
    EXPECT_EQ(rebuilt.m_inboxOfSender, "_IX.2");
    ASSERT_NE(rebuilt.m_tables.find("t"), rebuilt.m_tables.end());
    EXPECT_EQ(rebuilt.m_tables.at("t").Rows(), (std::vector<std::vector<std::string>>{{"x"}}));
}

TEST(DataTableMsgIdentity, FilledFromTheRunningProcess) {
    const DataTableMsg first;
    const DataTableMsg second;
    EXPECT_EQ(second.GetSendersMessageId(), first.GetSendersMessageId() + 1);
    EXPECT_EQ(first.m_processIdOfSender, ::getpid());
    std::string path;
    ASSERT_TRUE(qz_coreutils_ns::SysGetExecutablePath(path));
    EXPECT_EQ(first.GetAppNameOfSender(), path);
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "usersetup_tests");
    in_addr address{};
    EXPECT_EQ(inet_pton(AF_INET, first.GetIPAddressOfSender().c_str(), &address), 1) << first.GetIPAddressOfSender();
    EXPECT_EQ(first.GetInboxOfSender(), "");
}
