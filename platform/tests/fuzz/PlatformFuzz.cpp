// libFuzzer entry: arbitrary bytes as a registry key's file or the service manager's lines.
#include <cstddef>
#include <cstdint>

#include "platform/tests/PlatformFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform_fuzz::RunPlatformInput(data, size);
    return 0;
}
