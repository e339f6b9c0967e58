#include <arpa/inet.h>

#include "core/DiagnosticsMsg.h"
#include "core/OpaqueDataMsg.h"
#include "core/ProcessInfo.h"
#include "core/tests/RecordsTestSupport.h"
#include "stream/DOVFactoryRegistry.h"

namespace {

using namespace core_test;
using qz_core_ns::Process;
using qz_core_ns::ProcessInfo;

ProcessInfo Sample() {
    ProcessInfo info;
    std::memset(info.BlockData().szProcInfo, 'p', 255);
    info.stProcess.BlockData().iService = 7;
    info.stProcess.BlockData().iPid = 4711;
    info.stProcess.BlockData().stAddr = inet_addr("10.0.0.1");
    return info;
}

TEST(ProcessInfo, NamedBytes) {
    ProcessInfo info;
    std::strcpy(info.BlockData().szProcInfo, "qzmd");
    info.BlockData().iInfoCode = 1;
    info.stProcess.BlockData().iService = 7;
    info.stProcess.BlockData().iPid = 4711;
    info.stProcess.BlockData().stAddr = inet_addr("10.0.0.1");
    const std::string expected = NamedHeader("63 00") +
                                 Hex("00"                          // attachments
                                     " 00 07000000 67120000 00 0A000001"  // stProcess
                                     " 01000000 04 717A6D64");
    EXPECT_EQ(ToHex(Named(info)), ToHex(expected));
}

TEST(ProcessInfo, FastBytes) {
    ProcessInfo info;
    std::strcpy(info.BlockData().szProcInfo, "qzmd");
    info.stProcess.BlockData().iPid = 4711;
    std::string block(260, '\0');
    block.replace(4, 4, "qzmd");
    const std::string expected = FastHeader("63 00") + Hex("0000 0401") + block +
                                 Hex("0000 0C00 00000000 67120000 00000000");  // the nested process
    EXPECT_EQ(ToHex(Fast(info)), ToHex(expected));
}

TEST(ProcessInfo, RoundTripsInBothForms) {
    ProcessInfo info = Sample();
    for (bool fast : {false, true}) {
        ProcessInfo back;
        if (fast) {
            ReadFast(Fast(info), back);
        } else {
            ReadNamed(Named(info), back);
        }
        EXPECT_EQ(std::memcmp(&back.BlockData(), &info.BlockData(), 260), 0) << fast;
        EXPECT_EQ(std::memcmp(&back.stProcess.BlockData(), &info.stProcess.BlockData(), 12), 0) << fast;
    }
}

TEST(Process, FastBlockLengths) {
    Process p;
    p.BlockData().iPid = 5;
    ReadFast(FastHeader("2F 00") + Hex("0000 0000"), p);
    EXPECT_EQ(p.BlockData().iPid, 5);
    const std::string longer = FastHeader("2F 00") + Hex("0000 1000 01000000 02000000 03000000 AABBCCDD");
    ReadFast(longer, p);
    EXPECT_EQ(p.BlockData().iPid, 2);
    EXPECT_EQ(p.Tail().size(), 4u);
    EXPECT_EQ(ToHex(Fast(p)), ToHex(longer));
}

TEST(SAR_ProcessInfo, RegistryMakesFourDefaults) {
    qz_stream_ns::Streamable* object = qz_stream_ns::DOVFactoryRegistry::CreateObject(qz_stream_ns::VerClsId(141));
    ASSERT_NE(object, nullptr);
    ProcessInfo element;
    const std::string body = Named(element).substr(8);
    std::string expected = Hex("444F5601 8D00 853C 04 04");
    for (int i = 0; i < 4; ++i) expected += body;
    EXPECT_EQ(ToHex(Named(*object)), ToHex(expected));
    qz_stream_ns::DOVFactoryRegistry::DestroyObject(object);
}

TEST(EnumerationTexts, Table) {
    struct Row {
        const char* table;
        int32_t value;
        const char* text;
    };
    const Row rows[] = {
        {"LoginTypes", 998, ""},         {"LoginTypes", 999, "QZ_LOGIN_MIN"}, {"LoginTypes", 1000, "QZ_LOGIN_APP"},
        {"LoginTypes", 1001, "QZ_LOGIN_API"}, {"LoginTypes", 1002, "QZ_LOGIN_SRV"}, {"LoginTypes", 1003, "QZ_LOGIN_AUTH"},
        {"LoginTypes", 1004, ""},        {"Account", -1, ""},  {"Account", 0, ""},   {"Account", 1, "A1"},
        {"Account", 2, "A2"},            {"Account", 3, "A3"}, {"Account", 4, "G1"}, {"Account", 5, "G2"},
        {"Account", 6, "G3"},            {"Account", 7, "M1"}, {"Account", 8, "M2"}, {"Account", 9, "M3"},
        {"Account", 10, "P1"},           {"Account", 11, "P2"}, {"Account", 12, "P3"}, {"Account", 13, "U1"},
        {"Account", 14, "U2"},           {"Account", 15, "U3"}, {"Account", 16, "A4"}, {"Account", 17, "A5"},
        {"Account", 18, "A6"},           {"Account", 19, "A7"}, {"Account", 20, "A8"}, {"Account", 21, "A9"},
        {"Account", 22, ""},             {"ProcessInfoCodes", 0, "QZ_PROCESS_NAME"},
        {"ProcessInfoCodes", 1, "QZ_PROCESS_STATUS"}, {"ProcessInfoCodes", 2, ""},
    };
    for (const Row& r : rows) {
        const std::string table = r.table;
        const std::string text = table == "LoginTypes" ? qz_core_ns::AEnum_LoginTypes(r.value).AsString()
                                 : table == "Account"  ? qz_core_ns::AEnum_Account(r.value).AsString()
                                                       : qz_core_ns::ProcessInfoCodeName(r.value);
        EXPECT_EQ(text, r.text) << r.table << " " << r.value;
    }
}

TEST(CoreDiag, NamedFormAndNoFastForm) {
    qz_core_ns::CoreDiag empty;
    EXPECT_EQ(ToHex(Named(empty)), ToHex(NamedHeader("C3 00") + Hex("00 00")));
    qz_core_ns::CoreDiag diag("up");
    qz_core_ns::CoreDiag back;
    ReadNamed(Named(diag), back);
    EXPECT_EQ(back.msg, "up");
    EXPECT_THROW(Fast(diag), std::logic_error);
}

TEST(OpaqueDataMessage, DataTravelsInTheFastFormOnly) {
    qz_core_ns::OpaqueDataMessage message;
    message.trnCode() = 17095;
    ASSERT_TRUE(message.SetData("abc", 3));
    EXPECT_FALSE(message.SetData(std::string(65536, 'x').data(), 65536));
    qz_core_ns::OpaqueDataMessage named;
    ReadNamed(Named(message), named);
    EXPECT_EQ(named.trnCode(), 17095);
    EXPECT_TRUE(named.Data().empty());

    const std::string fast = Fast(message);
    EXPECT_EQ(ToHex(fast.substr(fast.size() - 5)), "03 00 61 62 63");
    qz_core_ns::OpaqueDataMessage back;
    ReadFast(fast, back);
    EXPECT_EQ(std::string(back.Data().begin(), back.Data().end()), "abc");
    qz_core_ns::OpaqueDataMessage copy(back);
    EXPECT_EQ(copy.Data().size(), 3u);

    qz_core_ns::OpaqueDataMessage none;
    const std::string noData = Fast(none);
    EXPECT_EQ(ToHex(noData.substr(noData.size() - 2)), "00 00");
    ReadFast(noData, back);
    EXPECT_EQ(back.Data().size(), 3u);  // 0 bytes leave the data as it was
}

}  // namespace
