// libFuzzer entry: arbitrary bytes as a received payload of the limit records.
#include <cstddef>
#include <cstdint>

#include "limits/tests/LimitsFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    limits_test::RunLimitsInput(data, size);
    return 0;
}
