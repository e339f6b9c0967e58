#pragma once
#include <netinet/in.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "coreutils/osabstraction/QZDate.h"
#include "coreutils/osabstraction/QZTime.h"
#include "stream/CompressedInt.h"
#include "stream/FastStreamBuffer.h"
#include "stream/MessageStreaming.h"
#include "stream/Protocol.h"
#include "stream/StreamExceptions.h"
#include "stream/Streamable.h"

namespace qz_stream_ns {

// Readable name of a type for the text Protocols (an enumeration's class name).
std::string UndecoratedTypeName(const std::type_info& type);

// The object through which every record is written or read, over exactly one back end: a
// FastStreamBuffer, a message writer or reader, or a Protocol. It carries the tag state and
// the header-done flag of one payload. A context is used for one direction only.
class StreamContext {
public:
    // Over a flat buffer; with reset set, the buffer is emptied first (a fresh write).
    StreamContext(FastStreamBuffer& buffer, bool reset) : m_pFastBuffer(&buffer) {
        m_tag.Init();
        if (reset) buffer.Empty();
    }
    explicit StreamContext(MessageStreamReader& reader);
    explicit StreamContext(MessageStreamWriter& writer);
    // Over a standard stream with a clone of the given Protocol.
    StreamContext(std::iostream& stream, const Protocol& protocol);
    // No back end: every field operation throws std::logic_error "Proto does not exist".
    StreamContext();
    ~StreamContext() { delete m_pProto; }
    StreamContext(const StreamContext&) = delete;
    StreamContext& operator=(const StreamContext&) = delete;

