#include "coreutils/osabstraction/UuidText.h"

#include <uuid/uuid.h>

#include <cstring>

namespace qz_coreutils_ns {
namespace {

uint32_t LittleEndianWord(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

char Sixbit(uint32_t bits) { return static_cast<char>(63 + (bits & 0x3F)); }

}  // namespace

std::string UuidToGuidText(const uint8_t* uuid) {
    if (uuid == nullptr) return std::string();
    // libuuid reads the bytes in network order; the first three fields are kept little-endian.
    uuid_t network;
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i) network[i] = uuid[order[i]];
    char text[37];
    uuid_unparse_upper(network, text);
    return text;
}

std::string UuidToCompactText(const uint8_t* uuid) {
    if (uuid == nullptr) return std::string();
    static const uint8_t zero[16] = {};
    if (std::memcmp(uuid, zero, 16) == 0) return "0";
    const uint32_t w0 = LittleEndianWord(uuid), w1 = LittleEndianWord(uuid + 4), w2 = LittleEndianWord(uuid + 8),
                   w3 = LittleEndianWord(uuid + 12);
    std::string out;
    out.reserve(22);
    for (int shift = 0; shift <= 24; shift += 6) out += Sixbit(w0 >> shift);
    out += Sixbit((w0 >> 30) << 4 | (w1 & 0xF));
    for (int shift = 4; shift <= 22; shift += 6) out += Sixbit(w1 >> shift);
    out += Sixbit((w1 >> 28) << 2 | (w2 & 0x3));
    for (int shift = 2; shift <= 26; shift += 6) out += Sixbit(w2 >> shift);
    for (int shift = 0; shift <= 24; shift += 6) out += Sixbit(w3 >> shift);
    out += Sixbit(w3 >> 30);
    return out;
}

std::string UuidToText(const uint8_t* uuid, int format) {
    if (uuid == nullptr) return std::string();
    switch (format) {
        case 0: return UuidToGuidText(uuid);
        case 1: return std::string(reinterpret_cast<const char*>(uuid), 16);
        case 2: return UuidToCompactText(uuid);
        default: return std::string();
    }
}

bool UuidEquals(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 16) == 0; }

}  // namespace qz_coreutils_ns
