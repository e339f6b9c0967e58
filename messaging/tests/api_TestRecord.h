#pragma once
// A record class, payload sources and helpers for the facade tests.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>

#include "messaging/QZMException.h"
#include "messaging/api/ReceivedObject.h"
#include "stream/CoreClass.h"
#include "stream/FastStreamBuffer.h"
#include "stream/StreamContext.h"

namespace api_testing {

constexpr uint16_t kApiRecordCode = 4711;
constexpr uint16_t kUnregisteredCode = 4712;

class ApiRecord : public qz_stream_ns::CoreClass {
public:
    ApiRecord() { ++live; }
    ~ApiRecord() override { --live; }
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;

    int32_t number = 0;
    std::string text;
    static std::atomic<int> live;
};

// The bytes the stream library writes for the record.
inline std::string Written(ApiRecord& record) {
    qz_stream_ns::FastStreamBuffer buffer(0, true);
    qz_stream_ns::StreamContext ctx(buffer, true);
    record.Stream(ctx, qz_stream_ns::kStreamWrite);
    return buffer.ToString();
}

// A payload cut into buffers of a fixed size, as a message chain holds it.
class ChunkedPayload : public qz_stream_ns::detail::ReceivedPayload {
public:
    ChunkedPayload(std::string bytes, uint32_t chunk) : m_bytes(std::move(bytes)), m_chunk(chunk) {}
    std::string_view FirstBufferBytes() const override {
        return std::string_view(m_bytes).substr(0, std::min<size_t>(m_chunk, m_bytes.size()));
    }
    uint32_t Read(void* target, uint32_t n) override {
        uint32_t copied = 0;
        while (copied < n && m_pos < m_bytes.size()) {
            // At most to the end of the current buffer per step.
            const size_t inBuffer = m_chunk - m_pos % m_chunk;
            const size_t step = std::min<size_t>({inBuffer, n - copied, m_bytes.size() - m_pos});
            std::memcpy(static_cast<char*>(target) + copied, m_bytes.data() + m_pos, step);
            copied += static_cast<uint32_t>(step);
            m_pos += step;
        }
        return copied;
    }
    uint64_t Remaining() const override { return m_bytes.size() - m_pos; }

private:
    std::string m_bytes;
    uint32_t m_chunk;
    size_t m_pos = 0;
};

// The text of the DOVmException the step throws.
inline std::string TextOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const qz_stream_ns::DOVmException& e) {
        return e.what();
    }
    return "no exception";
}

}  // namespace api_testing
