#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "stream/CoreClass.h"
#include "stream/SAR_Array.h"
#include "stream/StreamContext.h"

// Field forms that several records of this library share.
namespace qz_core_ns {

// An 8-bit field: compressed on the buffer back ends, one raw signed byte on a Protocol.
void WriteByteField(qz_stream_ns::StreamContext& ctx, const char* name, int8_t value);
void ReadByteField(qz_stream_ns::StreamContext& ctx, int8_t& target);
// A 16-bit length: compressed unsigned on the buffer back ends, signed 2-byte compressed on
// a Protocol; a value above 32767 fails the read.
void WriteLength16(qz_stream_ns::StreamContext& ctx, const char* name, int16_t value);
int16_t ReadLength16(qz_stream_ns::StreamContext& ctx);

// A fixed character field whose bytes only the peers receive: a text Protocol (a dump) gets
// the mask in their place.
template <size_t N>
void WriteMaskedCharField(qz_stream_ns::StreamContext& ctx, const char* name, const char (&value)[N],
                          const char (&mask)[N]) {
    qz_stream_ns::Protocol* proto = ctx.GetProtocol();
    ctx.WriteCharArray(name, proto != nullptr && proto->format() != qz_stream_ns::kProtocolFormatBinary ? mask : value);
}

// A fixed character field holding a password: a dump shows eight asterisks.
template <size_t N>
void WritePasswordField(qz_stream_ns::StreamContext& ctx, const char* name, const char (&value)[N]) {
    static const char masked[N] = {'*', '*', '*', '*', '*', '*', '*', '*'};
    WriteMaskedCharField(ctx, name, value, masked);
}

// A fixed character field holding a secret of a login record (a password, a server key): a
// dump shows an empty field.
template <size_t N>
void WriteSecretCharField(qz_stream_ns::StreamContext& ctx, const char* name, const char (&value)[N]) {
    static const char masked[N] = {};
    WriteMaskedCharField(ctx, name, value, masked);
}

// A byte array with its count in front: the count (compressed unsigned) under "size", then
// the n bytes.
void WriteCountedBytes(qz_stream_ns::StreamContext& ctx, const char* name, const void* bytes, uint32_t n);
// Reads the count and then that many bytes into the target; a count above the capacity is
// refused before anything is read with StreamUnderflow "attempt to extract more items than
// available storage. # in stream=" count " type:" typeName " [" capacity "]". Returns the
// count.
uint32_t ReadCountedBytes(qz_stream_ns::StreamContext& ctx, void* target, uint32_t capacity, const char* typeName);

}  // namespace qz_core_ns

namespace qz_core_ns {

// A vector of records in the container form: the count, then each element as a nested
// record. The reader refuses a count the input cannot hold and appends one element at a
// time, so the count alone sizes nothing; elements read before a failure stay.
template <class T>
void ReadRecordList(qz_stream_ns::StreamContext& ctx, std::vector<T>& values) {
    uint32_t count = 0;
    ctx.ReadUIntCompressed(count);
    if (static_cast<uint64_t>(count) * MinimumNamedBytes<T>() > ctx.RemainingInput())
        throw qz_stream_ns::StreamUnderflow(qz_stream_ns::kReadDataFailed);
    values.clear();
    for (uint32_t i = 0; i < count; ++i) {
        values.emplace_back();
        ctx.ReadStreamable(values.back());
    }
}

}  // namespace qz_core_ns
