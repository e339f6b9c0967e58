// The seed corpora of the user-setup library's fuzz targets and every input they found a fault
// with, run through the same entries as the fuzzers.
#include <gtest/gtest.h>

#include <fstream>

#include "core/tests/CoreTestSupport.h"
#include "usersetup/tests/UsersetupFuzzEntry.h"

namespace {

TEST(UsersetupFuzzRegressions, DataTableInputsRunCleanly) {
    EXPECT_GE(qz_core_test::RunFuzzFixtures("usersetup/tests/fuzz/datatable", usersetup_test::RunDataTableInput), 3u);
}

TEST(UsersetupFuzzRegressions, HubInputsRunCleanly) {
    EXPECT_GE(qz_core_test::RunFuzzFixtures("usersetup/tests/fuzz/hub", usersetup_test::RunHubInput), 3u);
}

// Writes the seed corpora afresh (run with --gtest_also_run_disabled_tests).
TEST(UsersetupFuzzRegressions, DISABLED_WriteSeedCorpus) {
    const std::string root = std::string(QZ_TEST_SOURCE_DIR) + "/usersetup/tests/fuzz/";
    auto write = [&](const std::string& file, const std::string& bytes) {
        std::ofstream(root + file, std::ios::binary) << bytes;
    };
    qz_datatable_ns::DataTableMsg message;
    message.m_messageName = "LOGIN";
    qz_datatable_ns::DataTable& table = message.GetOrAddTable("USERS");
    table.DefineColumn("NAME", qz_datatable_ns::DataTableDataType::String);
    table.DefineColumn("ID", qz_datatable_ns::DataTableDataType::Int);
    table.AddRow();
    table.SetString("NAME", "bob");
    table.SetInt("ID", 7);
    write("datatable/corpus/message", qz_core_test::Named(message));
    qz_datatable_ns::StringPart part(message);
    part.m_totalParts = 2;
    part.m_thisPart = 1;
    part.m_string = message.WriteTablesText();
    write("datatable/corpus/part", qz_core_test::Named(part));
    write("datatable/corpus/text", message.WriteTablesText());
    write("hub/corpus/message", qz_core_test::Named(message));
    write("hub/corpus/text_ok", std::string(1, '\0') + message.WriteTablesText());
    write("hub/corpus/text_failed", std::string(1, '\x05') + message.WriteTablesText());
}

}  // namespace
