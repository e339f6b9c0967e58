#pragma once
#include <cstdint>
#include <functional>
#include <streambuf>
#include <string>

namespace qz_stream_ns {

class Streamable;

// Length kinds of character fields: how a Protocol encodes the length before the bytes.
inline constexpr int kLengthKindString = 0;
inline constexpr int kLengthKindCharBuffer = 1;  // signed length
inline constexpr int kLengthKindCharArray = 2;

// Formats: 0 binary; 1 and 2 are the text forms for which field names are decorated.
inline constexpr int kProtocolFormatBinary = 0;

// A counted byte buffer filled by ExtractChars.
struct CountedBuffer {
    std::string bytes;
};

// The back end of a stream context that is told every field with its name, type name,
// signedness and size and renders or parses it over a standard stream buffer.
class Protocol {
public:
    Protocol() = default;
    Protocol(const Protocol&) = default;
    Protocol& operator=(const Protocol&) = default;
    virtual ~Protocol();

    virtual std::streambuf* SetStreamBuffer(std::streambuf* buffer);
    virtual std::streambuf* GetStreamBuffer() const;
    virtual void SetOption(int option);
    virtual Protocol* Clone() const = 0;
    virtual void OnReset();
    virtual void Reset();
    virtual uint64_t Tell();
    virtual uint64_t SeekTo(uint64_t position);
    virtual void Annotate(const std::string& text);
    virtual void InsertSizePrelude(uint32_t size);
    virtual void InsertInteger(const char* name, const char* typeName, bool isSigned, int size, const void* value,
                               bool isInteger, bool compressed) = 0;
    virtual void InsertRawInteger(const char* name, const char* typeName, int size, const void* value) = 0;
    virtual void InsertChars(const char* name, const char* chars, uint32_t length, const int* lengthKind) = 0;
    virtual void InsertString(const char* name, const std::string& text, const int* lengthKind) = 0;
    virtual void InsertBlock(const char* name, const void* bytes, uint32_t length) = 0;
    virtual void InsertRaw(const char* name, uint32_t length, const void* bytes) = 0;
    virtual void ExtractSizePrelude(uint32_t* size);
    virtual void ExtractInteger(bool isSigned, int size, void* target, bool isInteger, bool compressed) = 0;
    virtual void ExtractRawInteger(int size, void* target) = 0;
    virtual void ExtractChars(CountedBuffer& target, const int* lengthKind) = 0;
    virtual void ExtractString(std::string& target, const int* lengthKind) = 0;
    virtual void ExtractRaw(uint32_t length, void* target) = 0;
    virtual void BeginObject(const char* name, const Streamable& record);
    virtual void Notify(int what, const void* data);
    virtual void BeginReadObject(Streamable& record);
    virtual void EndObject();

    int format() const { return m_format; }

protected:
    std::streambuf* m_pStreamBuffer = nullptr;
    int m_format = kProtocolFormatBinary;
    std::function<void()> m_callback;
    int m_option = 0;
};

}  // namespace qz_stream_ns
