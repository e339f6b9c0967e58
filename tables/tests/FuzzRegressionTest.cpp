// The seed corpora of the tables library's fuzz targets and every input they found a fault
// with, run through the same entries as the fuzzers.
#include <gtest/gtest.h>

#include <fstream>

#include "core/tests/CoreTestSupport.h"
#include "core/TransactionCodes.h"
#include "tables/qz_ftp/QZFTP.h"
#include "tables/tests/TablesFuzzEntry.h"

namespace {

TEST(TablesFuzzRegressions, ProductTableInputsRunCleanly) {
    EXPECT_GE(qz_core_test::RunFuzzFixtures("tables/tests/fuzz/prodtable", tables_test::RunProdTableInput), 5u);
}

TEST(TablesFuzzRegressions, FileTransferInputsRunCleanly) {
    EXPECT_GE(qz_core_test::RunFuzzFixtures("tables/tests/fuzz/transfer", tables_test::RunTransferInput), 4u);
}

// Writes the seed corpora afresh (run with --gtest_also_run_disabled_tests).
TEST(TablesFuzzRegressions, DISABLED_WriteSeedCorpus) {
    const std::string root = std::string(QZ_TEST_SOURCE_DIR) + "/tables/tests/fuzz/";
    auto write = [&](const std::string& target, const std::string& name, qz_stream_ns::Streamable& record) {
        std::ofstream(root + target + "/corpus/" + name, std::ios::binary) << qz_core_test::Named(record);
    };
    qz_core_ns::ProdTblReply row;
    write("prodtable", "row", row);
    qz_core_ns::ProdTblData data;
    write("prodtable", "data", data);
    qz_core_ns::SAR_ProdTblReply chunk(3);
    write("prodtable", "chunk", chunk);
    qz_core_ns::SAR_ProdTblReply rows(2);
    qz_core_ns::Reply reply(&rows);
    reply.header.trnCode() = qz_core_ns::QZ_PRODTBL_REPLY;
    reply.header.nElements() = 2;
    write("prodtable", "reply", reply);
    qz_core_ns::CCurrencyTable currencies;
    write("prodtable", "currencies", currencies);

    qz_core_ns::BinaryData block;
    block.m_cHeader.trnCode() = qz_core_ns::QZ_FTP_REPLY;
    block.m_sData = std::string("<agile-config>\0\1\2", 17);
    write("transfer", "binary", block);
    qz_core_ns::SAR_char line(qz_core_ns::kFtpTextBlockSize);
    const char text[] = "a line of the file\n";
    for (uint32_t i = 0; i < sizeof text; ++i) line[i] = text[i];
    qz_core_ns::Reply textBlock(&line);
    textBlock.header.trnCode() = qz_core_ns::QZ_FTP_REPLY;
    textBlock.header.nElements() = sizeof text;
    write("transfer", "text", textBlock);
    for (const auto& [name, code] :
         {std::pair{"ack", qz_core_ns::QZ_FTP_ACK}, std::pair{"complete", qz_core_ns::QZ_FTP_COMPLETE},
          std::pair{"failed", qz_core_ns::QZ_FTP_FAILED}}) {
        qz_core_ns::Reply bare;
        bare.header.trnCode() = code;
        bare.header.requestId() = 7;
        write("transfer", name, bare);
    }
}

}  // namespace
