#include "orders/RecordAttachments.h"

#include <algorithm>
#include <cstring>

#include "core/RecordSupport.h"

namespace qz_core_ns::detail {

using qz_stream_ns::CoreClass;
using qz_stream_ns::StreamContext;

void StagedAttachments::Remember(int16_t key) {
    if (std::find(m_keys.begin(), m_keys.end(), key) == m_keys.end()) m_keys.push_back(key);
}

void StagedAttachments::Bytes(int16_t key, const void* bytes, uint32_t n) {
    Remember(key);
    m_record.SetAgileAttachment(key, n, bytes);
}

void StagedAttachments::Bool(int16_t key, bool value) {
    Remember(key);
    SetBoolAttachment(m_record, key, value);
}

void StagedAttachments::Short(int16_t key, int16_t value) {
    Remember(key);
    SetTypedAttachment(m_record, key, [&](StreamContext& ctx) { ctx.WriteShort("value", value); });
}

void StagedAttachments::Int(int16_t key, int32_t value) {
    Remember(key);
    SetIntAttachment(m_record, key, value);
}

void StagedAttachments::UInt(int16_t key, uint32_t value) {
    Remember(key);
    SetTypedAttachment(m_record, key, [&](StreamContext& ctx) { ctx.WriteUInt("value", value); });
}

void StagedAttachments::Date(int16_t key, const qz_coreutils_ns::QZDate& value) {
    Remember(key);
    SetTypedAttachment(m_record, key, [&](StreamContext& ctx) { ctx.WriteQZDate("value", value); });
}

void StagedAttachments::RemoveNow() {
    for (int16_t key : m_keys) m_record.Attachments().Remove(key);
    m_keys.clear();
}

bool TakeTextAttachment(CoreClass& record, int16_t key, std::string& target) {
    if (record.Attachments().Count() == 0 || !record.GetAttachment(key, target)) return false;
    record.Attachments().Remove(key);
    return true;
}

bool TakeBytesAttachment(CoreClass& record, int16_t key, char* field, size_t width) {
    std::string bytes;
    if (!TakeTextAttachment(record, key, bytes)) return false;
    std::memset(field, 0, width);
    std::memcpy(field, bytes.data(), std::min(width, bytes.size()));
    return true;
}

bool TakeShortAttachment(CoreClass& record, int16_t key, int16_t& target) {
    int16_t v = 0;
    if (!TakeTypedAttachment(record, key, [&](StreamContext& ctx) { ctx.ReadShort(v); })) return false;
    target = v;
    return true;
}

bool TakeUIntAttachment(CoreClass& record, int16_t key, uint32_t& target) {
    uint32_t v = 0;
    if (!TakeTypedAttachment(record, key, [&](StreamContext& ctx) { ctx.ReadUInt(v); })) return false;
    target = v;
    return true;
}

bool TakeDateAttachment(CoreClass& record, int16_t key, qz_coreutils_ns::QZDate& target) {
    qz_coreutils_ns::QZDate v;
    if (!TakeTypedAttachment(record, key, [&](StreamContext& ctx) { ctx.ReadQZDate(v); })) return false;
    target = v;
    return true;
}

void WriteCharAsIntCompressed(StreamContext& ctx, const char* name, char value) {
    ctx.WriteIntCompressed(name, static_cast<signed char>(value));
}

void ReadIntCompressedIntoChar(StreamContext& ctx, char& target) {
    int32_t wide = 0;
    ctx.ReadIntCompressed(wide);
    target = static_cast<char>(wide);
}

}  // namespace qz_core_ns::detail
