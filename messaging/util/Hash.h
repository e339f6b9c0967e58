#pragma once
#include <cstddef>
#include <cstdint>

namespace qzm::util {

// Bob Jenkins' lookup3 "hashlittle" (2006) over the bytes, with an initial value.
uint32_t HashBytes(const void* data, size_t length, uint32_t initialValue);

// Thomas Wang's 64-bit to 32-bit integer hash.
uint32_t HashInteger64(uint64_t value);

}  // namespace qzm::util
