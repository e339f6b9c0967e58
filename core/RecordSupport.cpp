#include "core/RecordSupport.h"

#include <algorithm>
#include <cstring>

namespace qz_core_ns::detail {

using qz_stream_ns::FastStreamBuffer;
using qz_stream_ns::StreamContext;

namespace {

template <class Write>
void SetTyped(qz_stream_ns::CoreClass& record, int16_t key, Write write) {
    SetTypedAttachment(record, key, write);
}

template <class Read>
bool TakeTyped(qz_stream_ns::CoreClass& record, int16_t key, Read read) {
    return TakeTypedAttachment(record, key, read);
}

}  // namespace

std::string FieldText(const char* field, size_t width) {
    const void* nul = std::memchr(field, 0, width);
    return std::string(field, nul == nullptr ? width : static_cast<size_t>(static_cast<const char*>(nul) - field));
}

void CopyFieldText(char* field, size_t width, const char* text, size_t textLength, size_t limit) {
    if (limit > width) limit = width;
    size_t n = textLength < limit ? textLength : limit;
    if (const void* nul = n == 0 ? nullptr : std::memchr(text, 0, n)) n = static_cast<size_t>(static_cast<const char*>(nul) - text);
    // The text may lie in the field itself.
    char copy[256];
    if (n > sizeof copy) n = sizeof copy;
    std::memcpy(copy, text, n);
    std::memset(field, 0, width);
    std::memcpy(field, copy, n);
}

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

void WritePendingFastTag(qz_stream_ns::FasterStreamContext& ctx) {
    if (!ctx.Tag().writePending) return;
    FastStreamBuffer& buffer = ctx.Buffer();
    if (4 > buffer.Capacity() - buffer.Length() && !buffer.Grow(4))
        throw qz_stream_ns::StreamOverflow(qz_stream_ns::kTagWriteFailed);
    buffer.Write(ctx.Tag().bytes, 4);
    ctx.Tag().writePending = 0;
}

void ReadPendingFastTag(qz_stream_ns::FasterStreamContext& ctx) {
    if (!ctx.Tag().readPending) return;
    ctx.ReadBytes(ctx.Tag().bytes, 4);
    if (ctx.Tag().bytes[0] != 'D' || ctx.Tag().bytes[1] != 'O' || ctx.Tag().bytes[2] != 'V')
        throw qz_stream_ns::StreamUnderflow(qz_stream_ns::kTagMissing);
    ctx.Tag().readPending = 0;
}

}  // namespace qz_core_ns::detail
