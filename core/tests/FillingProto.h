#pragma once
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "stream/Protocol.h"
#include "stream/StreamContext.h"

namespace qz_core_test {

// A Protocol that answers every read with a value other than the default, so that a record
// read through it has each of its fields set through its own named form: counts and lengths
// are 1, other integers run through 1 to 7 from the seed, texts are one letter. It writes
// nothing.
class FillingProto : public qz_stream_ns::Protocol {
public:
    explicit FillingProto(int seed = 0) : m_next(seed) {}
    Protocol* Clone() const override { return new FillingProto(*this); }
    void InsertInteger(const char*, const char*, bool, int, const void*, bool, bool) override {}
    void InsertRawInteger(const char*, const char*, int, const void*) override {}
    void InsertChars(const char*, const char*, uint32_t, const int*) override {}
    void InsertString(const char*, const std::string&, const int*) override {}
    void InsertBlock(const char*, const void*, uint32_t) override {}
    void InsertRaw(const char*, uint32_t, const void*) override {}
    void BeginReadObject(qz_stream_ns::Streamable&) override {}
    void ExtractInteger(bool isSigned, int size, void* target, bool, bool compressed) override {
        const uint64_t v = !isSigned && compressed ? 1 : Next();
        std::memcpy(target, &v, static_cast<size_t>(size));  // little-endian: the low bytes
    }
    void ExtractRawInteger(int size, void* target) override { ExtractInteger(false, size, target, true, false); }
    void ExtractChars(qz_stream_ns::CountedBuffer& target, const int*) override { target.bytes = Letter(); }
    void ExtractString(std::string& target, const int*) override { target = Letter(); }
    void ExtractRaw(uint32_t length, void* target) override { std::memset(target, 'a' + static_cast<int>(Next()), length); }

private:
    uint64_t Next() { return static_cast<uint64_t>(m_next++ % 7 + 1); }
    std::string Letter() { return std::string(1, static_cast<char>('a' + Next())); }
    int m_next;
};

// Reads the record's fields through a FillingProto (the record's own class header is not
// read).
inline void FillThroughFields(qz_stream_ns::Streamable& record, int seed = 0) {
    std::stringstream none;
    qz_stream_ns::StreamContext ctx(none, FillingProto(seed));
    ctx.SetHeaderDone(true);
    record.Stream(ctx, qz_stream_ns::kStreamRead);
}

}  // namespace qz_core_test
