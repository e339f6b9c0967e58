// libFuzzer entry: arbitrary bytes as a received payload of the product-table protocol messages.
#include <cstddef>
#include <cstdint>

#include "tables/tests/TablesFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tables_test::RunProdTableInput(data, size);
    return 0;
}
