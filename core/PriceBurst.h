#pragma once
#include <cstdint>
#include <vector>

#include "core/Price.h"
#include "stream/CoreClass.h"
#include "stream/DoesNotSupportFaster.h"
#include "stream/StoredStreamable.h"

namespace qz_core_ns {

// Many series prices in one message (class code 149). Bursts are reused through the pooling
// factory of their class, and each keeps its packets for the next burst: the store only grows
// on receipt, and is cut by a quarter after 50 consecutive clears that used less than a
// quarter of it. No fast form.
class PriceBurst : public qz_stream_ns::DoesNotSupportFasterNoQZLinkDLL<qz_stream_ns::CoreClass> {
public:
    using Packet = qz_stream_ns::StoredStreamable<SeriesPrice>;
    static constexpr int kTrimAfterClears = 50;

    PriceBurst() = default;
    ~PriceBurst() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    // Clears the series prices of the current burst, trims an underused store, forgets the
    // burst (buffer_size 0) and the attachments.
    void Clear() override;

    // The next packet of the burst (a packet of the store is reused when there is one).
    SeriesPrice& AddPacket();

    std::vector<Packet> packets;
    uint32_t buffer_size = 0;
    int underuseCount = 0;
};

}  // namespace qz_core_ns
