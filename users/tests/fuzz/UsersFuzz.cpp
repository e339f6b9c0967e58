// libFuzzer entry: arbitrary bytes as a received payload of the user records.
#include <cstddef>
#include <cstdint>

#include "users/tests/UsersFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    users_test::RunUsersInput(data, size);
    return 0;
}
