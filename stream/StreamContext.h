#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>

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
    StreamContext(FastStreamBuffer& buffer, bool reset);
    explicit StreamContext(MessageStreamReader& reader);
    explicit StreamContext(MessageStreamWriter& writer);
    // Over a standard stream with a clone of the given Protocol.
    StreamContext(std::iostream& stream, const Protocol& protocol);
    // No back end: every field operation throws std::logic_error "Proto does not exist".
    StreamContext();
    ~StreamContext();
    StreamContext(const StreamContext&) = delete;
    StreamContext& operator=(const StreamContext&) = delete;

    bool IsHeaderDone() const { return m_bHeaderDone; }
    void SetHeaderDone(bool done) { m_bHeaderDone = done; }
    Protocol* GetProtocol() const { return m_pProto; }
    FastStreamBuffer* GetFastBuffer() const { return m_pFastBuffer; }
    const DovTag& GetTag() const { return m_tag; }
    // The class header of a record with a non-zero code, as bytes of a buffer back end
    // (tag when pending, code, version 700); false on a Protocol back end.
    bool WriteClassHeaderBytes(uint16_t code);
    // On a flat buffer whose next bytes are the tag (when pending), a non-zero class code and
    // version 700: consumes them, gives the code and returns true. Otherwise consumes nothing.
    bool ReadClassHeaderBytes(uint16_t& code);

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
    void WriteIntCompressed(const char* name, int32_t value);
    void ReadIntCompressed(int32_t& target);
    void WriteUIntCompressed(const char* name, uint32_t value);
    void ReadUIntCompressed(uint32_t& target);
    void WriteInt64Compressed(const char* name, int64_t value);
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
    void WriteStreamable(const char* name, Streamable& member);
    void ReadStreamable(Streamable& member);
    void WriteCoreClass(const char* name, Streamable& member) { WriteStreamable(name, member); }
    void ReadRecord(Streamable& member) { ReadStreamable(member); }

    // IPv4 address as a value record (class code 3): attachment count 0, the 4 bytes.
    void WriteInAddr(const char* name, const in_addr& value);
    void ReadInAddr(in_addr& target);

    // Raw bytes of the buffer back ends, after the pending tag.
    void PutBytes(const void* bytes, uint32_t n);
    void GetBytes(void* target, uint32_t n, const char* failureText);
    // Bytes left to read on a buffer back end; UINT64_MAX on a Protocol.
    uint64_t RemainingInput() const;

private:
    [[noreturn]] static void NoBackEnd() { throw std::logic_error(kNoProtocol); }
    void EmitTagSlow();
    void CheckTagSlow();
    void EmitTag() {
        if (m_tag.writePending) EmitTagSlow();
    }
    void CheckTag() {
        if (m_tag.readPending) CheckTagSlow();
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
};

// Value codecs over the bytes of a typed attachment (tag, then one raw value); success is
// false when the bytes are short or carry no tag.
void ParseBoolFromBytes(const std::string& bytes, bool& target, bool& success);
void ParseIntFromBytes(const std::string& bytes, int32_t& target, bool& success);
// The bytes of a typed 64-bit attachment value: the tag and 8 raw bytes.
std::string EncodeUInt64Attachment(uint64_t value);

}  // namespace qz_stream_ns
