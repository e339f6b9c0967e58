#include "core/RecordSupport.h"

#include <algorithm>

namespace qz_core_ns::detail {

using qz_stream_ns::FastStreamBuffer;
using qz_stream_ns::StreamContext;

namespace {

template <class Write>
void SetTyped(qz_stream_ns::CoreClass& record, int16_t key, Write write) {
    FastStreamBuffer buffer(128, true);
    StreamContext ctx(buffer, true);
    write(ctx);
    record.SetAgileAttachment(key, buffer.Length(), buffer.Data());
}

template <class Read>
bool TakeTyped(qz_stream_ns::CoreClass& record, int16_t key, Read read) {
    std::string bytes;
    if (!record.GetAttachment(key, bytes)) return false;
    record.Attachments().Remove(key);
    FastStreamBuffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    StreamContext ctx(buffer, false);
    try {
        read(ctx);
    } catch (const qz_stream_ns::StreamUnderflow&) {
        return false;
    }
    return true;
}

}  // namespace

void SetUShortAttachment(qz_stream_ns::CoreClass& record, int16_t key, uint16_t value) {
    SetTyped(record, key, [&](StreamContext& ctx) { ctx.WriteUShort("value", value); });
}

void SetBoolAttachment(qz_stream_ns::CoreClass& record, int16_t key, bool value) {
    SetTyped(record, key, [&](StreamContext& ctx) { ctx.WriteBool("value", value); });
}

void SetIntAttachment(qz_stream_ns::CoreClass& record, int16_t key, int32_t value) {
    SetTyped(record, key, [&](StreamContext& ctx) { ctx.WriteInt("value", value); });
}

bool TakeUShortAttachment(qz_stream_ns::CoreClass& record, int16_t key, uint16_t& value) {
    uint16_t v = 0;
    if (!TakeTyped(record, key, [&](StreamContext& ctx) { ctx.ReadUShort(v); })) return false;
    value = v;
    return true;
}

bool TakeBoolAttachment(qz_stream_ns::CoreClass& record, int16_t key, bool& value) {
    bool v = false;
    if (!TakeTyped(record, key, [&](StreamContext& ctx) { ctx.ReadBool(v); })) return false;
    value = v;
    return true;
}

bool TakeIntAttachment(qz_stream_ns::CoreClass& record, int16_t key, int32_t& value) {
    int32_t v = 0;
    if (!TakeTyped(record, key, [&](StreamContext& ctx) { ctx.ReadInt(v); })) return false;
    value = v;
    return true;
}

std::string LookupValueName(const ValueName* table, size_t count, int32_t value) {
    const ValueName* end = table + count;
    const ValueName* it =
        std::lower_bound(table, end, value, [](const ValueName& row, int32_t v) { return row.value < v; });
    for (; it != end && it->value == value; ++it) {
        if (it->text != nullptr && it->text[0] != '\0') return it->text;
    }
    return std::string();
}

uint16_t ReadFastCount(qz_stream_ns::FasterStreamContext& ctx, uint32_t minBytes) {
    uint16_t count = 0;
    ctx.ReadValue(count);
    if (static_cast<uint64_t>(count) * minBytes > ctx.Buffer().Remaining())
        throw qz_stream_ns::StreamUnderflow(qz_stream_ns::kReadDataFailed);
    return count;
}

}  // namespace qz_core_ns::detail
