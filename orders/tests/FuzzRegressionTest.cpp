// The seed corpus of the order records' fuzz target and every input it found a fault with,
// run through the same entry as the fuzzer.
#include <gtest/gtest.h>

#include "core/tests/CoreTestSupport.h"
#include "orders/tests/OrdersFuzzEntry.h"

namespace {

TEST(OrdersFuzzRegressions, InputsRunCleanly) {
    EXPECT_GE(qz_core_test::RunFuzzFixtures("orders/tests/fuzz", orders_test::RunOrdersInput), 20u);
}

}  // namespace
