// libFuzzer entry: arbitrary bytes as the data-table records and parts.
#include <cstddef>
#include <cstdint>

#include "usersetup/tests/UsersetupFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    usersetup_test::RunDataTableInput(data, size);
    return 0;
}
