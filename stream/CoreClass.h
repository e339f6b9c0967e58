#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stream/Streamable.h"

namespace qz_stream_ns {

// Largest value length and the largest entry count a reader accepts.
inline constexpr uint32_t kMaxAgileAttachment = 0x6000;

// One attachment: a 16-bit key and an owned byte string of at most 0x6000 bytes.
class AgileAttachment {
public:
    AgileAttachment(int16_t key, uint32_t length, const void* bytes);
    AgileAttachment(const AgileAttachment& other);
    AgileAttachment& operator=(const AgileAttachment&) = delete;
    AgileAttachment(AgileAttachment&&) noexcept = default;
    AgileAttachment& operator=(AgileAttachment&&) noexcept = default;

    int16_t Key() const { return m_key; }
    int16_t Length() const { return m_length; }
    const char* Value() const { return m_value.get(); }
    std::string ValueString() const { return std::string(m_value ? m_value.get() : "", static_cast<size_t>(m_length)); }
    void SetValue(uint32_t length, const void* bytes);

private:
    int16_t m_key;
    int16_t m_length = 0;
    std::unique_ptr<char[]> m_value;
};

// The optional attachment list of a record: null until the first attachment.
class AgileAttachmentList {
public:
    AgileAttachmentList() = default;
    AgileAttachmentList(const AgileAttachmentList& other);
    AgileAttachmentList& operator=(const AgileAttachmentList& other);

    bool HasList() const { return m_pList != nullptr; }
    size_t Count() const { return m_pList ? m_pList->size() : 0; }
    const std::vector<AgileAttachment>* Entries() const { return m_pList.get(); }
    bool Get(int16_t key, std::string& value) const;
    // Erases the entry; the list goes away with its last entry. Always true.
    bool Remove(int16_t key);
    void Delete() { m_pList.reset(); }
    // Stores (key, bytes): true for a new key, false when the key was there (the value is
    // replaced all the same), false for a refused length or a full list.
    bool Set(int16_t key, uint32_t length, const void* bytes);
    // Empties an existing list, keeping the vector.
    void EmptyKeep() {
        if (m_pList) m_pList->clear();
    }

private:
    // Frees a list out of line, which keeps the records' inline destructors small.
    struct ListDelete {
        void operator()(std::vector<AgileAttachment>* list) const;
    };
    std::unique_ptr<std::vector<AgileAttachment>, ListDelete> m_pList;
};

// The base of the message records: the class header, then the attachment list, then the
// record's own fields.
class CoreClass : public Streamable {
public:
    CoreClass() = default;
    CoreClass(const CoreClass& other) = default;
    CoreClass& operator=(const CoreClass& other);
    ~CoreClass() override = default;

    StreamContext& Stream(StreamContext& ctx, int mode) override;
    bool WriteHeader(StreamContext& ctx) override;
    void Clear() override;
    void FasterRead(FasterStreamContext& ctx) override;
    void FasterWrite(FasterStreamContext& ctx) override;

    bool SetAgileAttachment(int16_t key, uint32_t length, const void* bytes);
    bool SetAttachment(int16_t key, const std::string& value) {
        return SetAgileAttachment(key, static_cast<uint32_t>(value.size()), value.data());
    }
    bool SetAgileAttachmentText(int16_t key, const std::string& value) { return SetAttachment(key, value); }
    bool GetAttachment(int16_t key, std::string& value) const { return m_attachments.Get(key, value); }
    bool GetBoolAttachment(int16_t key, bool& value, bool remove);
    bool GetIntAttachment(int16_t key, int32_t& value, bool remove);
    // A record as an attachment value: the record written as the field "value" into a fresh
    // 128-byte buffer (so with the tag and its class header). Reading it back is false when
    // the key is absent or the bytes do not hold a record of the given one's class.
    bool SetRecordAttachment(int16_t key, Streamable& record);
    bool GetRecordAttachment(int16_t key, Streamable& record, bool remove);

    AgileAttachmentList& Attachments() { return m_attachments; }
    const AgileAttachmentList& Attachments() const { return m_attachments; }

    void ReadAttachments(StreamContext& ctx);
    void WriteAttachments(StreamContext& ctx);
    void WriteAttachmentList(StreamContext& ctx) { WriteAttachments(ctx); }

private:
    bool FindAttachmentBytes(int16_t key, bool remove, std::string& bytes);
    AgileAttachmentList m_attachments;
};

// Attaches values to a record for the duration of one write and removes them again.
class ScopedAttachments {
public:
    explicit ScopedAttachments(CoreClass& record) : m_record(record) {}
    ~ScopedAttachments();
    ScopedAttachments(const ScopedAttachments&) = delete;
    ScopedAttachments& operator=(const ScopedAttachments&) = delete;

    bool AddUInt64(int16_t key, uint64_t value);
    bool AddString(int16_t key, const std::string& value);
    bool AddBytes3(int16_t key, const void* bytes) { return AddRaw(key, bytes, 3); }
    bool AddBytes4(int16_t key, const void* bytes) { return AddRaw(key, bytes, 4); }

private:
    bool AddRaw(int16_t key, const void* bytes, uint32_t n);
    CoreClass& m_record;
    std::vector<int16_t> m_keys;
};

// The attachment slot of records that keep no list.
void StreamEmptyAttachmentList(StreamContext& ctx, int mode);
void WriteNoAttachmentsToFastBuffer(FasterStreamContext& ctx);
void SkipAttachmentsFromFastBuffer(FasterStreamContext& ctx);

}  // namespace qz_stream_ns
