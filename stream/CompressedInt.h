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
// A value whose last allowed byte still carries 0x80, or whose bits do not fit the width, is
// refused with StreamUnderflow: such bytes never come from an encoder.
template <class Source>
uint64_t DecodeCompressedUnsigned(Source& source, unsigned width) {
    const unsigned maxBytes = width == 64 ? 10 : 5;
    uint8_t b = source.ReadNext();
    uint64_t v = b & 0x7F;
    unsigned n = 1;
    while (b & 0x80) {
        if (n == maxBytes) throw StreamUnderflow(kCompressedTooLong);
        if ((v >> (width - 7)) != 0) throw StreamUnderflow(kCompressedTooLong);
        b = source.ReadNext();
        v = (v << 7) | (b & 0x7F);
        ++n;
    }
    if (width < 64 && (v >> width) != 0) throw StreamUnderflow(kCompressedTooLong);
    return v;
}

// The compressed unsigned 64-bit reader of the order records: at most ten bytes are read,
// the tenth ending the value even when it still carries 0x80 (what follows is the next
// field's), and the value is taken modulo 2^64.
template <class Source>
uint64_t DecodeCompressedUInt64(Source& source) {
    uint8_t b = source.ReadNext();
    uint64_t v = b & 0x7F;
    for (unsigned n = 1; (b & 0x80) != 0 && n < 10; ++n) {
        b = source.ReadNext();
        v = (v << 7) | (b & 0x7F);
    }
    return v;
}

// Returns the bit pattern of the given width (32 or 64): the value bits with the sign flag
// of the first byte in the top bit.
template <class Source>
uint64_t DecodeCompressedSigned(Source& source, unsigned width) {
    const unsigned maxBytes = width == 64 ? 10 : 5;
    uint8_t b = source.ReadNext();
    const bool sign = (b & 0x40) != 0;
    uint64_t m = b & 0x3F;
    unsigned n = 1;
    while (b & 0x80) {
        if (n == maxBytes) throw StreamUnderflow(kCompressedTooLong);
        if ((m >> (width - 8)) != 0) throw StreamUnderflow(kCompressedTooLong);
        b = source.ReadNext();
        m = (m << 7) | (b & 0x7F);
        ++n;
    }
    const uint64_t top = uint64_t{1} << (width - 1);
    if (m >= top) throw StreamUnderflow(kCompressedTooLong);
    return sign ? (m | top) : m;
}

}  // namespace qz_stream_ns
