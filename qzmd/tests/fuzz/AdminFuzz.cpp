// libFuzzer entry: arbitrary bytes as what a peer of the request port sends.
#include <cstddef>
#include <cstdint>

#include "qzmd/tests/AdminFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qzmd_fuzz::RunAdminInput(data, size);
    return 0;
}
