// The seed corpus of the limit records' fuzz target and every input it found a fault with,
// run through the same entry as the fuzzer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/tests/CoreTestSupport.h"
#include "limits/tests/LimitsFuzzEntry.h"

namespace {

using namespace qz_deprecated_core_ns;

TEST(LimitsFuzzRegressions, InputsRunCleanly) {
    EXPECT_GE(qz_core_test::RunFuzzFixtures("limits/tests/fuzz", limits_test::RunLimitsInput), 18u);
}

// Writes the seed corpus afresh: each limit record, default and filled a little, in its named
// and its fast form (run with --gtest_also_run_disabled_tests).
TEST(LimitsFuzzRegressions, DISABLED_WriteSeedCorpus) {
    const std::string folder = std::string(QZ_TEST_SOURCE_DIR) + "/limits/tests/fuzz/corpus/";
    auto write = [&](const std::string& name, qz_stream_ns::Streamable& record) {
        std::ofstream(folder + name + "_named", std::ios::binary) << qz_core_test::Named(record);
        std::ofstream(folder + name + "_fast", std::ios::binary) << qz_core_test::Fast(record);
    };
    TrdLimitHeader header;
    write("trdlimitheader", header);
    TrdLimitDel del;
    write("trdlimitdel", del);
    TraderLimit trader;
    write("traderlimit", trader);
    LCTraderLimit lcTrader;
    write("lctraderlimit", lcTrader);
    LCExchTraderLimitList exch;
    exch.exchTraderVec.resize(2);
    write("lcexchtraderlimitlist", exch);
    LCProductLimitList products;
    products.prodLimitList.resize(1);
    write("lcproductlimitlist", products);
    LCTraderInfo info;
    write("lctraderinfo", info);
    LCCreditLimit credit;
    write("lccreditlimit", credit);
    LCPrice price;
    write("lcprice", price);
}

}  // namespace
