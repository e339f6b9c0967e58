#include "stream/CoreClass.h"

#include <algorithm>
#include <cstring>

#include "stream/FasterStreamContext.h"
#include "stream/StreamContext.h"

namespace qz_stream_ns {

namespace {
bool LengthAccepted(uint32_t length) { return (length & 0x8000u) == 0 && length <= kMaxAgileAttachment; }
}  // namespace

// ---- AgileAttachment ----

AgileAttachment::AgileAttachment(int16_t key, uint32_t length, const void* bytes) : m_key(key) { SetValue(length, bytes); }

AgileAttachment::AgileAttachment(const AgileAttachment& other) : m_key(other.m_key) {
    SetValue(static_cast<uint32_t>(other.m_length), other.m_value.get());
}

void AgileAttachment::SetValue(uint32_t length, const void* bytes) {
    if (length & 0x8000u) return;
    if (length == 0) {
        m_value.reset();
        m_length = 0;
        return;
    }
    if (length > static_cast<uint32_t>(m_length) || !m_value) m_value.reset(new char[length]);
    std::memcpy(m_value.get(), bytes, length);
    m_length = static_cast<int16_t>(length);
}

// ---- AgileAttachmentList ----

AgileAttachmentList::AgileAttachmentList(const AgileAttachmentList& other)
    : m_pList(other.m_pList ? new std::vector<AgileAttachment>(*other.m_pList) : nullptr) {}

void AgileAttachmentList::ListDelete::operator()(std::vector<AgileAttachment>* list) const { delete list; }

AgileAttachmentList& AgileAttachmentList::operator=(const AgileAttachmentList& other) {
    if (this == &other) return *this;
    if (!other.m_pList) {
        m_pList.reset();
        return *this;
    }
    if (m_pList) {
        m_pList->clear();
    } else {
        m_pList.reset(new std::vector<AgileAttachment>());
        m_pList->reserve(6);
    }
    for (const AgileAttachment& a : *other.m_pList) {
        if (m_pList->size() > kMaxAgileAttachment) continue;
        m_pList->push_back(a);
    }
    return *this;
}

bool AgileAttachmentList::Get(int16_t key, std::string& value) const {
    if (!m_pList) return false;
    for (const AgileAttachment& a : *m_pList) {
        if (a.Key() != key) continue;
        value = a.ValueString();
        return true;
    }
    return false;
}

bool AgileAttachmentList::Remove(int16_t key) {
    if (!m_pList) return true;
    auto it = std::find_if(m_pList->begin(), m_pList->end(), [key](const AgileAttachment& a) { return a.Key() == key; });
    if (it != m_pList->end()) m_pList->erase(it);
    if (m_pList->empty()) m_pList.reset();
    return true;
}

bool AgileAttachmentList::Set(int16_t key, uint32_t length, const void* bytes) {
    if (!LengthAccepted(length)) return false;
    if (!m_pList) {
        m_pList.reset(new std::vector<AgileAttachment>());
        m_pList->reserve(6);
    } else {
        for (AgileAttachment& a : *m_pList) {
            if (a.Key() != key) continue;
            a.SetValue(length, bytes);
            return false;
        }
    }
    if (m_pList->size() > kMaxAgileAttachment) return false;
    m_pList->emplace_back(key, length, bytes);
    return true;
}

// ---- CoreClass ----

CoreClass& CoreClass::operator=(const CoreClass& other) {
    if (this == &other) return *this;
    Streamable::operator=(other);
    m_attachments = other.m_attachments;
    return *this;
}

StreamContext& CoreClass::Stream(StreamContext& ctx, int mode) {
    if (mode == kStreamWrite) {
        if (!ctx.IsHeaderDone()) Streamable::WriteHeader(ctx);
        if (m_attachments.Count() == 0) {
            ctx.WriteZeroCount("attachment");
        } else {
            WriteAttachments(ctx);
        }
        return ctx;
    }
    if (!ctx.IsHeaderDone()) Streamable::Stream(ctx, mode);
    if (!ctx.ReadZeroCount()) {
        ReadAttachments(ctx);
    } else if (m_attachments.HasList()) {
        m_attachments.Delete();
    }
    return ctx;
}

bool CoreClass::WriteHeader(StreamContext& ctx) {
    Streamable::WriteHeader(ctx);
    WriteAttachments(ctx);
    return true;
}

void CoreClass::Clear() { m_attachments.Delete(); }

bool CoreClass::SetAgileAttachment(int16_t key, uint32_t length, const void* bytes) {
    return m_attachments.Set(key, length, bytes);
}

bool CoreClass::FindAttachmentBytes(int16_t key, bool remove, std::string& bytes) {
    if (m_attachments.Count() == 0 || !m_attachments.Get(key, bytes)) return false;
    if (remove) m_attachments.Remove(key);
    return !bytes.empty();
}

bool CoreClass::GetBoolAttachment(int16_t key, bool& value, bool remove) {
    std::string bytes;
    if (!FindAttachmentBytes(key, remove, bytes)) return false;
    bool success = false;
    ParseBoolFromBytes(bytes, value, success);
    return success;
}

bool CoreClass::GetIntAttachment(int16_t key, int32_t& value, bool remove) {
    std::string bytes;
    if (!FindAttachmentBytes(key, remove, bytes)) return false;
    bool success = false;
    ParseIntFromBytes(bytes, value, success);
    return success;
}

bool CoreClass::SetRecordAttachment(int16_t key, Streamable& record) {
    FastStreamBuffer buffer(128, true);
    {
        StreamContext ctx(buffer, true);
        ctx.WriteStreamable("value", record);
    }
    return SetAgileAttachment(key, buffer.Length(), buffer.Data());
}

bool CoreClass::GetRecordAttachment(int16_t key, Streamable& record, bool remove) {
    std::string bytes;
    if (!m_attachments.Get(key, bytes)) return false;
    if (remove) m_attachments.Remove(key);
    FastStreamBuffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    StreamContext ctx(buffer, false);
    try {
        ctx.ReadRecord(record);
    } catch (const StreamUnderflow&) {
        return false;
    }
    return true;
}

void CoreClass::WriteAttachments(StreamContext& ctx) {
    const std::vector<AgileAttachment>* list = m_attachments.Entries();
    if (list == nullptr || list->empty()) {
        ctx.WriteUIntCompressed("attachment", 0);
        return;
    }
    ctx.WriteUIntCompressed("Attachment size", static_cast<uint32_t>(list->size()));
    for (const AgileAttachment& a : *list) {
        ctx.WriteShort("Attachment Entry Key", a.Key());
        ctx.WriteString("Attachment Entry Value", a.Value(), static_cast<uint32_t>(a.Length()));
    }
}

void CoreClass::ReadAttachments(StreamContext& ctx) {
    uint32_t count = 0;
    ctx.ReadUIntCompressed(count);
    if (count == 0) {
        m_attachments.Delete();
        return;
    }
    if (count > kMaxAgileAttachment) throw StreamUnderflow("Invalid agile attachment size");
    m_attachments.EmptyKeep();
    std::string value;
    for (uint32_t i = 0; i < count; ++i) {
        int16_t key = 0;
        ctx.ReadShort(key);
        ctx.ReadString(value);
        if (value.size() > kMaxAgileAttachment) throw StreamUnderflow("Invalid agile attachment element size");
        m_attachments.Set(key, static_cast<uint32_t>(value.size()), value.data());
    }
}

void CoreClass::FasterWrite(FasterStreamContext& ctx) {
    Streamable::FasterWrite(ctx);
    const std::vector<AgileAttachment>* list = m_attachments.Entries();
    const uint16_t count = list == nullptr ? 0 : static_cast<uint16_t>(list->size());
    ctx.WriteValue(count);
    if (list == nullptr) return;
    for (const AgileAttachment& a : *list) {
        ctx.WriteValue(a.Key());
        ctx.WriteValue(a.Length());
        ctx.WriteBytes(a.Value(), static_cast<uint32_t>(a.Length()));
    }
}

void CoreClass::FasterRead(FasterStreamContext& ctx) {
    Streamable::FasterRead(ctx);
    uint16_t count = 0;
    ctx.ReadValue(count);
    if (count == 0) {
        m_attachments.Delete();
        return;
    }
    if (count > kMaxAgileAttachment) throw StreamUnderflow("Invalid agile attachment size");
    m_attachments.EmptyKeep();
    std::string value;
    for (uint16_t i = 0; i < count; ++i) {
        int16_t key = 0;
        uint16_t length = 0;
        ctx.ReadValue(key);
        ctx.ReadValue(length);
        // Refused before any byte is copied or stored.
        if (length > kMaxAgileAttachment) throw StreamUnderflow("Invalid agile attachment element size");
        value.resize(length);
        ctx.ReadBytes(value.data(), length);
        m_attachments.Set(key, length, value.data());
    }
}

// ---- ScopedAttachments ----

ScopedAttachments::~ScopedAttachments() {
    for (int16_t key : m_keys) m_record.Attachments().Remove(key);
}

bool ScopedAttachments::AddUInt64(int16_t key, uint64_t value) {
    m_keys.push_back(key);
    return m_record.SetAttachment(key, EncodeUInt64Attachment(value));
}

bool ScopedAttachments::AddString(int16_t key, const std::string& value) {
    m_keys.push_back(key);
    return m_record.SetAttachment(key, value);
}

bool ScopedAttachments::AddRaw(int16_t key, const void* bytes, uint32_t n) {
    m_keys.push_back(key);
    return m_record.SetAgileAttachment(key, n, bytes);
}

// ---- records without a list ----

void StreamEmptyAttachmentList(StreamContext& ctx, int mode) {
    if (mode == kStreamWrite) {
        ctx.WriteUIntCompressed("attachment", 0);
        return;
    }
    uint32_t count = 0;
    ctx.ReadUIntCompressed(count);
    std::string value;
    for (uint32_t i = 0; i < count; ++i) {
        int16_t key = 0;
        ctx.ReadShort(key);
        ctx.ReadString(value);
    }
}

void WriteNoAttachmentsToFastBuffer(FasterStreamContext& ctx) { ctx.WriteValue(uint16_t{0}); }

void SkipAttachmentsFromFastBuffer(FasterStreamContext& ctx) {
    uint16_t count = 0;
    ctx.ReadValue(count);
    for (uint16_t i = 0; i < count; ++i) {
        int16_t key = 0;
        uint16_t length = 0;
        ctx.ReadValue(key);
        ctx.ReadValue(length);
        ctx.SkipBytes(length);
    }
}

}  // namespace qz_stream_ns
