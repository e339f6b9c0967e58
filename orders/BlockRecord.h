#pragma once
#include "core/BlockTail.h"
#include "stream/BlockCopyableExtension.h"
#include "stream/CoreClass.h"
#include "stream/FasterStreamContext.h"

namespace qz_core_ns {

// The common shape of the order records: the attachment list and one fixed block with its
// tail. The copy constructor copies the attachments and the block (the copy's tail is empty);
// the assignment copies the tail too. The fast form is the attachments, then the block.
template <class Block>
class BlockRecord : public qz_stream_ns::CoreClass, public qz_stream_ns::BlockCopyableExtension<Block> {
public:
    using BlockPart = qz_stream_ns::BlockCopyableExtension<Block>;

    BlockRecord() = default;
    BlockRecord(const BlockRecord& other) = default;
    BlockRecord& operator=(const BlockRecord& other) {
        if (this == &other) return *this;
        CoreClass::operator=(other);
        AssignBlockWithTail<Block>(*this, other);
        return *this;
    }
    ~BlockRecord() override = default;

    Block& Fields() { return BlockPart::BlockData(); }
    const Block& Fields() const { return BlockPart::BlockData(); }

    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override {
        CoreClass::FasterRead(ctx);
        BlockPart::FasterReadBlock(ctx);
    }
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override {
        CoreClass::FasterWrite(ctx);
        BlockPart::FasterWriteBlock(ctx);
    }
};

}  // namespace qz_core_ns
