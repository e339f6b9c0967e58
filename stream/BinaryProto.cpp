#include "stream/BinaryProto.h"

#include <algorithm>
#include <cstring>
#include <ios>

#include "stream/CompressedInt.h"
#include "stream/StreamExceptions.h"
#include "stream/Streamable.h"

namespace qz_stream_ns {

namespace {
constexpr const char* kProtoShort = "stream underflow: Binary proto - unable to retrieve data";
constexpr const char* kProtoStringShort = "BinaryProto::ExtractString - unable to retrieve data";

uint64_t LoadBits(const void* value, int size) {
    switch (size) {
        case 1: return *static_cast<const uint8_t*>(value);
        case 2: { uint16_t v; std::memcpy(&v, value, 2); return v; }
        case 4: { uint32_t v; std::memcpy(&v, value, 4); return v; }
        default: { uint64_t v; std::memcpy(&v, value, 8); return v; }
    }
}

void StoreBits(void* target, int size, uint64_t bits) {
    switch (size) {
        case 1: { const uint8_t v = static_cast<uint8_t>(bits); std::memcpy(target, &v, 1); break; }
        case 2: { const uint16_t v = static_cast<uint16_t>(bits); std::memcpy(target, &v, 2); break; }
        case 4: { const uint32_t v = static_cast<uint32_t>(bits); std::memcpy(target, &v, 4); break; }
        default: std::memcpy(target, &bits, 8); break;
    }
}
}  // namespace

BinaryProto::BinaryProto(uint8_t rewindOption) : m_flags(DovTag::HostByteOrder()), m_rewind(rewindOption) {}

void BinaryProto::Reset() {
    if (m_rewind != 0) {
        OnReset();
        if (m_pStreamBuffer != nullptr) m_pStreamBuffer->pubseekpos(0, std::ios_base::in | std::ios_base::out);
    }
    m_bInsertPending = true;
    m_bExtractPending = true;
    m_flags = DovTag::HostByteOrder();
}

void BinaryProto::FirstInsert() {
    if (!m_bInsertPending) return;
    m_bInsertPending = false;
    if (m_pStreamBuffer == nullptr || m_pStreamBuffer->sputn("DOV", 3) != 3)
        throw StreamOverflow("FirstInsert - unable to insert DOV tag");
    if (m_pStreamBuffer->sputc(static_cast<char>(m_flags)) == std::char_traits<char>::eof())
        throw StreamOverflow("FirstInsert - unable to insert flags");
}

void BinaryProto::DoCheckFirstExtract() {
    if (!m_bExtractPending) return;
    m_bExtractPending = false;
    char tag[3];
    if (m_pStreamBuffer == nullptr || m_pStreamBuffer->sgetn(tag, 3) != 3)
        throw StreamUnderflow("BinaryProto::DoCheckFirstExtract - unable to retrieve DOV tag");
    if (tag[0] != 'D' || tag[1] != 'O' || tag[2] != 'V') throw StreamUnderflow(kTagMissing);
    const int flags = m_pStreamBuffer->sbumpc();
    if (flags == std::char_traits<char>::eof())
        throw StreamUnderflow("BinaryProto::DoCheckFirstExtract - unable to retrieve flags");
    m_flags = static_cast<uint8_t>(flags);
}

uint8_t BinaryProto::ReadNext() {
    const int c = m_pStreamBuffer->sbumpc();
    if (c == std::char_traits<char>::eof()) throw StreamUnderflow("StreamBufReader::ReadNext - unable to retrieve next byte");
    return static_cast<uint8_t>(c);
}

void BinaryProto::InsertInteger(const char*, const char*, bool isSigned, int size, const void* value, bool, bool compressed) {
    FirstInsert();
    if (size != 1 && size != 2 && size != 4 && size != 8) return;
    if (compressed) {
        uint8_t bytes[10];
        const uint64_t bits = LoadBits(value, size);
        const unsigned n = isSigned ? EncodeCompressedSigned(bytes, bits, static_cast<unsigned>(size) * 8)
                                    : EncodeCompressedUnsigned(bytes, bits);
        if (m_pStreamBuffer->sputn(reinterpret_cast<const char*>(bytes), n) != static_cast<std::streamsize>(n))
            throw StreamOverflow("failure inserting compressed integer");
        return;
    }
    if (m_pStreamBuffer->sputn(static_cast<const char*>(value), size) != size)
        throw StreamOverflow("failure inserting UNcompressed integer");
}

void BinaryProto::InsertRawInteger(const char* name, const char* typeName, int size, const void* value) {
    InsertInteger(name, typeName, false, size, value, false, false);
}

void BinaryProto::InsertChars(const char*, const char* chars, uint32_t length, const int* lengthKind) {
    FirstInsert();
    InsertInteger("", "", lengthKind != nullptr && *lengthKind == kLengthKindCharBuffer, 4, &length, true, true);
    m_pStreamBuffer->sputn(chars, length);
}

void BinaryProto::InsertString(const char* name, const std::string& text, const int* lengthKind) {
    InsertChars(name, text.data(), static_cast<uint32_t>(text.size()), lengthKind);
}

void BinaryProto::InsertBlock(const char* name, const void* bytes, uint32_t length) { InsertRaw(name, length, bytes); }

void BinaryProto::InsertRaw(const char*, uint32_t length, const void* bytes) {
    FirstInsert();
    m_pStreamBuffer->sputn(static_cast<const char*>(bytes), length);
}

void BinaryProto::ExtractInteger(bool isSigned, int size, void* target, bool, bool compressed) {
    DoCheckFirstExtract();
    if (size != 1 && size != 2 && size != 4 && size != 8) return;
    if (compressed) {
        // At most 2, 3, 5 and 10 bytes for sizes 1, 2, 4 and 8; the value is kept to the size.
        struct Bytes {
            BinaryProto& proto;
            uint8_t ReadNext() { return proto.ReadNext(); }
        } bytes{*this};
        const unsigned maxBytes = size == 1 ? 2 : size == 2 ? 3 : size == 4 ? 5 : 10;
        const unsigned width = static_cast<unsigned>(size) * 8;
        StoreBits(target, size,
                  isSigned ? DecodeCompressedSigned(bytes, width, maxBytes) : DecodeCompressedUnsigned(bytes, width, maxBytes));
        return;
    }
    if (m_pStreamBuffer->sgetn(static_cast<char*>(target), size) != size) throw StreamUnderflow(kProtoShort);
}

void BinaryProto::ExtractRawInteger(int size, void* target) { ExtractInteger(false, size, target, false, false); }

uint32_t BinaryProto::ExtractLength(const int* lengthKind) {
    const bool isSigned = lengthKind != nullptr && *lengthKind == kLengthKindCharBuffer;
    int32_t length = 0;
    ExtractInteger(isSigned, 4, &length, true, true);
    if (isSigned && length < 0) throw StreamUnderflow(kProtoStringShort);
    return static_cast<uint32_t>(length);
}

void BinaryProto::ReadCharacters(std::string& target, uint32_t n) {
    // Storage grows with the bytes that actually arrive, so a length that the stream cannot
    // back never sizes a large buffer.
    target.clear();
    constexpr uint32_t kChunk = 64 * 1024;
    while (target.size() < n) {
        const uint32_t step = std::min<uint32_t>(kChunk, n - static_cast<uint32_t>(target.size()));
        const size_t old = target.size();
        target.resize(old + step);
        if (m_pStreamBuffer->sgetn(target.data() + old, step) != static_cast<std::streamsize>(step))
            throw StreamUnderflow(kProtoStringShort);
    }
}

void BinaryProto::ExtractChars(CountedBuffer& target, const int* lengthKind) {
    DoCheckFirstExtract();
    ReadCharacters(target.bytes, ExtractLength(lengthKind));
}

void BinaryProto::ExtractString(std::string& target, const int* lengthKind) {
    DoCheckFirstExtract();
    ReadCharacters(target, ExtractLength(lengthKind));
}

void BinaryProto::ExtractRaw(uint32_t length, void* target) {
    if (m_pStreamBuffer == nullptr ||
        m_pStreamBuffer->sgetn(static_cast<char*>(target), length) != static_cast<std::streamsize>(length))
        throw StreamUnderflow(kProtoStringShort);
}

}  // namespace qz_stream_ns
