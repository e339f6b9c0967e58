#include "stream/StreamContext.h"

#include <cxxabi.h>

#include <algorithm>
#include <bit>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <iostream>
#include <memory>

namespace qz_stream_ns {

namespace {
constexpr int kKindString = kLengthKindString;

bool IsTextFormat(const Protocol* proto) { return proto != nullptr && (proto->format() == 1 || proto->format() == 2); }

// True when the n bytes are all NUL: 8 bytes at a time, the last word overlapping the one
// before it.
bool OnlyNuls(const char* p, uint32_t n) {
    uint64_t any = 0;
    if (n >= 8) {
        uint64_t word;
        for (uint32_t i = 0; i + 8 <= n; i += 8) {
            std::memcpy(&word, p + i, 8);
            any |= word;
        }
        std::memcpy(&word, p + n - 8, 8);
        return (any | word) == 0;
    }
    for (uint32_t i = 0; i < n; ++i) any |= static_cast<uint8_t>(p[i]);
    return any == 0;
}

// Narrowing of a value decoded wider than its member: only the upper bound is tested, any
// value below it is kept as its low bits. The refusal is a plain runtime_error, not a stream
// exception, so nothing is appended to its text on the way up.
template <class T>
T Narrow(int64_t value) {
    if (value > static_cast<int64_t>(std::numeric_limits<T>::max())) throw std::runtime_error(kNarrowTooLarge);
    return static_cast<T>(value);
}
}  // namespace

std::string UndecoratedTypeName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

StreamContext::StreamContext(MessageStreamReader& reader) : m_pReader(&reader) { m_tag.Init(); }

StreamContext::StreamContext(MessageStreamWriter& writer) : m_pWriter(&writer) { m_tag.Init(); }

StreamContext::StreamContext(std::iostream& stream, const Protocol& protocol) : m_pProto(protocol.Clone()) {
    m_tag.Init();
    m_pProto->SetStreamBuffer(stream.rdbuf());
}

StreamContext::StreamContext() { m_tag.Init(); }

void StreamContext::EmitTagSlow() {
    if (m_pFastBuffer != nullptr) {
        if (4 > m_pFastBuffer->Capacity() - m_pFastBuffer->Length() && !m_pFastBuffer->Grow(4))
            throw StreamOverflow(kTagWriteFailed);
        m_pFastBuffer->Write(m_tag.bytes, 4);
    } else if (m_pWriter != nullptr) {
        if (!m_pWriter->Append(m_tag.bytes, 4)) throw StreamOverflow(kTagWriteFailed);
    }
    m_tag.writePending = 0;
}

void StreamContext::CheckTagSlow() {
    if (m_pFastBuffer != nullptr) {
        if (m_pFastBuffer->Remaining() < 4) throw StreamUnderflow(kReadMultipleDataFailed);
        const char* p = m_pFastBuffer->Data() + m_pFastBuffer->ReadPos();
        if (p[0] != 'D' || p[1] != 'O' || p[2] != 'V') throw StreamUnderflow(kTagMissing);
        m_tag.bytes[3] = p[3];
        m_pFastBuffer->Skip(4, kReadMultipleDataFailed);
        m_tag.readPending = 0;
        return;
    } else if (m_pReader != nullptr) {
        if (m_pReader->Read(m_tag.bytes, 4) != 4) throw StreamUnderflow(kReadMultipleDataFailed);
    }
    if (m_tag.bytes[0] != 'D' || m_tag.bytes[1] != 'O' || m_tag.bytes[2] != 'V') throw StreamUnderflow(kTagMissing);
    m_tag.readPending = 0;
}

void StreamContext::PutBytesSlow(const void* bytes, uint32_t n) {
    if (m_pFastBuffer != nullptr) {
        EmitTag();
        m_pFastBuffer->Write(bytes, n);
    } else if (m_pWriter != nullptr) {
        EmitTag();
        if (!m_pWriter->Append(bytes, n)) RaiseStreamingWriterOverflow(n);
    } else {
        NoBackEnd();
    }
}

void StreamContext::GetBytesSlow(void* target, uint32_t n, const char* failureText) {
    if (m_pFastBuffer != nullptr) {
        CheckTag();
        m_pFastBuffer->Read(target, n, failureText);
    } else if (m_pReader != nullptr) {
        CheckTag();
        if (m_pReader->Read(target, n) != n) throw StreamUnderflow(failureText);
    } else {
        NoBackEnd();
    }
}

uint64_t StreamContext::RemainingInput() const {
    if (m_pFastBuffer != nullptr) return m_pFastBuffer->Remaining();
    if (m_pReader != nullptr) return m_pReader->Remaining();
    return UINT64_MAX;
}

uint8_t StreamContext::NextByte() {
    if (m_pFastBuffer != nullptr) return m_pFastBuffer->ReadNext();
    uint8_t b = 0;
    if (m_pReader->Read(&b, 1) != 1) throw StreamUnderflow(kMessageReaderReadNextFailed);
    return b;
}

// ---- class header ----

void StreamContext::WriteHeaderPart(const char* name, Streamable& part) {
    if (m_pFastBuffer != nullptr || m_pWriter != nullptr) {
        EmitTag();
        part.Stream(*this, kStreamWrite);
    } else if (m_pProto != nullptr) {
        m_pProto->BeginObject(name, part);
        part.Stream(*this, kStreamWrite);
        m_pProto->EndObject();
    } else {
        NoBackEnd();
    }
}

bool StreamContext::WriteClassHeaderBytes(uint16_t code) {
    // Only where the whole header fits at once; otherwise the parts are written one by one,
    // with the failure texts of each part.
    const bool tag = m_tag.writePending != 0;
    const uint32_t n = tag ? 8 : 4;
    char composed[8];
    char* out = nullptr;
    if (m_pFastBuffer != nullptr) {
        out = m_pFastBuffer->Reserve(n);
    } else if (m_pWriter != nullptr && m_pWriter->Room() >= n) {
        out = composed;  // appended at once: it fits in the writer's current buffer
    }
    if (out == nullptr) return false;
    // 'D' 'O' 'V' order, code (writer's byte order), 0x85 0x3C.
    if constexpr (std::endian::native == std::endian::little) {
        // Composed in a register and stored at once.
        const uint32_t codeAndVersion = uint32_t{code} | (uint32_t{0x3C85} << 16);
        if (tag) {
            const uint64_t word = uint64_t{'D'} | (uint64_t{'O'} << 8) | (uint64_t{'V'} << 16) |
                                  (uint64_t{DovTag::HostByteOrder()} << 24) | (uint64_t{codeAndVersion} << 32);
            std::memcpy(out, &word, 8);
        } else {
            std::memcpy(out, &codeAndVersion, 4);
        }
    } else {
        uint8_t header[8] = {'D', 'O', 'V', DovTag::HostByteOrder(), 0, 0, 0x85, 0x3C};
        std::memcpy(header + 4, &code, 2);
        std::memcpy(out, tag ? header : header + 4, n);
    }
    if (m_pFastBuffer != nullptr) m_pFastBuffer->Commit(n);
    else if (!m_pWriter->Append(composed, n)) RaiseStreamingWriterOverflow(n);
    m_tag.writePending = 0;
    return true;
}

void StreamContext::ReadHeaderPart(Streamable& part) {
    if (m_pFastBuffer != nullptr || m_pReader != nullptr) {
        CheckTag();
    } else if (m_pProto != nullptr) {
        m_pProto->BeginReadObject(part);
    } else {
        NoBackEnd();
    }
    part.Stream(*this, kStreamRead);
}

void StreamContext::ReadClassHeader(VerClsId& id, ClsVersion& version) {
    if (m_bHeaderDone) return;
    m_bHeaderDone = true;
    ReadHeaderPart(id);
    ReadHeaderPart(version);
    if (version.VersionCode() != kMessageStreamVersion) throw WrongProtocolVersion(id, version);
}

void StreamContext::Reset() {
    if (m_pProto != nullptr) {
        m_pProto->Reset();
    } else if (m_pFastBuffer != nullptr) {
        m_pFastBuffer->SetReadPos(0);
    } else if (m_pReader != nullptr) {
        throw std::runtime_error("Reset on this stream type is not supported");
    }
    m_tag.writePending = 1;
    m_tag.readPending = 1;
    m_bHeaderDone = false;
}

void StreamContext::Annotate(const std::string& text) {
    if (m_pProto != nullptr) m_pProto->Annotate(text);
}

void StreamContext::AnnotateEnumValue(int mode, const char* fieldName, const std::string& auxText, int value) {
    if (mode != kStreamWrite || !IsTextFormat(m_pProto)) return;
    std::string text(" ");
    text.append(FormatInteger(value)).append(" = (").append(fieldName).append(") ");
    text.append(auxText.empty() ? std::string("No Aux Str") : auxText).append(" ");
    m_pProto->Annotate(text);
}

// ---- plain values ----

void StreamContext::WriteBool(const char* name, bool value) {
    const uint8_t byte = value ? 1 : 0;
    if (m_pFastBuffer != nullptr) {
        EmitTag();
        m_pFastBuffer->WriteByte(byte);
    } else if (m_pWriter != nullptr) {
        PutBytes(&byte, 1);
    } else if (m_pProto != nullptr) {
        m_pProto->InsertInteger(name, "bool", false, 1, &byte, false, false);
    } else {
        NoBackEnd();
    }
}

void StreamContext::ReadBool(bool& target) {
    uint8_t byte = 0;
    ReadRaw(false, false, byte);
    target = byte != 0;
}

void StreamContext::ReadInt32IntoChar(char& target) {
    int32_t raw = 0;
    ReadRaw(true, false, raw);
    target = static_cast<char>(raw);
}

void StreamContext::ReadShortFromInt(int16_t& target) {
    int32_t raw = 0;
    ReadRaw(true, false, raw);
    target = static_cast<int16_t>(raw);
}

// ---- compressed values ----

void StreamContext::WriteCharCompressed(const char* name, char value) {
    if (m_pProto != nullptr && m_pFastBuffer == nullptr && m_pWriter == nullptr) {
        m_pProto->InsertInteger(name, "char", true, 1, &value, false, true);
        return;
    }
    WriteCompressedBits(static_cast<uint8_t>(value), 8, true);
}

void StreamContext::ReadCharCompressed(char& target) {
    if (m_pFastBuffer == nullptr && m_pReader == nullptr) {
        if (m_pProto == nullptr) NoBackEnd();
        m_pProto->ExtractInteger(true, 1, &target, false, true);
        return;
    }
    CheckTag();
    ByteSource source{*this};
    const uint64_t bits = DecodeCompressedSigned(source, 32);
    const uint32_t m = static_cast<uint32_t>(bits & 0x7FFFFFFFu);
    if ((bits & 0x80000000u) != 0 && m < 0x80) {
        // A negative char in its 8-bit form: the sign flag stands for bit 7.
        target = static_cast<char>(m | 0x80);
        return;
    }
    target = Narrow<signed char>(static_cast<int32_t>(static_cast<uint32_t>(bits)));
}

void StreamContext::WriteIntCompressedSlow(const char* name, int32_t value) {
    if (m_pFastBuffer != nullptr || m_pWriter != nullptr) {
        WriteCompressedBits(static_cast<uint32_t>(value), 32, true);
    } else if (m_pProto != nullptr) {
        m_pProto->InsertInteger(name, "int", true, 4, &value, true, true);
    } else {
        NoBackEnd();
    }
}

void StreamContext::ReadIntCompressedSlow(int32_t& target) {
    if (m_pFastBuffer != nullptr || m_pReader != nullptr) {
        CheckTag();
        ByteSource source{*this};
        target = static_cast<int32_t>(static_cast<uint32_t>(DecodeCompressedSigned(source, 32)));
    } else if (m_pProto != nullptr) {
        m_pProto->ExtractInteger(true, 4, &target, true, true);
    } else {
        NoBackEnd();
    }
}

void StreamContext::WriteUIntCompressedSlow(const char* name, uint32_t value) {
    if (m_pFastBuffer != nullptr) {
        EmitTag();
        if (value < 0x80) {
            m_pFastBuffer->WriteByte(static_cast<uint8_t>(value));
            return;
        }
        WriteCompressedBits(value, 32, false);
    } else if (m_pWriter != nullptr) {
        WriteCompressedBits(value, 32, false);
    } else if (m_pProto != nullptr) {
        m_pProto->InsertInteger(name, "unsigned int", false, 4, &value, true, true);
    } else {
        NoBackEnd();
    }
}

void StreamContext::ReadUIntCompressedSlow(uint32_t& target) {
    if (m_pFastBuffer != nullptr || m_pReader != nullptr) {
        CheckTag();
        ByteSource source{*this};
        target = static_cast<uint32_t>(DecodeCompressedUnsigned(source, 32));
    } else if (m_pProto != nullptr) {
        m_pProto->ExtractInteger(false, 4, &target, true, true);
    } else {
        NoBackEnd();
    }
}

void StreamContext::WriteInt64CompressedSlow(const char* name, int64_t value) {
    if (m_pFastBuffer != nullptr || m_pWriter != nullptr) {
        WriteCompressedBits(static_cast<uint64_t>(value), 64, true);
    } else if (m_pProto != nullptr) {
        m_pProto->InsertInteger(name, "__int64", true, 8, &value, true, true);
    } else {
        NoBackEnd();
    }
}

void StreamContext::ReadInt64Compressed(int64_t& target) {
    if (m_pFastBuffer != nullptr || m_pReader != nullptr) {
        CheckTag();
        ByteSource source{*this};
        target = static_cast<int64_t>(DecodeCompressedSigned(source, 64));
    } else if (m_pProto != nullptr) {
        m_pProto->ExtractInteger(true, 8, &target, true, true);
    } else {
        NoBackEnd();
    }
}

void StreamContext::WriteUInt64Compressed(const char* name, uint64_t value) {
    if (m_pFastBuffer != nullptr || m_pWriter != nullptr) {
        WriteCompressedBits(value, 64, false);
    } else if (m_pProto != nullptr) {
        m_pProto->InsertInteger(name, "unsigned __int64", false, 8, &value, true, true);
    } else {
        NoBackEnd();
    }
}

void StreamContext::ReadUInt64Compressed(uint64_t& target) {
    if (m_pFastBuffer != nullptr || m_pReader != nullptr) {
        CheckTag();
        ByteSource source{*this};
        target = DecodeCompressedUInt64(source);
    } else if (m_pProto != nullptr) {
        m_pProto->ExtractInteger(false, 8, &target, true, true);
    } else {
        NoBackEnd();
    }
}

void StreamContext::ReadInt64CompressedIntoInt(int32_t& target) {
    int64_t wide = 0;
    ReadInt64Compressed(wide);
    target = Narrow<int32_t>(wide);
}

// ---- strings and character fields ----

void StreamContext::WriteString(const char* name, const std::string& value) {
    if (m_pFastBuffer != nullptr || m_pWriter != nullptr) {
        const uint32_t n = static_cast<uint32_t>(value.size());
        WriteUIntCompressed(name, n);
        PutBytes(value.data(), n);
    } else if (m_pProto != nullptr) {
        m_pProto->InsertString(name, value, &kKindString);
    } else {
        NoBackEnd();
    }
}

void StreamContext::WriteString(const char* name, const char* bytes, uint32_t n) {
    if (m_pFastBuffer != nullptr || m_pWriter != nullptr) {
        WriteUIntCompressed(name, n);
        PutBytes(bytes, n);
    } else {
        WriteString(name, std::string(bytes, n));
    }
}

void StreamContext::ReadString(std::string& target) {
    if (m_pFastBuffer != nullptr || m_pReader != nullptr) {
        uint32_t n = 0;
        ReadUIntCompressed(n);
        CheckLength(n, kReadMultipleDataFailed);
        target.resize(n);
        GetBytes(target.data(), n, kReadMultipleDataFailed);
    } else if (m_pProto != nullptr) {
        m_pProto->ExtractString(target, &kKindString);
    } else {
        NoBackEnd();
    }
}

void StreamContext::WriteChars(const char* name, const char* bytes, uint32_t n, int lengthKind) {
    // L = n unless a NUL is found and only NULs follow it.
    uint32_t length = n;
    bool trailingBytes = false;
    if (const void* nul = n == 0 ? nullptr : std::memchr(bytes, 0, n)) {
        const uint32_t first = static_cast<uint32_t>(static_cast<const char*>(nul) - bytes);
        if (OnlyNuls(bytes + first + 1, n - first - 1)) {
            length = first;
        } else {
            trailingBytes = true;
        }
    }
    if (m_pFastBuffer != nullptr || m_pWriter != nullptr) {
        if (lengthKind == kLengthKindCharBuffer) {
            WriteCompressedBits(length, 32, true);
        } else {
            WriteUIntCompressed(name, length);
        }
        PutBytes(bytes, length);
        return;
    }
    if (m_pProto == nullptr) NoBackEnd();
    if (IsTextFormat(m_pProto)) {
        const std::string decorated = std::string(name) + ": char array (size:" + FormatInteger(n) + ")";
        if (trailingBytes) {
            std::string whole(bytes, n);
            for (char& c : whole)
                if (c == '\0') c = '.';
            m_pProto->InsertString(decorated.c_str(), whole, &lengthKind);
        } else {
            m_pProto->InsertChars(decorated.c_str(), bytes, length, &lengthKind);
        }
    } else if (trailingBytes) {
        m_pProto->InsertString("", std::string(bytes, n), &lengthKind);
    } else {
        m_pProto->InsertChars("", bytes, length, &lengthKind);
    }
}

void StreamContext::ReadChars(char* target, uint32_t n, int lengthKind) {
    if (n != 0) std::memset(target, 0, n);
    auto refuse = [n](int64_t length) {
        throw StreamUnderflow("attempt to extract more bytes than available storage. # in stream=" + FormatInteger(length) +
                              " type:char[" + FormatInteger(n) + "]");
    };
    if (m_pFastBuffer != nullptr || m_pReader != nullptr) {
        int64_t length = 0;
        if (lengthKind == kLengthKindCharBuffer) {
            int32_t signedLength = 0;
            ReadIntCompressed(signedLength);
            length = signedLength;
        } else {
            uint32_t unsignedLength = 0;
            ReadUIntCompressed(unsignedLength);
            length = unsignedLength;
        }
        if (length < 0 || length > n) refuse(length);
        GetBytes(target, static_cast<uint32_t>(length), kReadMultipleDataFailed);
        return;
    }
    if (m_pProto == nullptr) NoBackEnd();
    std::string text;
    m_pProto->ExtractString(text, &lengthKind);
    if (text.size() > n) refuse(static_cast<int64_t>(text.size()));
    std::memcpy(target, text.data(), text.size());
}

// ---- nested records and value records ----

void StreamContext::WriteStreamableSlow(const char* name, Streamable& member) {
    if (m_pFastBuffer != nullptr || m_pWriter != nullptr) {
        EmitTag();
        member.Stream(*this, kStreamWrite);
    } else if (m_pProto != nullptr) {
        m_pProto->BeginObject(name, member);
        ++m_iDepth;
        member.Stream(*this, kStreamWrite);
        --m_iDepth;
        m_pProto->EndObject();
    } else {
        NoBackEnd();
    }
}

void StreamContext::ReadStreamableSlow(Streamable& member) {
    if (m_pFastBuffer != nullptr || m_pReader != nullptr) {
        CheckTag();
    } else if (m_pProto != nullptr) {
        m_pProto->BeginReadObject(member);
    } else {
        NoBackEnd();
    }
    member.Stream(*this, kStreamRead);
}

void StreamContext::WriteValueRecordHeader(uint16_t code) {
    if (m_bHeaderDone) return;
    m_bHeaderDone = true;
    VerClsId id(code);
    ClsVersion version(7, 0);
    WriteHeaderPart("verClsId", id);
    WriteHeaderPart("clsVersion", version);
}

void StreamContext::ReadValueRecordHeader(uint16_t code, const char* name) {
    if (m_bHeaderDone) return;
    VerClsId read;
    ClsVersion version;
    ReadClassHeader(read, version);
    const VerClsId expected(code, name);
    if (!read.Equals(expected)) throw ClassMismatch(expected, read);
}

void StreamContext::WriteInAddr(const char* name, const in_addr& value) {
    if (m_pFastBuffer == nullptr && m_pWriter == nullptr && m_pProto == nullptr) NoBackEnd();
    WriteValueRecordHeader(3);
    if (m_pProto != nullptr) {
        const uint32_t zero = 0;
        m_pProto->InsertInteger(name, "in_addr", false, 4, &zero, true, true);
        m_pProto->InsertInteger(name, "in_addr", false, 4, &value.s_addr, true, false);
        return;
    }
    const uint8_t zero = 0;
    PutBytes(&zero, 1);
    PutBytes(&value.s_addr, 4);
}

void StreamContext::ReadInAddr(in_addr& target) {
    if (m_pFastBuffer == nullptr && m_pReader == nullptr && m_pProto == nullptr) NoBackEnd();
    ReadValueRecordHeader(3, "in_addr");
    if (m_pProto != nullptr) {
        uint32_t count = 0;
        m_pProto->ExtractInteger(false, 4, &count, true, true);
        m_pProto->ExtractInteger(false, 4, &target.s_addr, true, false);
        return;
    }
    uint32_t count = 0;
    ReadUIntCompressed(count);
    GetBytes(&target.s_addr, 4, kReadDataFailed);
}

void StreamContext::WriteBlock(const char* name, const void* bytes, uint32_t n) {
    if (m_pFastBuffer != nullptr || m_pWriter != nullptr) {
        PutBytes(bytes, n);
    } else if (m_pProto != nullptr) {
        m_pProto->InsertBlock(name, bytes, n);
    } else {
        NoBackEnd();
    }
}

// ---- containers ----

void StreamContext::WriteStreamableHeader() {
    if (m_bHeaderDone) return;
    m_bHeaderDone = true;
    VerClsId id(0, "qz_stream_ns::Streamable");
    ClsVersion version(7, 0);
    WriteHeaderPart("verClsId", id);
    WriteHeaderPart("clsVersion", version);
}

void StreamContext::ReadStreamableHeader() {
    if (m_bHeaderDone) return;
    VerClsId id;
    ClsVersion version;
    ReadClassHeader(id, version);
}

void StreamContext::BeginContainer(const char* heading, const char* name, uint32_t count) {
    if (m_pFastBuffer == nullptr && m_pWriter == nullptr && m_pProto == nullptr) NoBackEnd();
    WriteStreamableHeader();
    if (IsTextFormat(m_pProto)) m_pProto->Annotate(std::string(heading) + name);
    WriteUIntCompressed("size", count);
}

uint32_t StreamContext::ReadContainerCount(uint32_t minElementBytes) {
    if (m_pFastBuffer == nullptr && m_pReader == nullptr && m_pProto == nullptr) NoBackEnd();
    ReadStreamableHeader();
    uint32_t count = 0;
    ReadUIntCompressed(count);
    if (static_cast<uint64_t>(count) * minElementBytes > RemainingInput()) throw StreamUnderflow(kReadDataFailed);
    return count;
}

void StreamContext::BeginRecordArray(const char* name, uint32_t count) {
    if (IsTextFormat(m_pProto))
        m_pProto->Annotate(std::string(name) + ": non-char array (size:" + FormatInteger(count) + "); members folow:");
    WriteUIntCompressed("size", count);
}

uint32_t StreamContext::ReadArrayCount(uint32_t capacity, const std::string& typeName) {
    uint32_t count = 0;
    ReadUIntCompressed(count);
    if (count > capacity)
        throw StreamUnderflow("attempt to extract more items than available storage. # in stream=" + FormatInteger(count) +
                              " type:" + typeName + " [" + FormatInteger(capacity) + "]");
    return count;
}

std::string StreamContext::ElementName(uint32_t index) const {
    if (!IsTextFormat(m_pProto)) return std::string();
    std::string digits = FormatInteger(index);
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), ' ');
    return "element " + digits;
}

