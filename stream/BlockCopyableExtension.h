#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "stream/FasterStreamContext.h"

namespace qz_stream_ns {

// A record's fixed-size plain block of S bytes and a tail of the bytes a newer peer sent
// beyond the block. Fast image: 16-bit total (S + tail), the block, the tail. A shorter
// image leaves the rest of the block as it was; a longer one keeps the surplus as the tail,
// which is sent on after the block.
template <class Block>
class BlockCopyableExtension {
    static_assert(std::is_trivially_copyable_v<Block>, "the block is copied as bytes");

public:
    static constexpr uint32_t kBlockSize = std::is_empty_v<Block> ? 0 : sizeof(Block);

    BlockCopyableExtension() { ZeroInit(); }
    // A copy carries the block only.
    BlockCopyableExtension(const BlockCopyableExtension& other) : m_block(other.m_block) {}
    BlockCopyableExtension& operator=(const BlockCopyableExtension& other) {
        if (this != &other) m_block = other.m_block;
        return *this;
    }

    Block& BlockData() { return m_block; }
    const Block& BlockData() const { return m_block; }
    const std::vector<char>& Tail() const { return m_tail; }
    void ZeroInit() {
        std::memset(static_cast<void*>(&m_block), 0, sizeof m_block);
        m_tail.clear();
    }

    void FasterWriteBlock(FasterStreamContext& ctx) const {
        // The total is 16 bits on the wire; a block and tail past that are not sent whole.
        const uint16_t total = static_cast<uint16_t>(kBlockSize + m_tail.size());
        ctx.WriteValue(total);
        if (total == 0) return;
        if constexpr (kBlockSize != 0) ctx.WriteBytes(&m_block, kBlockSize);
        if (!m_tail.empty()) ctx.WriteBytes(m_tail.data(), static_cast<uint32_t>(m_tail.size()));
    }
    void FasterReadBlock(FasterStreamContext& ctx) {
        uint16_t total = 0;
        ctx.ReadValue(total);
        if (total == 0) return;
        const uint32_t inBlock = total < kBlockSize ? total : kBlockSize;
        if (inBlock != 0) ctx.ReadBytes(&m_block, inBlock);
        if (total > kBlockSize) {
            const uint32_t surplus = total - kBlockSize;
            // Checked before the tail is sized for it.
            if (surplus > ctx.Buffer().Remaining()) throw StreamUnderflow(kReadMultipleDataFailed);
            m_tail.assign(surplus, '\0');
            ctx.ReadBytes(m_tail.data(), surplus);
        }
    }

private:
    Block m_block;
    std::vector<char> m_tail;
};

template <class Block>
using BlockCopyableExtensionNoQZLinkDLL = BlockCopyableExtension<Block>;

struct EmptyBlock {};
using EmptyBlockCopyableExtension = BlockCopyableExtension<EmptyBlock>;

// Fast strings: a 16-bit length (the low 16 bits of the size), then the bytes.
inline void WriteString16ToFastBuffer(FasterStreamContext& ctx, const std::string& text) {
    const uint16_t n = static_cast<uint16_t>(text.size());
    ctx.WriteValue(n);
    ctx.WriteBytes(text.data(), n);
}
inline void ReadString16FromFastBuffer(FasterStreamContext& ctx, std::string& text) {
    uint16_t n = 0;
    ctx.ReadValue(n);
    if (n > ctx.Buffer().Remaining()) throw StreamUnderflow(kReadMultipleDataFailed);
    text.resize(n);
    ctx.ReadBytes(text.data(), n);
}
inline uint16_t ReadUShortFromFastBuffer(FasterStreamContext& ctx) {
    uint16_t v = 0;
    ctx.ReadValue(v);
    return v;
}

}  // namespace qz_stream_ns