    bool IsHeaderDone() const { return m_bHeaderDone; }
    void SetHeaderDone(bool done) { m_bHeaderDone = done; }
    // A record that carries a password or a key says so while it is streamed; the messaging
    // layer then has the message's pool buffers wiped when they are given back.
    void NoteSecret() { m_bCarriesSecret = true; }
    bool CarriesSecret() const { return m_bCarriesSecret; }
    Protocol* GetProtocol() const { return m_pProto; }
    FastStreamBuffer* GetFastBuffer() const { return m_pFastBuffer; }
    const DovTag& GetTag() const { return m_tag; }
    // The class header of a record with a non-zero code, as bytes of a buffer back end
    // (tag when pending, code, version 700), or appended at once to a streaming writer whose
    // current buffer takes it whole; false otherwise (a Protocol back end, or a header that
    // would cross the writer's buffers), and nothing is written.
    bool WriteClassHeaderBytes(uint16_t code);
    // On a flat buffer whose next bytes are the tag (when pending), a non-zero class code and
    // version 700: consumes them, gives the code and returns true. Otherwise consumes nothing.
    bool ReadClassHeaderBytes(uint16_t& code) {
        if (m_pFastBuffer == nullptr) return false;
        const bool tag = m_tag.readPending != 0;
        const uint32_t n = tag ? 8 : 4;
        if (m_pFastBuffer->Remaining() < n) return false;
        const char* start = m_pFastBuffer->Data() + m_pFastBuffer->ReadPos();
        if constexpr (std::endian::native == std::endian::little) {
            if (tag) {
                // 'D' 'O' 'V', any byte-order byte, the code, 0x85 0x3C: tested as one word.
                uint64_t word;
                std::memcpy(&word, start, 8);
                const auto read = static_cast<uint16_t>(word >> 32);
                if ((word & 0xFFFF0000'00FFFFFFull) != 0x3C850000'00564F44ull || read == 0) return false;
                m_tag.bytes[3] = start[3];
                m_tag.readPending = 0;
                m_pFastBuffer->Consume(8);
                code = read;
                return true;
            }
        }
        const auto* p = reinterpret_cast<const uint8_t*>(tag ? start + 4 : start);
        if (tag && (start[0] != 'D' || start[1] != 'O' || start[2] != 'V')) return false;
        uint16_t read;
        std::memcpy(&read, p, 2);
        if (read == 0 || p[2] != 0x85 || p[3] != 0x3C) return false;
        if (tag) {
            m_tag.bytes[3] = start[3];
            m_tag.readPending = 0;
        }
        m_pFastBuffer->SetReadPos(m_pFastBuffer->ReadPos() + n);
        code = read;
        return true;
    }

    // Class header.
    void WriteHeaderPart(const char* name, Streamable& part);
    void ReadHeaderPart(Streamable& part);
    // Reads identity and version once per context (nothing when the header is done);
    // WrongProtocolVersion unless the version is 7.0.
    void ReadClassHeader(VerClsId& id, ClsVersion& version);
    // Makes a context that has just been written ready to be read back.
    void Reset();
    void Annotate(const std::string& text);
    void AnnotateEnumValue(int mode, const char* fieldName, const std::string& auxText, int value);

    // Raw integers (writer's byte order).
    void WriteBool(const char* name, bool value);
    void ReadBool(bool& target);
    void WriteShort(const char* name, int16_t value) { WriteRaw(name, "short", true, true, value); }
    void ReadShort(int16_t& target) { ReadRaw(true, true, target); }
    void WriteUShort(const char* name, uint16_t value) { WriteRaw(name, "unsigned short", false, true, value); }
    void ReadUShort(uint16_t& target) { ReadRaw(false, true, target); }
    void WriteInt(const char* name, int32_t value) { WriteRaw(name, "int", true, true, value); }
    void ReadInt(int32_t& target) { ReadRaw(true, true, target); }
    void WriteUInt(const char* name, uint32_t value) { WriteRaw(name, "unsigned int", false, true, value); }
    void ReadUInt(uint32_t& target) { ReadRaw(false, true, target); }
    void WriteInt64(const char* name, int64_t value) { WriteRaw(name, "__int64", true, true, value); }
    void ReadInt64(int64_t& target) { ReadRaw(true, true, target); }
    void WriteUInt64(const char* name, uint64_t value) { WriteRaw(name, "unsigned __int64", false, true, value); }
    void ReadUInt64(uint64_t& target) { ReadRaw(false, true, target); }
    // A char as one raw byte.
    void WriteChar(const char* name, char value) { WriteRaw(name, "char", true, false, value); }
    void ReadChar(char& target) { ReadRaw(true, false, target); }
    // A char sent as 4 bytes, sign-extended; read keeps the low byte.
    void WriteCharAsInt(const char* name, char value) { WriteRaw(name, "char", true, false, int32_t{value}); }
    void ReadInt32IntoChar(char& target);
    // A 16-bit enumeration value sent as 4 bytes, sign-extended; read keeps the low 16 bits.
    void WriteShortAsInt(const char* name, int16_t value) { WriteRaw(name, "short", true, false, int32_t{value}); }
    void ReadShortFromInt(int16_t& target);

    // 32-bit enumerations: 4 raw bytes; a Protocol gets the enumeration's type name.
    template <class E>
    void WriteEnum(const char* name, E value) {
        static_assert(sizeof(E) == 4, "4-byte enumerations only");
        static const std::string typeName = UndecoratedTypeName(typeid(E));
        WriteRaw(name, typeName.c_str(), true, false, static_cast<int32_t>(value));
    }
    template <class E>
    void ReadEnum(E& target) {
        int32_t raw = 0;
        ReadRaw(true, false, raw);
        target = static_cast<E>(raw);
    }

    // Compressed integers.
    void WriteCharCompressed(const char* name, char value);
    void ReadCharCompressed(char& target);
    void WriteIntCompressed(const char* name, int32_t value) {
        if (uint8_t* out = FastRoom(10)) {
            m_pFastBuffer->Commit(EncodeCompressedSigned(out, static_cast<uint32_t>(value), 32));
            return;
        }
        WriteIntCompressedSlow(name, value);
    }
    void ReadIntCompressed(int32_t& target) {
        if (const uint8_t* in = FastOneByte()) {
            // One byte: 6 value bits, the sign flag standing for bit 31.
            target = static_cast<int32_t>((*in & 0x3Fu) | ((*in & 0x40u) != 0 ? 0x80000000u : 0u));
            m_pFastBuffer->Skip(1, kReadDataFailed);
            return;
        }
        ReadIntCompressedSlow(target);
    }
    void WriteUIntCompressed(const char* name, uint32_t value) {
        if (uint8_t* out = FastRoom(10)) {
            m_pFastBuffer->Commit(EncodeCompressedUnsigned(out, value));
            return;
        }
        WriteUIntCompressedSlow(name, value);
    }
    void ReadUIntCompressed(uint32_t& target) {
        if (const uint8_t* in = FastOneByte()) {
            target = *in;
            m_pFastBuffer->Skip(1, kReadDataFailed);
            return;
        }
        ReadUIntCompressedSlow(target);
    }
    void WriteInt64Compressed(const char* name, int64_t value) {
        if (uint8_t* out = FastRoom(10)) {
            m_pFastBuffer->Commit(EncodeCompressedSigned(out, static_cast<uint64_t>(value), 64));
            return;
        }
        WriteInt64CompressedSlow(name, value);
    }
    void ReadInt64Compressed(int64_t& target);
    void WriteUInt64Compressed(const char* name, uint64_t value);
    void ReadUInt64Compressed(uint64_t& target);
    // An int member carried as a compressed 64-bit value; the read refuses values outside
    // the int range.
    void WriteIntAsInt64Compressed(const char* name, int32_t value) { WriteInt64Compressed(name, value); }
    void ReadInt64CompressedIntoInt(int32_t& target);

    // Strings and character fields.
    void WriteString(const char* name, const std::string& value);
    void WriteString(const char* name, const char* bytes, uint32_t n);
    void ReadString(std::string& target);
    // Fixed arrays: the text up to the first NUL when only NULs follow it, else the whole array.
    template <size_t N>
    void WriteCharArray(const char* name, const char (&value)[N]) {
        WriteChars(name, value, N, kLengthKindCharArray);
    }
    template <size_t N>
    void ReadCharArray(char (&target)[N]) {
        ReadChars(target, N, kLengthKindCharArray);
    }
    // A run-time-length buffer of n bytes (signed length on the wire).
    void WriteCharBuffer(const char* name, const char* bytes, uint32_t n) {
        WriteChars(name, bytes, n, kLengthKindCharBuffer);
    }
    void ReadCharBuffer(char* target, uint32_t n) { ReadChars(target, n, kLengthKindCharBuffer); }

    // Nested records: the member's own Stream on this context, no header of its own.
    void WriteStreamable(const char* name, Streamable& member) {
        if (m_pFastBuffer != nullptr) {
            EmitTag();
            member.Stream(*this, kStreamWrite);
            return;
        }
        WriteStreamableSlow(name, member);
    }
    void ReadStreamable(Streamable& member) {
        if (m_pFastBuffer != nullptr) {
            CheckTag();
            member.Stream(*this, kStreamRead);
            return;
        }
        ReadStreamableSlow(member);
    }
    void WriteCoreClass(const char* name, Streamable& member) { WriteStreamable(name, member); }
    void ReadRecord(Streamable& member) { ReadStreamable(member); }

    // IPv4 address as a value record (class code 3): attachment count 0, the 4 bytes.
    void WriteInAddr(const char* name, const in_addr& value);
    void ReadInAddr(in_addr& target);

    // ---- containers ----
    // A container that is the first thing on a context carries the class header of the base
    // Streamable class; on reading, only its version is checked.
    void WriteStreamableHeader();
    void ReadStreamableHeader();

    void WriteStringVector(const char* name, const std::vector<std::string>& values);
    void ReadStringVector(std::vector<std::string>& values);
    void WriteIntVector(const char* name, const std::vector<int32_t>& values);
    void ReadIntVector(std::vector<int32_t>& values);
    // Rows of strings (a data table).
    void WriteStringTable(const char* name, const std::vector<std::vector<std::string>>& rows);
    void ReadStringTable(std::vector<std::vector<std::string>>& rows);

    // Vectors of 32-bit enumeration values: 4 raw bytes each.
    template <class E>
    void WriteEnumVector(const char* name, const std::vector<E>& values) {
        static_assert(sizeof(E) == 4, "4-byte enumerations only");
        static const std::string typeName = UndecoratedTypeName(typeid(E));
        BeginContainer("vector: ", name, static_cast<uint32_t>(values.size()));
        for (const E& v : values) WriteRaw("(item)", typeName.c_str(), true, false, static_cast<int32_t>(v));
    }
    template <class E>
    void ReadEnumVector(std::vector<E>& values) {
        const uint32_t count = ReadContainerCount(4);
        values.clear();
        values.reserve(ReserveBound(count));
        for (uint32_t i = 0; i < count; ++i) {
            int32_t raw = 0;
            ReadRaw(true, false, raw);
            values.push_back(static_cast<E>(raw));
        }
    }

    // Vectors of records: each element's fields as a nested record.
    template <class T>
    void WriteRecordVector(const char* name, std::vector<T>& values) {
        BeginContainer("vector: ", name, static_cast<uint32_t>(values.size()));
        for (T& v : values) WriteStreamable("(item)", v);
    }
    template <class T>
    void ReadRecordVector(std::vector<T>& values) {
        const uint32_t count = ReadContainerCount(1);
        values.clear();
        values.reserve(ReserveBound(count));
        for (uint32_t i = 0; i < count; ++i) {
            values.emplace_back();
            ReadStreamable(values.back());
        }
    }

    // Sets of 16-bit enumeration values: 4 raw bytes each, sign-extended, ascending.
    template <class E>
    void WriteUIntSet(const char* name, const std::set<E>& values) {
        static_assert(sizeof(E) == 2, "16-bit values only");
        BeginContainer("set: ", name, static_cast<uint32_t>(values.size()));
        for (const E& v : values) WriteRaw("(assoc entry)", "short", true, false, int32_t{static_cast<int16_t>(v)});
    }
    template <class E>
    void ReadUIntSet(std::set<E>& values) {
        const uint32_t count = ReadContainerCount(4);
        values.clear();
        for (uint32_t i = 0; i < count; ++i) {
            int32_t raw = 0;
            ReadRaw(true, false, raw);
            values.insert(static_cast<E>(static_cast<uint16_t>(raw)));
        }
    }

    // Maps from an int (4 raw bytes) or a string to a record.
    template <class V>
    void WriteIntMap(const char* name, std::map<int32_t, V>& values) {
        BeginContainer("map: ", name, static_cast<uint32_t>(values.size()));
        for (auto& [key, value] : values) {
            WriteRaw("(first)", "int", true, true, key);
            WriteStreamable("(second)", value);
        }
    }
    template <class V>
    void ReadIntMap(std::map<int32_t, V>& values) {
        const uint32_t count = ReadContainerCount(4);
        values.clear();
        for (uint32_t i = 0; i < count; ++i) {
            int32_t key = 0;
            ReadRaw(true, true, key);
            ReadStreamable(values[key]);
        }
    }
    template <class V>
    void WriteStringMap(const char* name, std::map<std::string, V>& values) {
        BeginContainer("map: ", name, static_cast<uint32_t>(values.size()));
        for (auto& [key, value] : values) {
            WriteString("(first)", key);
            WriteStreamable("(second)", const_cast<V&>(value));
        }
    }
    template <class V>
    void ReadStringMap(std::map<std::string, V>& values) {
        const uint32_t count = ReadContainerCount(1);
        values.clear();
        std::string key;
        for (uint32_t i = 0; i < count; ++i) {
            ReadString(key);
            ReadStreamable(values[key]);
        }
    }

    // A hash map of 32-bit pairs: the count, then each key and value as 4 raw bytes; a text
    // Protocol sees every entry as a pair "(assoc entry)" of "(first)" and "(second)". A key
    // read twice keeps the value read last.
    void WriteUIntHashMap(const char* name, const std::unordered_map<uint32_t, uint32_t>& values);
    void ReadUIntHashMap(std::unordered_map<uint32_t, uint32_t>& values);

    // A counted array of records (no root header): the count, then each element.
    template <class T>
    void WriteRecordArray(const char* name, T* elements, uint32_t count) {
        BeginRecordArray(name, count);
        for (uint32_t i = 0; i < count; ++i) WriteStreamable(ElementName(i).c_str(), elements[i]);
    }
    // Reads into an array of the given capacity; returns the count read. Elements past the
    // count keep their contents.
    template <class T>
    uint32_t ReadRecordArray(T* elements, uint32_t capacity) {
        const uint32_t count = ReadRecordArrayCount<T>(capacity);
        ReadRecordArrayElements(elements, count);
        return count;
    }
    // The two halves of ReadRecordArray, for a reader that sizes its storage in between: the
    // count, refused above the capacity with "attempt to extract more items than available
    // storage. # in stream=" c " type:" T " [" capacity "]"; then the elements.
    template <class T>
    uint32_t ReadRecordArrayCount(uint32_t capacity) {
        static const std::string typeName = UndecoratedTypeName(typeid(T));
        return ReadArrayCount(capacity, typeName);
    }
    template <class T>
    void ReadRecordArrayElements(T* elements, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) ReadStreamable(elements[i]);
    }

