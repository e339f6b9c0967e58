#pragma once
// The message writer and reader back ends over a chain of small in-memory buffers.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "stream/MessageStreaming.h"

namespace qz_stream_test {

using qz_stream_ns::MessageStreamReader;
using qz_stream_ns::MessageStreamWriter;

// A chain of 5-byte buffers with an optional limit on how many can be had.
class ChainWriter : public MessageStreamWriter {
public:
    explicit ChainWriter(size_t maxBuffers) : m_max(maxBuffers) {}
    bool Append(const void* bytes, uint32_t n) override {
        const char* p = static_cast<const char*>(bytes);
        while (n > 0) {
            if (m_chain.empty() || m_chain.back().size() == 5) {
                if (m_chain.size() == m_max) return false;
                m_chain.emplace_back();
            }
            const uint32_t take = std::min<uint32_t>(n, static_cast<uint32_t>(5 - m_chain.back().size()));
            m_chain.back().append(p, take);
            p += take;
            n -= take;
        }
        return true;
    }
    std::vector<std::string> m_chain;
    size_t m_max;
};

class ChainReader : public MessageStreamReader {
public:
    explicit ChainReader(std::vector<std::string> chain) : m_chain(std::move(chain)) {}
    uint32_t Read(void* target, uint32_t n) override {
        char* out = static_cast<char*>(target);
        uint32_t copied = 0;
        while (copied < n && m_index < m_chain.size()) {
            const std::string& b = m_chain[m_index];
            const uint32_t take = std::min<uint32_t>(n - copied, static_cast<uint32_t>(b.size() - m_offset));
            std::memcpy(out + copied, b.data() + m_offset, take);
            copied += take;
            m_offset += take;
            if (m_offset == b.size()) {
                ++m_index;
                m_offset = 0;
            }
        }
        return copied;
    }
    uint64_t Remaining() const override {
        uint64_t left = 0;
        for (size_t i = m_index; i < m_chain.size(); ++i) left += m_chain[i].size();
        return left - m_offset;
    }

private:
    std::vector<std::string> m_chain;
    size_t m_index = 0;
    size_t m_offset = 0;
};

}  // namespace qz_stream_test
