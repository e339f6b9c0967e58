#include "core/PriceBurst.h"

#include "core/CoreRegistration.h"
#include "stream/ClassRegistration.h"
#include "stream/DOVFactoryRegistry.h"

namespace qz_core_ns {

// The burst pool hands out the burst given back last first, and starts with one burst.
extern const bool g_priceBurstRegistered;
const bool g_priceBurstRegistered = qz_stream_ns::RegisterRecordClass<
    qz_stream_ns::DOVPoolingFactory<PriceBurst, qz_stream_ns::PoolOrder::LastInFirstOut>>(149, "PriceBurst", 1);

PriceBurst::~PriceBurst() = default;

QZ_CORE_VERCLSID(PriceBurst, 149, "PriceBurst")

SeriesPrice& PriceBurst::AddPacket() {
    if (buffer_size >= packets.size()) packets.emplace_back(new SeriesPrice());
    Packet& packet = packets[buffer_size++];
    if (!packet.HasObject()) packet.SetObject(new SeriesPrice());
    return packet.GetObject();
}

qz_stream_ns::StreamContext& PriceBurst::Stream(qz_stream_ns::StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == qz_stream_ns::kStreamWrite) {
        // Only packets that exist are sent, so the count never announces more than follows.
        const uint32_t count = buffer_size < packets.size() ? buffer_size : static_cast<uint32_t>(packets.size());
        ctx.WriteUIntCompressed("buffer_size", count);
        for (uint32_t i = 0; i < count; ++i) ctx.WriteStreamable("packets[i]", packets[i]);
        return ctx;
    }
    uint32_t size = 0;
    ctx.ReadUIntCompressed(size);
    buffer_size = 0;
    const uint32_t inPlace = size < packets.size() ? size : static_cast<uint32_t>(packets.size());
    for (uint32_t i = 0; i < inPlace; ++i) {
        ctx.ReadStreamable(packets[i]);
        buffer_size = i + 1;
    }
    // New packets are added one by one as their bytes are read, never ahead of them.
    for (uint32_t i = inPlace; i < size; ++i) {
        packets.emplace_back();
        ctx.ReadStreamable(packets.back());
        buffer_size = i + 1;
    }
    return ctx;
}

void PriceBurst::Clear() {
    for (uint32_t i = 0; i < buffer_size && i < packets.size(); ++i) packets[i].GetObject().Clear();
    const size_t size = packets.size();
    if (buffer_size < size / 4) {
        if (++underuseCount >= kTrimAfterClears) {
            const size_t keep = size * 3 / 4;
            while (packets.size() > keep) packets.pop_back();
            underuseCount = 0;
        }
    } else {
        underuseCount = 0;
    }
    buffer_size = 0;
    CoreClass::Clear();
}

}  // namespace qz_core_ns
