// The seed corpus of the fuzz target of the configuration exchange's and the log collection's
// requests and every input it found a fault with, run through the same entry as the fuzzer.
#include <gtest/gtest.h>

#include <fstream>

#include "core/RecordSupport.h"
#include "core/TransactionCodes.h"
#include "core/tests/CoreTestSupport.h"
#include "plvsource/tests/ExchangeFuzzEntry.h"

namespace {

TEST(ExchangeFuzzRegressions, InputsRunCleanly) {
    EXPECT_GE(qz_core_test::RunFuzzFixtures("plvsource/tests/fuzz/exchange", plvsource_test::RunExchangeInput), 5u);
}

// Writes the seed corpus afresh (run with --gtest_also_run_disabled_tests).
TEST(ExchangeFuzzRegressions, DISABLED_WriteSeedCorpus) {
    const std::string folder = std::string(QZ_TEST_SOURCE_DIR) + "/plvsource/tests/fuzz/exchange/corpus/";
    auto write = [&](const std::string& name, qz_stream_ns::Streamable& record) {
        std::ofstream(folder + name, std::ios::binary) << qz_core_test::Named(record);
    };
    qz_core_ns::Header request;
    request.trnCode() = qz_core_ns::QZ_LOAD_EXCHCFG;
    request.requestId() = 0x0700000A;
    write("load_exchcfg", request);
    qz_core_ns::Reply offer;
    offer.header.trnCode() = qz_core_ns::QZ_UPDATE_EXCHCFG;
    offer.header.nElements() = 0x0700000A;
    write("update_exchcfg", offer);
    qz_core_ns::Header collect;
    collect.trnCode() = qz_core_ns::QZ_COLLECT_LOGS;
    collect.requestId() = 0x0100007F;
    collect.nElements() = 1;
    qz_core_ns::detail::SetIntAttachment(collect, 151, 42);
    write("collect_logs", collect);
    for (const char* name :
         {"_INBOX.A000007.1234.5678", "_INBOX.7F000001.1.2", "HOSTILE.CFG.A", "_INBOX.", "_INBOX.FFFFFFFFF.1"}) {
        std::string file(name);
        for (char& c : file)
            if (c == '.') c = '_';
        std::ofstream(folder + "reply" + file, std::ios::binary) << name;
    }
}

}  // namespace
