#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "stream/DOVFactoryRegistry.h"
#include "stream/FasterStreamContext.h"
#include "stream/StreamContext.h"
#include "stream/tests/TestRecords.h"

namespace qz_stream_test {

// One input of the fuzz target and of its regression fixtures: rebuild a record from the
// bytes as a receiver does, stream it out again, and read the fast form of a record from the
// same bytes. Every failure must be an exception of the library, never a crash.
inline void RunStreamInput(const uint8_t* data, size_t size) {
    qz_stream_ns::FastStreamBuffer input(data, static_cast<uint32_t>(size));
    qz_stream_ns::StreamContext ctx(input, false);
    try {
        qz_stream_ns::FactoryCreatedObject created = qz_stream_ns::DOVFactoryRegistry::CreateFromStream(ctx);
        qz_stream_ns::FastStreamBuffer out(0, true);
        qz_stream_ns::StreamContext write(out, true);
        created.Object()->Stream(write, qz_stream_ns::kStreamWrite);
        created.Release();
    } catch (const std::exception&) {
    }
    // The fast form: attachments, a block with its tail and a fast string.
    qz_stream_ns::FastStreamBuffer fastInput(data, static_cast<uint32_t>(size));
    qz_stream_ns::FasterStreamContext fast(fastInput);
    FastRecord record;
    try {
        record.FasterRead(fast);
        qz_stream_ns::FastStreamBuffer out(0, true);
        qz_stream_ns::FasterStreamContext write(out);
        record.FasterWrite(write);
    } catch (const std::exception&) {
    }
}

}  // namespace qz_stream_test
