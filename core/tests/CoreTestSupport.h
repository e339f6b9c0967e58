#pragma once
#include <string>

#include "stream/DOVFactoryRegistry.h"
#include "stream/FasterStreamContext.h"
#include "stream/StreamContext.h"
#include "stream/tests/TestBytes.h"

namespace qz_core_test {

using qz_stream_test::Hex;
using qz_stream_test::ToHex;

// The named form of a record as the root of a fresh buffer stream.
inline std::string Named(qz_stream_ns::Streamable& record) {
    qz_stream_ns::FastStreamBuffer buffer(0, true);
    qz_stream_ns::StreamContext ctx(buffer, true);
    ctx.WriteStreamable("record", record);
    return buffer.ToString();
}

// The fast form of a record as the root of a fresh buffer.
inline std::string Fast(qz_stream_ns::Streamable& record) {
    qz_stream_ns::FastStreamBuffer buffer(0, true);
    qz_stream_ns::FasterStreamContext ctx(buffer);
    record.FasterWrite(ctx);
    return buffer.ToString();
}

inline void ReadNamed(const std::string& bytes, qz_stream_ns::Streamable& record) {
    qz_stream_ns::FastStreamBuffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    qz_stream_ns::StreamContext ctx(buffer, false);
    ctx.ReadStreamable(record);
}

inline void ReadFast(const std::string& bytes, qz_stream_ns::Streamable& record) {
    qz_stream_ns::FastStreamBuffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    qz_stream_ns::FasterStreamContext ctx(buffer);
    record.FasterRead(ctx);
}

// A record rebuilt from its bytes as a receiver does it; the caller releases it.
inline qz_stream_ns::FactoryCreatedObject Received(const std::string& bytes) {
    qz_stream_ns::FastStreamBuffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    qz_stream_ns::StreamContext ctx(buffer, false);
    return qz_stream_ns::DOVFactoryRegistry::CreateFromStream(ctx);
}

}  // namespace qz_core_test