    // Bytes as they are ("m_bb" of a stored record): no length in front; a Protocol gets
    // InsertBlock.
    void WriteBlock(const char* name, const void* bytes, uint32_t n);
    // Makes a fresh context write a record's body only: no tag, no class header.
    void MarkBodyOnly() {
        m_tag.writePending = 0;
        m_tag.readPending = 0;
        m_bHeaderDone = true;
    }

    // Date (class code 213) and time of day (215) as value records: attachment count 0, then
    // the members as compressed signed values (day, month, year; millisecond, second, minute,
    // hour). At the root of a context they carry their own class header. Text format 1 gets
    // the date's text with '/' and the time's with ':'.
    void WriteQZDate(const char* name, const qz_coreutils_ns::QZDate& value);
    void ReadQZDate(qz_coreutils_ns::QZDate& target);
    void WriteQZTime(const char* name, const qz_coreutils_ns::QZTime& value);
    void ReadQZTime(qz_coreutils_ns::QZTime& target);

    // Raw bytes of the buffer back ends, after the pending tag.
    void PutBytes(const void* bytes, uint32_t n) {
        if (m_pFastBuffer != nullptr && !m_tag.writePending) {
            m_pFastBuffer->Write(bytes, n);
            return;
        }
        PutBytesSlow(bytes, n);
    }
    void GetBytes(void* target, uint32_t n, const char* failureText) {
        if (m_pFastBuffer != nullptr && !m_tag.readPending) {
            m_pFastBuffer->Read(target, n, failureText);
            return;
        }
        GetBytesSlow(target, n, failureText);
    }
    // An empty count (attachments): one byte 0 where the flat buffer has room.
    void WriteZeroCount(const char* name) {
        if (m_pFastBuffer != nullptr && !m_tag.writePending && m_pFastBuffer->Length() < m_pFastBuffer->Capacity()) {
            m_pFastBuffer->WriteByte(0);
            return;
        }
        WriteUIntCompressed(name, 0);
    }
    // On a flat buffer whose tag is done and whose next byte is 0: consumes it, true.
    bool ReadZeroCount() {
        if (m_pFastBuffer == nullptr || m_tag.readPending || m_pFastBuffer->Remaining() == 0 ||
            m_pFastBuffer->Data()[m_pFastBuffer->ReadPos()] != 0)
            return false;
        m_pFastBuffer->SetReadPos(m_pFastBuffer->ReadPos() + 1);
        return true;
    }
    // Bytes left to read on a buffer back end; UINT64_MAX on a Protocol.
    uint64_t RemainingInput() const;

private:
    [[noreturn]] static void NoBackEnd() { throw std::logic_error(kNoProtocol); }
    // Where the flat buffer can take n more bytes at once (tag already written), the place.
    uint8_t* FastRoom(uint32_t n) {
        if (m_pFastBuffer == nullptr || m_tag.writePending || m_pFastBuffer->Capacity() - m_pFastBuffer->Length() < n)
            return nullptr;
        return reinterpret_cast<uint8_t*>(m_pFastBuffer->Reserve(n));
    }
    // The next input byte on a flat buffer (tag already read) when it is a whole compressed
    // value by itself.
    const uint8_t* FastOneByte() const {
        if (m_pFastBuffer == nullptr || m_tag.readPending || m_pFastBuffer->Remaining() == 0) return nullptr;
        const auto* in = reinterpret_cast<const uint8_t*>(m_pFastBuffer->Data() + m_pFastBuffer->ReadPos());
        return (*in & 0x80) == 0 ? in : nullptr;
    }
    void WriteStreamableSlow(const char* name, Streamable& member);
    void ReadStreamableSlow(Streamable& member);
    void ReadIntCompressedSlow(int32_t& target);
    void ReadUIntCompressedSlow(uint32_t& target);
    void GetBytesSlow(void* target, uint32_t n, const char* failureText);
    void WriteIntCompressedSlow(const char* name, int32_t value);
    void WriteUIntCompressedSlow(const char* name, uint32_t value);
    void WriteInt64CompressedSlow(const char* name, int64_t value);
    void PutBytesSlow(const void* bytes, uint32_t n);
    // The root header if needed, the text heading, and the count as "size".
    void BeginContainer(const char* heading, const char* name, uint32_t count);
    // The root header check if needed, then the count; a count whose elements (at least
    // minElementBytes each) cannot fit the bytes left is refused before anything is reserved.
    uint32_t ReadContainerCount(uint32_t minElementBytes);
    void BeginRecordArray(const char* name, uint32_t count);
    uint32_t ReadArrayCount(uint32_t capacity, const std::string& typeName);
    std::string ElementName(uint32_t index) const;
    // Room to reserve for a count: on a Protocol, whose length is unknown, at most 1024.
    uint32_t ReserveBound(uint32_t count) const { return m_pProto != nullptr && count > 1024 ? 1024 : count; }
    void EmitTagSlow();
    void CheckTagSlow();
    void EmitTag() {
        if (m_tag.writePending) EmitTagSlow();
    }
    void CheckTag() {
        if (!m_tag.readPending) return;
        if (m_pFastBuffer != nullptr && m_pFastBuffer->Remaining() >= 4) {
            // 'D' 'O' 'V' and the byte-order byte, tested as one word.
            const char* p = m_pFastBuffer->Data() + m_pFastBuffer->ReadPos();
            uint32_t word;
            std::memcpy(&word, p, 4);
            uint32_t expected;
            std::memcpy(&expected, "DOV", 4);
            if (((word ^ expected) & (std::endian::native == std::endian::little ? 0x00FFFFFFu : 0xFFFFFF00u)) == 0) {
                m_tag.bytes[3] = p[3];
                m_pFastBuffer->SetReadPos(m_pFastBuffer->ReadPos() + 4);
                m_tag.readPending = 0;
                return;
            }
        }
        CheckTagSlow();
    }
    uint8_t NextByte();
    struct ByteSource {
        StreamContext& ctx;
        uint8_t ReadNext() { return ctx.NextByte(); }
    };
    void WriteEncoded(const CompressedUInt& encoded) { PutBytes(encoded.bytes, encoded.count); }
    // A compressed value on a buffer back end, encoded in place when the flat buffer has room.
    void WriteCompressedBits(uint64_t bits, unsigned width, bool isSigned) {
        if (m_pFastBuffer != nullptr) {
            EmitTag();
            if (m_pFastBuffer->Capacity() - m_pFastBuffer->Length() >= 10) {
                auto* out = reinterpret_cast<uint8_t*>(m_pFastBuffer->Reserve(10));
                m_pFastBuffer->Commit(isSigned ? EncodeCompressedSigned(out, bits, width) : EncodeCompressedUnsigned(out, bits));
                return;
            }
        }
        WriteEncoded(isSigned ? CompressedUInt::EncodeSigned(bits, width) : CompressedUInt::Encode(bits));
    }
    void WriteValueRecordHeader(uint16_t code);
    void ReadValueRecordHeader(uint16_t code, const char* name);
    // A date or time value record: header at the root, count, members (text format 1: the
    // text alone).
    void WriteValueRecord(const char* name, uint16_t code, const char* typeName, const int32_t* values,
                          const char* const* names, int count, const std::string& text);
    void ReadValueRecord(uint16_t code, const char* typeName, int32_t* values, int count);
    bool IsTextFormatOne() const { return m_pProto != nullptr && m_pProto->format() == 1; }
    void WriteChars(const char* name, const char* bytes, uint32_t n, int lengthKind);
    void ReadChars(char* target, uint32_t n, int lengthKind);
    // Checks a length read from the wire against the input that remains, before any
    // storage is sized for it.
    void CheckLength(uint64_t length, const char* failureText) const {
        if (length > RemainingInput()) throw StreamUnderflow(failureText);
    }

