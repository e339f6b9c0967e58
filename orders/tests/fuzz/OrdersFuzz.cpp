// libFuzzer entry: arbitrary bytes as a received payload of the order records.
#include <cstddef>
#include <cstdint>

#include "orders/tests/OrdersFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orders_test::RunOrdersInput(data, size);
    return 0;
}
