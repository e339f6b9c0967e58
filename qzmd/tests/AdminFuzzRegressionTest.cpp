// The seed corpus of the request port's fuzz target and every input it found a fault with,
// run through the same entry as the fuzzer.
#include <gtest/gtest.h>

#include "platform/testing/FuzzInputs.h"
#include "qzmd/tests/AdminFuzzEntry.h"

namespace {

TEST(AdminFuzzRegressions, InputsRunCleanly) {
    EXPECT_GE(qz_platform_testing::RunFuzzInputs("qzmd/tests/fuzz", qzmd_fuzz::RunAdminInput), 8u);
}

}  // namespace
