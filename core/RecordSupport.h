#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "stream/BlockCopyableExtension.h"
#include "stream/CoreClass.h"
#include "stream/FasterStreamContext.h"
#include "stream/StreamContext.h"

// Helpers shared by the records of this library.
namespace qz_core_ns::detail {

// A typed attachment value written by the given field operation into a fresh 128-byte
// buffer (so with the tag, and a class header where the value is a record) and stored under
// the key, replacing an existing value.
template <class Write>
void SetTypedAttachment(qz_stream_ns::CoreClass& record, int16_t key, Write write) {
    qz_stream_ns::FastStreamBuffer buffer(128, true);
    qz_stream_ns::StreamContext ctx(buffer, true);
    write(ctx);
    record.SetAgileAttachment(key, buffer.Length(), buffer.Data());
}
// Takes the attachment out of the list and decodes it with the given field operation; false
// when it is absent or the bytes cannot be decoded (short, no tag, another class).
template <class Read>
bool TakeTypedAttachment(qz_stream_ns::CoreClass& record, int16_t key, Read read) {
    std::string bytes;
    if (!record.GetAttachment(key, bytes)) return false;
    record.Attachments().Remove(key);
    qz_stream_ns::FastStreamBuffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    qz_stream_ns::StreamContext ctx(buffer, false);
    try {
        read(ctx);
    } catch (const qz_stream_ns::StreamUnderflow&) {
        return false;
    }
    return true;
}

// The text of a character field: up to its first NUL, at most its width.
std::string FieldText(const char* field, size_t width);
// Clears the field and copies at most limit bytes of the text, up to its first NUL.
void CopyFieldText(char* field, size_t width, const char* text, size_t textLength, size_t limit);
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    return FieldText(field, N);
}

// Typed attachment values: a small stream of their own (tag, then the value under "value").
void SetUShortAttachment(qz_stream_ns::CoreClass& record, int16_t key, uint16_t value);
void SetBoolAttachment(qz_stream_ns::CoreClass& record, int16_t key, bool value);
void SetIntAttachment(qz_stream_ns::CoreClass& record, int16_t key, int32_t value);
// Takes the attachment out of the list and decodes it; false (value unchanged) when it is
// absent or cannot be decoded.
bool TakeUShortAttachment(qz_stream_ns::CoreClass& record, int16_t key, uint16_t& value);
bool TakeBoolAttachment(qz_stream_ns::CoreClass& record, int16_t key, bool& value);
bool TakeIntAttachment(qz_stream_ns::CoreClass& record, int16_t key, int32_t& value);

// Removes the listed keys from a record's attachments when it goes out of scope.
class AttachmentsForOneWrite {
public:
    AttachmentsForOneWrite(qz_stream_ns::CoreClass& record, std::initializer_list<int16_t> keys)
        : m_record(record), m_keys(keys) {}
    ~AttachmentsForOneWrite() {
        for (int16_t key : m_keys) m_record.Attachments().Remove(key);
    }
    AttachmentsForOneWrite(const AttachmentsForOneWrite&) = delete;
    AttachmentsForOneWrite& operator=(const AttachmentsForOneWrite&) = delete;

private:
    qz_stream_ns::CoreClass& m_record;
    std::vector<int16_t> m_keys;
};

// The text of a value in a sorted {value, text} table: the first row of the value with a
// non-empty text; empty when there is none.
struct ValueName {
    int32_t value;
    const char* text;
};
std::string LookupValueName(const ValueName* table, size_t count, int32_t value);

// The stream tag of a fast form when it is still pending before a nested part: written
// (StreamOverflow "FastStreamBuffer::Write failed while writing flags" when it cannot be)
// or read and checked (StreamUnderflow "DOV TAG is missing").
void WritePendingFastTag(qz_stream_ns::FasterStreamContext& ctx);
void ReadPendingFastTag(qz_stream_ns::FasterStreamContext& ctx);

// Reads a 16-bit count of fast-form items each at least minBytes long, refusing one the
// bytes left cannot hold before anything is sized for it.
uint16_t ReadFastCount(qz_stream_ns::FasterStreamContext& ctx, uint32_t minBytes);

}  // namespace qz_core_ns::detail

namespace qz_core_ns::detail {

// The wire type of 4-byte enumeration fields.
enum class EnumValue : int32_t {};

inline void WriteEnumField(qz_stream_ns::StreamContext& ctx, const char* name, int32_t value) {
    ctx.WriteEnum(name, static_cast<EnumValue>(value));
}
inline void ReadEnumField(qz_stream_ns::StreamContext& ctx, int32_t& value) {
    EnumValue raw{};
    ctx.ReadEnum(raw);
    value = static_cast<int32_t>(raw);
}

// True when the context writes a text dump (names are only looked up then).
inline bool IsTextDump(const qz_stream_ns::StreamContext& ctx) {
    return ctx.GetProtocol() != nullptr && ctx.GetProtocol()->format() != qz_stream_ns::kProtocolFormatBinary;
}

// A 4-byte enumeration field, preceded on a text dump by its value's name.
template <class NameOf>
void WriteNamedEnumField(qz_stream_ns::StreamContext& ctx, const char* name, const char* enumName, int32_t value,
                         NameOf nameOf) {
    if (IsTextDump(ctx)) ctx.AnnotateEnumValue(qz_stream_ns::kStreamWrite, enumName, nameOf(value), value);
    WriteEnumField(ctx, name, value);
}

}  // namespace qz_core_ns::detail