    template <class T>
    void WriteRaw(const char* name, const char* typeName, bool isSigned, bool isInteger, T value) {
        if (m_pFastBuffer != nullptr) {
            EmitTag();
            m_pFastBuffer->Write(&value, sizeof value);
        } else if (m_pWriter != nullptr) {
            PutBytes(&value, sizeof value);
        } else if (m_pProto != nullptr) {
            m_pProto->InsertInteger(name, typeName, isSigned, sizeof value, &value, isInteger, false);
        } else {
            NoBackEnd();
        }
    }
    template <class T>
    void ReadRaw(bool isSigned, bool isInteger, T& target) {
        if (m_pFastBuffer != nullptr && !m_tag.readPending) {
            if (const char* in = m_pFastBuffer->Consume(sizeof target)) {
                std::memcpy(&target, in, sizeof target);
                return;
            }
        }
        ReadRawSlow(isSigned, isInteger, target);
    }
    template <class T>
    [[gnu::noinline]] void ReadRawSlow(bool isSigned, bool isInteger, T& target) {
        if (m_pFastBuffer != nullptr) {
            CheckTag();
            m_pFastBuffer->Read(&target, sizeof target, kReadDataFailed);
        } else if (m_pReader != nullptr) {
            GetBytes(&target, sizeof target, kReadDataFailed);
        } else if (m_pProto != nullptr) {
            m_pProto->ExtractInteger(isSigned, sizeof target, &target, isInteger, false);
        } else {
            NoBackEnd();
        }
    }

    Protocol* m_pProto = nullptr;
    int32_t m_iDepth = 0;
    FastStreamBuffer* m_pFastBuffer = nullptr;
    MessageStreamReader* m_pReader = nullptr;
    MessageStreamWriter* m_pWriter = nullptr;
    DovTag m_tag;
    bool m_bHeaderDone = false;
    bool m_bCarriesSecret = false;
};

// Value codecs over the bytes of a typed attachment (tag, then one raw value); success is
// false when the bytes are short or carry no tag.
void ParseBoolFromBytes(const std::string& bytes, bool& target, bool& success);
void ParseIntFromBytes(const std::string& bytes, int32_t& target, bool& success);
// The bytes of a typed 64-bit attachment value: the tag and 8 raw bytes.
std::string EncodeUInt64Attachment(uint64_t value);

}  // namespace qz_stream_ns
