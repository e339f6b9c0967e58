#include "core/TickPrice.h"

#include "core/RecordSupport.h"
#include "stream/ClassRegistration.h"
#include "stream/StreamContext.h"

namespace qz_core_ns {

extern const bool g_tickPriceRegistered;
const bool g_tickPriceRegistered = qz_stream_ns::RegisterRecordClass<qz_stream_ns::DOVFactory<TickPrice>>(155, "TickPrice");

TickPrice& TickPrice::operator=(const TickPrice& other) {
    if (this != &other) detail::CopyBlockAndTail<BlockCopyableExtension>(*this, other);
    return *this;
}

TickPrice::~TickPrice() = default;

QZ_DEFINE_VERCLSID(TickPrice, 155, "TickPrice")

qz_stream_ns::StreamContext& TickPrice::Stream(qz_stream_ns::StreamContext& ctx, int mode) {
    Streamable::Stream(ctx, mode);
    auto& b = BlockData();
    if (mode == qz_stream_ns::kStreamWrite) {
        ctx.WriteIntAsInt64Compressed("n", b.n);
        ctx.WriteIntAsInt64Compressed("d", b.d);
    } else {
        ctx.ReadInt64CompressedIntoInt(b.n);
        ctx.ReadInt64CompressedIntoInt(b.d);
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
