// libFuzzer entry: words written into a filled pool, then read as the daemon reads it.
#include <cstddef>
#include <cstdint>

#include "qzmd/tests/PoolFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qzmd_fuzz::RunPoolInput(data, size);
    return 0;
}
