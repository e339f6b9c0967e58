#pragma once
#include "stream/BlockCopyableExtension.h"
#include "stream/FasterStreamContext.h"

namespace qz_core_ns {

// Makes target's block and tail equal to the source's (the copy of the block mix-in itself
// carries the block only): the source's fast image is read back into the target.
template <class Block>
void AssignBlockWithTail(qz_stream_ns::BlockCopyableExtension<Block>& target,
                         const qz_stream_ns::BlockCopyableExtension<Block>& source) {
    if (&target == &source) return;
    target = source;
    if (source.Tail().empty() && target.Tail().empty()) return;
    qz_stream_ns::FastStreamBuffer image(static_cast<uint32_t>(source.Tail().size()) + 64, true);
    qz_stream_ns::FasterStreamContext out(image);
    source.FasterWriteBlock(out);
    // An empty source tail: an image of the block alone leaves the target's tail as it was,
    // so the target starts over from a zero block before it reads the image.
    target.ZeroInit();
    qz_stream_ns::FasterStreamContext in(image);
    target.FasterReadBlock(in);
}

}  // namespace qz_core_ns
