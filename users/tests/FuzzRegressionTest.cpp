// The seed corpus of the user records' fuzz target and every input it found a fault with, run
// through the same entry as the fuzzer.
#include <gtest/gtest.h>

#include "core/tests/CoreTestSupport.h"
#include "users/tests/UsersFuzzEntry.h"

namespace {

TEST(UsersFuzzRegressions, InputsRunCleanly) {
    EXPECT_GE(qz_core_test::RunFuzzFixtures("users/tests/fuzz", users_test::RunUsersInput), 8u);
}

}  // namespace
