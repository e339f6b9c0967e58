#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "stream/Protocol.h"
#include "stream/StreamContext.h"

namespace qz_core_test {

// A text dump: every field with its name and value, annotations after "#", nested records
// in angle brackets, as a text protocol shows a record.
class TextDump : public qz_stream_ns::Protocol {
public:
    TextDump() { m_format = 1; }
    Protocol* Clone() const override { return new TextDump(*this); }
    void Annotate(const std::string& text) override { *out << "#" << text; }
    void BeginObject(const char* name, const qz_stream_ns::Streamable&) override { *out << "<" << name << ">"; }
    void EndObject() override { *out << "</>"; }
    void InsertInteger(const char* name, const char*, bool, int size, const void* value, bool, bool) override {
        int64_t v = 0;
        std::memcpy(&v, value, static_cast<size_t>(size));
        *out << name << "=" << v << ";";
    }
    void InsertRawInteger(const char* name, const char*, int, const void*) override { *out << name << ";"; }
    void InsertChars(const char* name, const char* chars, uint32_t length, const int*) override {
        *out << name << "=" << std::string(chars, length) << ";";
    }
    void InsertString(const char* name, const std::string& text, const int*) override { *out << name << "=" << text << ";"; }
    void InsertBlock(const char* name, const void*, uint32_t) override { *out << name << ";"; }
    void InsertRaw(const char* name, uint32_t, const void*) override { *out << name << ";"; }
    void ExtractInteger(bool, int, void*, bool, bool) override {}
    void ExtractRawInteger(int, void*) override {}
    void ExtractChars(qz_stream_ns::CountedBuffer&, const int*) override {}
    void ExtractString(std::string&, const int*) override {}
    void ExtractRaw(uint32_t, void*) override {}
    std::shared_ptr<std::ostringstream> out = std::make_shared<std::ostringstream>();
};

// The text dump of a record's fields (its class header is not written).
inline std::string TextDumpOf(qz_stream_ns::Streamable& record) {
    std::stringstream sink;
    TextDump proto;
    qz_stream_ns::StreamContext ctx(sink, proto);
    ctx.SetHeaderDone(true);
    record.Stream(ctx, qz_stream_ns::kStreamWrite);
    return static_cast<TextDump*>(ctx.GetProtocol())->out->str();
}

}  // namespace qz_core_test
