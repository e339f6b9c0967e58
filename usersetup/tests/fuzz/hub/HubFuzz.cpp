// libFuzzer entry: arbitrary bytes as the hub's protocol replies.
#include <cstddef>
#include <cstdint>

#include "usersetup/tests/UsersetupFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    usersetup_test::RunHubInput(data, size);
    return 0;
}
