// libFuzzer entry: arbitrary bytes as a received payload of the file-transfer messages.
#include <cstddef>
#include <cstdint>

#include "tables/tests/TablesFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tables_test::RunTransferInput(data, size);
    return 0;
}