void StreamContext::WriteStringVector(const char* name, const std::vector<std::string>& values) {
    BeginContainer("vector: ", name, static_cast<uint32_t>(values.size()));
    for (const std::string& v : values) WriteString("(item)", v);
}

void StreamContext::ReadStringVector(std::vector<std::string>& values) {
    const uint32_t count = ReadContainerCount(1);
    values.clear();
    values.reserve(ReserveBound(count));
    for (uint32_t i = 0; i < count; ++i) {
        values.emplace_back();
        ReadString(values.back());
    }
}

void StreamContext::WriteUIntHashMap(const char* name, const std::unordered_map<uint32_t, uint32_t>& values) {
    BeginContainer("unordered_map: ", name, static_cast<uint32_t>(values.size()));
    const bool text = IsTextFormat(m_pProto);
    for (const auto& [key, value] : values) {
        if (text) m_pProto->Annotate("pair: (assoc entry)");
        WriteRaw("(first)", "unsigned int", false, true, key);
        WriteRaw("(second)", "unsigned int", false, true, value);
    }
}

void StreamContext::ReadUIntHashMap(std::unordered_map<uint32_t, uint32_t>& values) {
    const uint32_t count = ReadContainerCount(8);
    values.clear();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t key = 0, value = 0;
        ReadRaw(false, true, key);
        ReadRaw(false, true, value);
        values[key] = value;
    }
}

