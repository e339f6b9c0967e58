#pragma once
#include <cstdint>

#include "stream/Protocol.h"

namespace qz_stream_ns {

// The compact binary Protocol: the 4-byte tag, then the values as compressed or raw integers
// and length-prefixed strings, without names or type information.
class BinaryProto : public Protocol {
public:
    // A non-zero rewind option makes Reset rewind the stream buffer.
    explicit BinaryProto(uint8_t rewindOption = 0);

    Protocol* Clone() const override { return new BinaryProto(*this); }
    void Reset() override;
    void InsertInteger(const char* name, const char* typeName, bool isSigned, int size, const void* value, bool isInteger,
                       bool compressed) override;
    void InsertRawInteger(const char* name, const char* typeName, int size, const void* value) override;
    void InsertChars(const char* name, const char* chars, uint32_t length, const int* lengthKind) override;
    void InsertString(const char* name, const std::string& text, const int* lengthKind) override;
    void InsertBlock(const char* name, const void* bytes, uint32_t length) override;
    void InsertRaw(const char* name, uint32_t length, const void* bytes) override;
    void ExtractInteger(bool isSigned, int size, void* target, bool isInteger, bool compressed) override;
    void ExtractRawInteger(int size, void* target) override;
    void ExtractChars(CountedBuffer& target, const int* lengthKind) override;
    void ExtractString(std::string& target, const int* lengthKind) override;
    void ExtractRaw(uint32_t length, void* target) override;

    uint8_t FlagsByte() const { return m_flags; }

private:
    void FirstInsert();
    void DoCheckFirstExtract();
    uint8_t ReadNext();
    // A length before characters; refused when negative or longer than what the stream holds.
    uint32_t ExtractLength(const int* lengthKind);
    void ReadCharacters(std::string& target, uint32_t n);

    bool m_bInsertPending = true;
    bool m_bExtractPending = true;
    uint8_t m_flags;
    uint8_t m_rewind;
};

}  // namespace qz_stream_ns
