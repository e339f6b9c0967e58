// libFuzzer entry: arbitrary bytes as a received payload of this library's records.
#include <cstddef>
#include <cstdint>

#include "core/tests/RecordsFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    core_test::RunRecordInput(data, size);
    return 0;
}