void StreamContext::WriteIntVector(const char* name, const std::vector<int32_t>& values) {
    BeginContainer("vector: ", name, static_cast<uint32_t>(values.size()));
    for (int32_t v : values) WriteRaw("(item)", "int", true, true, v);
}

void StreamContext::ReadIntVector(std::vector<int32_t>& values) {
    const uint32_t count = ReadContainerCount(4);
    values.clear();
    values.reserve(ReserveBound(count));
    for (uint32_t i = 0; i < count; ++i) {
        int32_t v = 0;
        ReadRaw(true, true, v);
        values.push_back(v);
    }
}

void StreamContext::WriteStringTable(const char* name, const std::vector<std::vector<std::string>>& rows) {
    BeginContainer("vector: ", name, static_cast<uint32_t>(rows.size()));
    for (const auto& row : rows) WriteStringVector("(item)", row);
}

void StreamContext::ReadStringTable(std::vector<std::vector<std::string>>& rows) {
    const uint32_t count = ReadContainerCount(1);
    rows.clear();
    rows.reserve(ReserveBound(count));
    for (uint32_t i = 0; i < count; ++i) {
        rows.emplace_back();
        ReadStringVector(rows.back());
    }
}

void StreamContext::WriteValueRecord(const char* name, uint16_t code, const char* typeName, const int32_t* values,
                                     const char* const* names, int count, const std::string& text) {
    if (m_pFastBuffer == nullptr && m_pWriter == nullptr && m_pProto == nullptr) NoBackEnd();
    WriteValueRecordHeader(code);
    if (m_pProto == nullptr) {
        const uint8_t zero = 0;
        PutBytes(&zero, 1);
        for (int i = 0; i < count; ++i) WriteIntCompressed(name, values[i]);
        return;
    }
    if (m_pProto->format() == 1) {
        const int kind = kLengthKindString;
        m_pProto->InsertString(name, text, &kind);
        return;
    }
    const uint32_t zero = 0;
    const bool named = m_pProto->format() == 2;
    if (named) m_pProto->Annotate(name);
    m_pProto->InsertInteger(named ? "Core Class - No Attachments" : name, typeName, false, 4, &zero, true, true);
    for (int i = 0; i < count; ++i) m_pProto->InsertInteger(named ? names[i] : name, typeName, true, 4, &values[i], true, true);
}

