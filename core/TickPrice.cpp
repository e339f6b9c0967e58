#include "core/TickPrice.h"

#include "core/BlockTail.h"
#include "core/CoreRegistration.h"
#include "stream/FasterStreamContext.h"
#include "stream/StreamContext.h"

namespace qz_core_ns {

TickPrice::~TickPrice() = default;

TickPrice& TickPrice::operator=(const TickPrice& other) {
    AssignBlockWithTail<detail::TickPriceBlockCopyableBase>(*this, other);
    return *this;
}

QZ_CORE_VERCLSID(TickPrice, 155, "TickPrice")

qz_stream_ns::StreamContext& TickPrice::Stream(qz_stream_ns::StreamContext& ctx, int mode) {
    Streamable::Stream(ctx, mode);
    if (mode == qz_stream_ns::kStreamWrite) {
        ctx.WriteIntAsInt64Compressed("n", n());
        ctx.WriteIntAsInt64Compressed("d", d());
    } else {
        ctx.ReadInt64CompressedIntoInt(n());
        ctx.ReadInt64CompressedIntoInt(d());
    }
    return ctx;
}

void TickPrice::FasterWrite(qz_stream_ns::FasterStreamContext& ctx) {
    Streamable::FasterWrite(ctx);
    FasterWriteBlock(ctx);
}

void TickPrice::FasterRead(qz_stream_ns::FasterStreamContext& ctx) {
    Streamable::FasterRead(ctx);
    FasterReadBlock(ctx);
}

}  // namespace qz_core_ns
