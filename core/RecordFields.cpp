#include "core/RecordFields.h"

#include <limits>
#include <string>

namespace qz_core_ns {

using qz_stream_ns::StreamContext;

void WriteByteField(StreamContext& ctx, const char* name, int8_t value) {
    if (qz_stream_ns::Protocol* proto = ctx.GetProtocol()) {
        proto->InsertInteger(name, "char", true, 1, &value, true, false);
        return;
    }
    ctx.WriteCharCompressed(name, static_cast<char>(value));
}

void ReadByteField(StreamContext& ctx, int8_t& target) {
    if (qz_stream_ns::Protocol* proto = ctx.GetProtocol()) {
        proto->ExtractInteger(true, 1, &target, true, false);
        return;
    }
    char c = 0;
    ctx.ReadCharCompressed(c);
    target = static_cast<int8_t>(c);
}

void WriteLength16(StreamContext& ctx, const char* name, int16_t value) {
    if (qz_stream_ns::Protocol* proto = ctx.GetProtocol()) {
        proto->InsertInteger(name, "short", true, 2, &value, true, true);
        return;
    }
    ctx.WriteUIntCompressed(name, static_cast<uint16_t>(value));
}

int16_t ReadLength16(StreamContext& ctx) {
    if (qz_stream_ns::Protocol* proto = ctx.GetProtocol()) {
        int16_t v = 0;
        proto->ExtractInteger(true, 2, &v, true, true);
        return v;
    }
    uint32_t v = 0;
    ctx.ReadUIntCompressed(v);
    if (v > static_cast<uint32_t>(std::numeric_limits<int16_t>::max()))
        throw qz_stream_ns::StreamUnderflow(qz_stream_ns::kNarrowTooLarge);
    return static_cast<int16_t>(v);
}

void WriteCountedBytes(StreamContext& ctx, const char* name, const void* bytes, uint32_t n) {
    ctx.WriteUIntCompressed("size", n);
    if (ctx.GetProtocol() != nullptr) {
        ctx.GetProtocol()->InsertRaw(name, n, bytes);
    } else {
        ctx.PutBytes(bytes, n);
    }
}

uint32_t ReadCountedBytes(StreamContext& ctx, void* target, uint32_t capacity, const char* typeName) {
    uint32_t count = 0;
    ctx.ReadUIntCompressed(count);
    if (count > capacity) {
        throw qz_stream_ns::StreamUnderflow("attempt to extract more items than available storage. # in stream=" +
                                            std::to_string(count) + " type:" + typeName + " [" +
                                            std::to_string(capacity) + "]");
    }
    if (ctx.GetProtocol() != nullptr) {
        ctx.GetProtocol()->ExtractRaw(count, target);
    } else {
        ctx.GetBytes(target, count, qz_stream_ns::kReadMultipleDataFailed);
    }
    return count;
}

}  // namespace qz_core_ns
