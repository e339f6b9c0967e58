// The seed corpus of the platform's fuzz target and every input it found a fault with, run
// through the same entry as the fuzzer.
#include <gtest/gtest.h>

#include "platform/testing/FuzzInputs.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/tests/PlatformFuzzEntry.h"

namespace {

TEST(PlatformFuzzRegressions, InputsRunCleanly) {
    qz_platform_testing::TestEnvironment env;
    EXPECT_GE(qz_platform_testing::RunFuzzInputs("platform/tests/fuzz", platform_fuzz::RunPlatformInput), 4u);
}

}  // namespace
