// libFuzzer entry: arbitrary bytes as a received payload of the core records.
#include <cstddef>
#include <cstdint>

#include "core/tests/CoreFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qz_core_test::RunCoreInput(data, size);
    return 0;
}
