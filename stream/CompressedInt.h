#pragma once
#include <cstdint>

#include "stream/StreamExceptions.h"

namespace qz_stream_ns {

// The encoded bytes of one compressed integer: base-128 groups, most significant group
// first, 0x80 on every byte but the last. Signed forms carry the type's top bit in 0x40 of
// the first byte, which then holds 6 value bits.
struct CompressedUInt {
    uint8_t bytes[10];
    uint8_t count;

    static CompressedUInt Encode(uint64_t value);
    // width: 8, 32 or 64 bits; value is taken as a bit pattern of that width.
    static CompressedUInt EncodeSigned(uint64_t value, unsigned width);
};

// Encoders straight into at least 10 bytes of output; they return the byte count.
inline unsigned EncodeCompressedUnsigned(uint8_t* out, uint64_t value) {
    if (value < 0x80) {
        out[0] = static_cast<uint8_t>(value);
        return 1;
    }
    unsigned n = 2;
    while (n < 10 && (value >> (7 * n)) != 0) ++n;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned k = n - 1 - i;
        out[i] = static_cast<uint8_t>(((value >> (7 * k)) & 0x7F) | (k > 0 ? 0x80 : 0));
    }
    return n;
}

inline unsigned EncodeCompressedSigned(uint8_t* out, uint64_t value, unsigned width) {
    const uint64_t top = uint64_t{1} << (width - 1);
    const bool sign = (value & top) != 0;
    const uint64_t m = value & (top - 1);
    if (m < 0x40) {
        out[0] = static_cast<uint8_t>(m | (sign ? 0x40 : 0));
        return 1;
    }
    unsigned n = 2;
    while (n < 10 && (m >> (6 + 7 * (n - 1))) != 0) ++n;
    out[0] = static_cast<uint8_t>((m >> (7 * (n - 1))) | (sign ? 0x40 : 0) | 0x80);
    for (unsigned i = 1; i < n; ++i) {
        const unsigned k = n - 1 - i;
        out[i] = static_cast<uint8_t>(((m >> (7 * k)) & 0x7F) | (k > 0 ? 0x80 : 0));
    }
    return n;
}

inline CompressedUInt CompressedUInt::Encode(uint64_t value) {
    CompressedUInt out;
    out.count = static_cast<uint8_t>(EncodeCompressedUnsigned(out.bytes, value));
    return out;
}

inline CompressedUInt CompressedUInt::EncodeSigned(uint64_t value, unsigned width) {
    CompressedUInt out;
    out.count = static_cast<uint8_t>(EncodeCompressedSigned(out.bytes, value, width));
    return out;
}

// Decoders over any byte source with ReadNext() (which throws at the end of the input).
// Reading stops after a byte without 0x80 or once maxBytes bytes have been read, whatever the
// last one carries: a byte past the maximum is left for the next field, and bits shifted out
// above the width are lost (the value is kept modulo 2^width).
inline uint64_t KeepWidth(uint64_t v, unsigned width) { return width >= 64 ? v : v & ((uint64_t{1} << width) - 1); }

// Unsigned: 7 bits in every byte. The 32-bit form reads at most 5 bytes, the 64-bit form 10.
template <class Source>
uint64_t DecodeCompressedUnsigned(Source& source, unsigned width, unsigned maxBytes) {
    uint8_t b = source.ReadNext();
    uint64_t v = b & 0x7F;
    for (unsigned n = 1; (b & 0x80) != 0 && n < maxBytes; ++n) {
        b = source.ReadNext();
        v = (v << 7) | (b & 0x7F);
    }
    return KeepWidth(v, width);
}
template <class Source>
uint64_t DecodeCompressedUnsigned(Source& source, unsigned width) {
    return DecodeCompressedUnsigned(source, width, width == 64 ? 10 : 5);
}

// The compressed unsigned 64-bit reader: at most ten bytes.
template <class Source>
uint64_t DecodeCompressedUInt64(Source& source) {
    return DecodeCompressedUnsigned(source, 64, 10);
}

// Signed: 6 value bits and the sign flag (0x40) in the first byte, 7 bits in each further one.
// Returns the bit pattern of the given width: the value bits kept to the width, with the sign
// flag set as the top bit. The same 5-byte routine serves 8- and 32-bit fields.
template <class Source>
uint64_t DecodeCompressedSigned(Source& source, unsigned width, unsigned maxBytes) {
    uint8_t b = source.ReadNext();
    const bool sign = (b & 0x40) != 0;
    uint64_t m = b & 0x3F;
    for (unsigned n = 1; (b & 0x80) != 0 && n < maxBytes; ++n) {
        b = source.ReadNext();
        m = (m << 7) | (b & 0x7F);
    }
    m = KeepWidth(m, width);
    return sign ? (m | (uint64_t{1} << (width - 1))) : m;
}
template <class Source>
uint64_t DecodeCompressedSigned(Source& source, unsigned width) {
    return DecodeCompressedSigned(source, width, width == 64 ? 10 : 5);
}

}  // namespace qz_stream_ns
