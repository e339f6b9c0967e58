#include "messaging/util/Hash.h"

#include <bit>
#include <cstring>

namespace qzm::util {

static_assert(std::endian::native == std::endian::little, "the word paths of the hash read little-endian words");

namespace {

inline uint32_t Rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

inline void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
    a -= c; a ^= Rot(c, 4);  c += b;
    b -= a; b ^= Rot(a, 6);  a += c;
    c -= b; c ^= Rot(b, 8);  b += a;
    a -= c; a ^= Rot(c, 16); c += b;
    b -= a; b ^= Rot(a, 19); a += c;
    c -= b; c ^= Rot(b, 4);  b += a;
}

inline void Final(uint32_t& a, uint32_t& b, uint32_t& c) {
    c ^= b; c -= Rot(b, 14);
    a ^= c; a -= Rot(c, 11);
    b ^= a; b -= Rot(a, 25);
    c ^= b; c -= Rot(b, 16);
    a ^= c; a -= Rot(c, 4);
    b ^= a; b -= Rot(a, 14);
    c ^= b; c -= Rot(b, 24);
}

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint32_t Load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

}  // namespace

// The tails never read past the end of the data, so every path gives the published values
// without touching memory beyond the key.
uint32_t HashBytes(const void* data, size_t length, uint32_t initialValue) {
    uint32_t a, b, c;
    a = b = c = 0xdeadbeef + static_cast<uint32_t>(length) + initialValue;
    const uint8_t* k = static_cast<const uint8_t*>(data);
    const uintptr_t address = reinterpret_cast<uintptr_t>(data);

    if ((address & 0x3) == 0) {
        while (length > 12) {
            a += Load32(k);
            b += Load32(k + 4);
            c += Load32(k + 8);
            Mix(a, b, c);
            length -= 12;
            k += 12;
        }
        switch (length) {
            case 12: c += Load32(k + 8); b += Load32(k + 4); a += Load32(k); break;
            case 11: c += static_cast<uint32_t>(k[10]) << 16; [[fallthrough]];
            case 10: c += static_cast<uint32_t>(k[9]) << 8; [[fallthrough]];
            case 9: c += k[8]; [[fallthrough]];
            case 8: b += Load32(k + 4); a += Load32(k); break;
            case 7: b += static_cast<uint32_t>(k[6]) << 16; [[fallthrough]];
            case 6: b += static_cast<uint32_t>(k[5]) << 8; [[fallthrough]];
            case 5: b += k[4]; [[fallthrough]];
            case 4: a += Load32(k); break;
            case 3: a += static_cast<uint32_t>(k[2]) << 16; [[fallthrough]];
            case 2: a += static_cast<uint32_t>(k[1]) << 8; [[fallthrough]];
            case 1: a += k[0]; break;
            case 0: return c;
        }
    } else if ((address & 0x1) == 0) {
        while (length > 12) {
            a += Load16(k) + (Load16(k + 2) << 16);
            b += Load16(k + 4) + (Load16(k + 6) << 16);
            c += Load16(k + 8) + (Load16(k + 10) << 16);
            Mix(a, b, c);
            length -= 12;
            k += 12;
        }
        switch (length) {
            case 12:
                c += Load16(k + 8) + (Load16(k + 10) << 16);
                b += Load16(k + 4) + (Load16(k + 6) << 16);
                a += Load16(k) + (Load16(k + 2) << 16);
                break;
            case 11: c += static_cast<uint32_t>(k[10]) << 16; [[fallthrough]];
            case 10:
                c += Load16(k + 8);
                b += Load16(k + 4) + (Load16(k + 6) << 16);
                a += Load16(k) + (Load16(k + 2) << 16);
                break;
            case 9: c += k[8]; [[fallthrough]];
            case 8:
                b += Load16(k + 4) + (Load16(k + 6) << 16);
                a += Load16(k) + (Load16(k + 2) << 16);
                break;
            case 7: b += static_cast<uint32_t>(k[6]) << 16; [[fallthrough]];
            case 6:
                b += Load16(k + 4);
                a += Load16(k) + (Load16(k + 2) << 16);
                break;
            case 5: b += k[4]; [[fallthrough]];
            case 4: a += Load16(k) + (Load16(k + 2) << 16); break;
            case 3: a += static_cast<uint32_t>(k[2]) << 16; [[fallthrough]];
            case 2: a += Load16(k); break;
            case 1: a += k[0]; break;
            case 0: return c;
        }
    } else {
        while (length > 12) {
            a += k[0] + (static_cast<uint32_t>(k[1]) << 8) + (static_cast<uint32_t>(k[2]) << 16) +
                 (static_cast<uint32_t>(k[3]) << 24);
            b += k[4] + (static_cast<uint32_t>(k[5]) << 8) + (static_cast<uint32_t>(k[6]) << 16) +
                 (static_cast<uint32_t>(k[7]) << 24);
            c += k[8] + (static_cast<uint32_t>(k[9]) << 8) + (static_cast<uint32_t>(k[10]) << 16) +
                 (static_cast<uint32_t>(k[11]) << 24);
            Mix(a, b, c);
            length -= 12;
            k += 12;
        }
        switch (length) {
            case 12: c += static_cast<uint32_t>(k[11]) << 24; [[fallthrough]];
            case 11: c += static_cast<uint32_t>(k[10]) << 16; [[fallthrough]];
            case 10: c += static_cast<uint32_t>(k[9]) << 8; [[fallthrough]];
            case 9: c += k[8]; [[fallthrough]];
            case 8: b += static_cast<uint32_t>(k[7]) << 24; [[fallthrough]];
            case 7: b += static_cast<uint32_t>(k[6]) << 16; [[fallthrough]];
            case 6: b += static_cast<uint32_t>(k[5]) << 8; [[fallthrough]];
            case 5: b += k[4]; [[fallthrough]];
            case 4: a += static_cast<uint32_t>(k[3]) << 24; [[fallthrough]];
            case 3: a += static_cast<uint32_t>(k[2]) << 16; [[fallthrough]];
            case 2: a += static_cast<uint32_t>(k[1]) << 8; [[fallthrough]];
            case 1: a += k[0]; break;
            case 0: return c;
        }
    }
    Final(a, b, c);
    return c;
}

uint32_t HashInteger64(uint64_t key) {
    key = (~key) + (key << 18);
    key = key ^ (key >> 31);
    key = key * 21;
    key = key ^ (key >> 11);
    key = key + (key << 6);
    key = key ^ (key >> 22);
    return static_cast<uint32_t>(key);
}

}  // namespace qzm::util
