#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "coreutils/osabstraction/QZDate.h"
#include "stream/CoreClass.h"
#include "stream/FasterStreamContext.h"
#include "stream/StreamContext.h"

// The fields of the order records that travel as attachments of their own list, and the
// named forms of their enumeration fields.
namespace qz_core_ns::detail {

// Values staged on a record's attachment list for one write and removed again when the
// object ends, also when the write fails. Typed values are a small stream of their own (the
// tag, then the value under "value"); texts and byte fields travel as their raw bytes.
class StagedAttachments {
public:
    explicit StagedAttachments(qz_stream_ns::CoreClass& record) : m_record(record) {}
    ~StagedAttachments() { RemoveNow(); }
    StagedAttachments(const StagedAttachments&) = delete;
    StagedAttachments& operator=(const StagedAttachments&) = delete;

    void Bytes(int16_t key, const void* bytes, uint32_t n);
    void Text(int16_t key, const std::string& text) { Bytes(key, text.data(), static_cast<uint32_t>(text.size())); }
    void Bool(int16_t key, bool value);
    void Short(int16_t key, int16_t value);
    // Also the 4-byte enumerations.
    void Int(int16_t key, int32_t value);
    void UInt(int16_t key, uint32_t value);
    void Date(int16_t key, const qz_coreutils_ns::QZDate& value);
    // Removes what was staged so far.
    void RemoveNow();

private:
    void Remember(int16_t key);
    qz_stream_ns::CoreClass& m_record;
    std::vector<int16_t> m_keys;
};

// A string member carried as an attachment of raw bytes.
struct TextAttachment {
    int16_t key;
    std::string* text;
};
template <class Texts>
void StageTextAttachments(StagedAttachments& staged, const Texts& texts) {
    for (const TextAttachment& t : texts) staged.Text(t.key, *t.text);
}
template <class Texts>
void TakeTextAttachments(qz_stream_ns::CoreClass& record, const Texts& texts);
inline void StageTextAttachments(StagedAttachments& staged, std::initializer_list<TextAttachment> texts) {
    StageTextAttachments<std::initializer_list<TextAttachment>>(staged, texts);
}

// Each take removes a present key and decodes it into the target; an absent key, or one whose
// value cannot be decoded, leaves the target as it was (false).
bool TakeTextAttachment(qz_stream_ns::CoreClass& record, int16_t key, std::string& target);
// The field is cleared and gets at most its width of the value's bytes.
bool TakeBytesAttachment(qz_stream_ns::CoreClass& record, int16_t key, char* field, size_t width);
bool TakeShortAttachment(qz_stream_ns::CoreClass& record, int16_t key, int16_t& target);
bool TakeUIntAttachment(qz_stream_ns::CoreClass& record, int16_t key, uint32_t& target);
bool TakeDateAttachment(qz_stream_ns::CoreClass& record, int16_t key, qz_coreutils_ns::QZDate& target);

template <class Texts>
void TakeTextAttachments(qz_stream_ns::CoreClass& record, const Texts& texts) {
    for (const TextAttachment& t : texts) TakeTextAttachment(record, t.key, *t.text);
}

// A 4-byte enumeration field whose Protocol type name is that of E.
template <class E>
void WriteEnumAs(qz_stream_ns::StreamContext& ctx, const char* name, int32_t value) {
    ctx.WriteEnum(name, E(value));
}
template <class E>
void ReadEnumAs(qz_stream_ns::StreamContext& ctx, int32_t& target) {
    E value;
    ctx.ReadEnum(value);
    target = static_cast<int32_t>(value);
}

// True when copies of the two records write the same fast form (the equality of the records
// that offer one; a copy, since a fast write stages attachments on the record).
template <class T>
bool SameFastForm(const T& a, const T& b) {
    T left, right;
    left = a;
    right = b;
    qz_stream_ns::FastStreamBuffer leftBytes(0, true), rightBytes(0, true);
    qz_stream_ns::FasterStreamContext leftCtx(leftBytes), rightCtx(rightBytes);
    left.FasterWrite(leftCtx);
    right.FasterWrite(rightCtx);
    return leftBytes.ToString() == rightBytes.ToString();
}

// A char sent as a compressed signed integer (sign-extended); the read keeps the low 8 bits.
void WriteCharAsIntCompressed(qz_stream_ns::StreamContext& ctx, const char* name, char value);
void ReadIntCompressedIntoChar(qz_stream_ns::StreamContext& ctx, char& target);

}  // namespace qz_core_ns::detail
