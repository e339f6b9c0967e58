// libFuzzer entry: arbitrary bytes as a received payload.
#include <cstddef>
#include <cstdint>

#include "stream/tests/FuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qz_stream_test::RunStreamInput(data, size);
    return 0;
}