void StreamContext::ReadValueRecord(uint16_t code, const char* typeName, int32_t* values, int count) {
    if (m_pFastBuffer == nullptr && m_pReader == nullptr && m_pProto == nullptr) NoBackEnd();
    ReadValueRecordHeader(code, typeName);
    uint32_t attachments = 0;
    ReadUIntCompressed(attachments);
    for (int i = 0; i < count; ++i) ReadIntCompressed(values[i]);
}

void StreamContext::WriteQZDate(const char* name, const qz_coreutils_ns::QZDate& value) {
    static const char* const names[] = {"Day", "Month", "Year"};
    const int32_t values[] = {value.day, value.month, value.year};
    WriteValueRecord(name, 213, "QZDate", values, names, 3, IsTextFormatOne() ? value.ToString('/') : std::string());
}

void StreamContext::ReadQZDate(qz_coreutils_ns::QZDate& target) {
    int32_t values[3] = {};
    ReadValueRecord(213, "QZDate", values, 3);
    target.day = static_cast<int8_t>(values[0]);
    target.month = static_cast<int8_t>(values[1]);
    target.year = static_cast<int16_t>(values[2]);
}

void StreamContext::WriteQZTime(const char* name, const qz_coreutils_ns::QZTime& value) {
    static const char* const names[] = {"Millisecond", "Second", "Minute", "Hour"};
    const int32_t values[] = {value.milliseconds, value.second, value.minute, value.hour};
    WriteValueRecord(name, 215, "QZTime", values, names, 4, IsTextFormatOne() ? value.ToString(':') : std::string());
}

