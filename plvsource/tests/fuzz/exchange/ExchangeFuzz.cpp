// libFuzzer entry: arbitrary bytes as a received request of the configuration exchange or of
// the log collection, and as the reply address it names.
#include <cstddef>
#include <cstdint>

#include "plvsource/tests/ExchangeFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plvsource_test::RunExchangeInput(data, size);
    return 0;
}
