#pragma once
#include <cstdint>

#include "stream/BlockCopyableExtension.h"
#include "stream/CoreClass.h"

namespace qz_core_ns {

namespace detail {
// The first data block of a header: 32 bytes, little-endian, sent raw in the fast form.
struct HeaderBlockCopyableBase {
    int32_t exchange;
    int32_t trnCode;
    int32_t connectionId;
    int32_t requestId;
    char reserved[8];
    int32_t nElements;
    char padding[4];
};
static_assert(sizeof(HeaderBlockCopyableBase) == 32);
static_assert(offsetof(HeaderBlockCopyableBase, requestId) == 12);
static_assert(offsetof(HeaderBlockCopyableBase, nElements) == 24);

// The trailing data block: 16 bytes.
struct HeaderTrailingBlock {
    uint64_t extensionValue;
    int32_t trnNumber;
    char padding[4];
};
static_assert(sizeof(HeaderTrailingBlock) == 16);
static_assert(offsetof(HeaderTrailingBlock, trnNumber) == 8);
}  // namespace detail

// Attachment key of the header's extension value in the named form.
inline constexpr int16_t kHeaderExtensionKey = 201;

// The message header of every request and reply (class code 7): what the message means,
// which exchange it concerns, which request it answers, how many elements an answer holds.
class Header : public qz_stream_ns::CoreClass,
               public qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::HeaderBlockCopyableBase> {
public:
    using Block = qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::HeaderBlockCopyableBase>;
    using Trailing = qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::HeaderTrailingBlock>;

    Header() = default;
    // Both blocks and the attachments; the tails of the copy are empty.
    Header(const Header& other) = default;
    // Both blocks with their tails and the attachments.
    Header& operator=(const Header& other);
    ~Header() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    int32_t& exchange() { return BlockData().exchange; }
    int32_t& trnCode() { return BlockData().trnCode; }
    int32_t& connectionId() { return BlockData().connectionId; }
    int32_t& requestId() { return BlockData().requestId; }
    int32_t& nElements() { return BlockData().nElements; }
    int32_t& trnNumber() { return m_trailing.BlockData().trnNumber; }
    uint64_t& extensionValue() { return m_trailing.BlockData().extensionValue; }
    int32_t exchange() const { return BlockData().exchange; }
    int32_t trnCode() const { return BlockData().trnCode; }
    int32_t connectionId() const { return BlockData().connectionId; }
    int32_t requestId() const { return BlockData().requestId; }
    int32_t nElements() const { return BlockData().nElements; }
    int32_t trnNumber() const { return m_trailing.BlockData().trnNumber; }
    uint64_t extensionValue() const { return m_trailing.BlockData().extensionValue; }

    const Block& FirstBlock() const { return *this; }
    const Trailing& TrailingBlock() const { return m_trailing; }

private:
    Trailing m_trailing;
};

}  // namespace qz_core_ns
