#pragma once
#include <cstdint>
#include <string>

namespace qz_coreutils_ns {

// A 16-byte identifier as the system keeps it in memory (the first three fields little-endian).
using Uuid16 = uint8_t[16];

// Format 0: the GUID text in upper case ("6B29FC40-CA47-1067-B31D-00DD010662DA"); 1: the 16 raw
// bytes; 2: the compact 22-character text ("0" for the all-zero identifier); otherwise "".
std::string UuidToText(const uint8_t* uuid, int format);
std::string UuidToGuidText(const uint8_t* uuid);
std::string UuidToCompactText(const uint8_t* uuid);
bool UuidEquals(const uint8_t* a, const uint8_t* b);

}  // namespace qz_coreutils_ns
