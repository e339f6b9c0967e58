#include "core/RecordFields.h"

#include <limits>

namespace qz_core_ns {

using qz_stream_ns::FastStreamBuffer;
using qz_stream_ns::StreamContext;

bool SetRecordAttachment(qz_stream_ns::CoreClass& holder, int16_t key, qz_stream_ns::Streamable& record) {
    FastStreamBuffer buffer(128, true);
    {
        StreamContext ctx(buffer, true);
        ctx.WriteStreamable("value", record);
    }
    return holder.SetAgileAttachment(key, buffer.Length(), buffer.Data());
}

bool GetRecordAttachment(qz_stream_ns::CoreClass& holder, int16_t key, qz_stream_ns::Streamable& record, bool remove) {
    std::string bytes;
    if (!holder.GetAttachment(key, bytes)) return false;
    if (remove) holder.Attachments().Remove(key);
    FastStreamBuffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    StreamContext ctx(buffer, false);
    try {
        ctx.ReadStreamable(record);
    } catch (const qz_stream_ns::StreamExceptionBase&) {
        return false;
    }
    return true;
}

bool SetIntAttachment(qz_stream_ns::CoreClass& holder, int16_t key, int32_t value) {
    FastStreamBuffer buffer(128, true);
    {
        StreamContext ctx(buffer, true);
        ctx.WriteInt("value", value);
    }
    return holder.SetAgileAttachment(key, buffer.Length(), buffer.Data());
}

bool ReadIntAttachment(qz_stream_ns::CoreClass& holder, int16_t key, int32_t& target) {
    return holder.GetIntAttachment(key, target, true);
}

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

}  // namespace qz_core_ns
