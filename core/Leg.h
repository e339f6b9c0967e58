#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "core/SeriesID.h"
#include "stream/BlockCopyableExtension.h"
#include "stream/CoreClass.h"
#include "stream/DoesNotSupportFaster.h"

namespace qz_core_ns {

inline constexpr int16_t kLegSeriesStrikeKey = 181;

// One leg of a combination: a quantity ratio, its series and the strike at which the leg
// stands. A leg arrives as a FullLeg; Leg itself only writes.
class Leg : public qz_stream_ns::DoesNotSupportFaster<qz_stream_ns::CoreClass> {
public:
    struct SeriesIDNullDeleter {
        void operator()(const SeriesID*) const {}
    };

    Leg() = default;
    Leg(const Leg&) = default;
    Leg& operator=(const Leg&) = default;
    ~Leg() override;

    // Write mode only; reading consumes nothing.
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;

    int32_t qtyRatio = 1;
    std::shared_ptr<const SeriesID> series;
    int32_t m_legStrike = 0;

protected:
    // Attachment 181 (the series' own strike when it differs), the list, the ratio and the
    // series with the leg strike in its "strike" field.
    void WriteLeg(qz_stream_ns::StreamContext& ctx, const SeriesID& legSeries);
};

// A leg that owns its series (class code 171).
class FullLeg : public Leg, public qz_stream_ns::EmptyBlockCopyableExtension {
public:
    FullLeg();
    FullLeg(const FullLeg& other);
    FullLeg& operator=(const FullLeg& other);
    ~FullLeg() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    SeriesID seriesMember;

private:
    // Points the series at the member; a leg without a strike of its own takes the series'.
    void Repoint();
};

namespace detail {
struct FullLegListBlockCopyableBase {
    uint32_t flags;
    int16_t cmbType;
    char padding[2];
};
static_assert(sizeof(FullLegListBlockCopyableBase) == 8);
}  // namespace detail

// The legs of one combination (class code 173).
class FullLegList : public qz_stream_ns::CoreClass,
                    public qz_stream_ns::BlockCopyableExtension<detail::FullLegListBlockCopyableBase> {
public:
    using Block = qz_stream_ns::BlockCopyableExtension<detail::FullLegListBlockCopyableBase>;

    FullLegList() { BlockData().cmbType = 500; }
    FullLegList(const FullLegList& other) = default;
    FullLegList& operator=(const FullLegList& other);
    ~FullLegList() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    std::vector<FullLeg> legList;
};

}  // namespace qz_core_ns
