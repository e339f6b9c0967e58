// The seed corpus of the core fuzz target and every input it found a fault with, run through
// the same entry as the fuzzer.
#include <gtest/gtest.h>

#include "core/tests/CoreFuzzEntry.h"
#include "core/tests/CoreTestSupport.h"

namespace {

TEST(CoreFuzzRegressions, InputsRunCleanly) {
    EXPECT_GT(qz_core_test::RunFuzzFixtures("core/tests/fuzz", qz_core_test::RunCoreInput), 5u);
}

}  // namespace