void StreamContext::ReadQZTime(qz_coreutils_ns::QZTime& target) {
    int32_t values[4] = {};
    ReadValueRecord(215, "QZTime", values, 4);
    target.milliseconds = static_cast<int16_t>(values[0]);
    target.second = static_cast<int8_t>(values[1]);
    target.minute = static_cast<int8_t>(values[2]);
    target.hour = static_cast<int8_t>(values[3]);
}

// ---- value codecs ----

void ParseBoolFromBytes(const std::string& bytes, bool& target, bool& success) {
    success = false;
    FastStreamBuffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    StreamContext ctx(buffer, false);
    try {
        bool value = false;
        ctx.ReadBool(value);
        target = value;
        success = true;
    } catch (const StreamUnderflow&) {
    }
}

void ParseIntFromBytes(const std::string& bytes, int32_t& target, bool& success) {
    success = false;
    FastStreamBuffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    StreamContext ctx(buffer, false);
    try {
        int32_t value = 0;
        ctx.ReadInt(value);
        target = value;
        success = true;
    } catch (const StreamUnderflow&) {
    }
}

std::string EncodeUInt64Attachment(uint64_t value) {
    FastStreamBuffer buffer(128, true);
    StreamContext ctx(buffer, true);
    ctx.WriteUInt64("value", value);
    return buffer.ToString();
}

}  // namespace qz_stream_ns
