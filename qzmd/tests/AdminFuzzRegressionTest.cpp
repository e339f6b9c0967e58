// The seed corpus of the request port's and the pool's fuzz targets and every input they found
// a fault with, run through the same entries as the fuzzers.
#include <gtest/gtest.h>

#include "platform/testing/FuzzInputs.h"
#include "qzmd/tests/AdminFuzzEntry.h"
#include "qzmd/tests/PoolFuzzEntry.h"

namespace {

TEST(AdminFuzzRegressions, InputsRunCleanly) {
    EXPECT_GE(qz_platform_testing::RunFuzzInputs("qzmd/tests/fuzz", qzmd_fuzz::RunAdminInput), 8u);
}

// The same inputs as words written into a filled pool, which the daemon then reads.
TEST(PoolFuzzRegressions, InputsRunCleanly) {
    EXPECT_GE(qz_platform_testing::RunFuzzInputs("qzmd/tests/fuzz", qzmd_fuzz::RunPoolInput), 8u);
}

}  // namespace
