#include "core/Leg.h"

#include "core/BlockTail.h"
#include "core/CoreRegistration.h"
#include "core/Price.h"
#include "core/RecordFields.h"
#include "core/RecordSupport.h"
#include "stream/FasterStreamContext.h"
#include "stream/StreamContext.h"

namespace qz_core_ns {

using qz_stream_ns::StreamContext;

namespace {
// The series of a leg streamed with the leg's strike in place of its own.
class SeriesWithStrike : public qz_stream_ns::RawStreamable {
public:
    SeriesWithStrike(const SeriesID& series, int32_t strike) : m_series(series), m_strike(strike) {}
    StreamContext& Stream(StreamContext& ctx, int mode) override {
        const_cast<SeriesID&>(m_series).StreamWithStrike(ctx, mode, m_strike);
        return ctx;
    }
    qz_stream_ns::VerClsId GetVerClsId() const override { return m_series.GetVerClsId(); }

private:
    const SeriesID& m_series;
    int32_t m_strike;
};
}  // namespace

// ---- Leg ----

Leg::~Leg() = default;

QZ_CORE_VERCLSID(Leg, 171, "Leg")

void Leg::WriteLeg(StreamContext& ctx, const SeriesID& legSeries) {
    const int32_t seriesStrike = legSeries.BlockData().strike;
    const bool differs = m_legStrike != seriesStrike;
    if (differs) detail::SetIntAttachment(*this, kLegSeriesStrikeKey, seriesStrike);
    CoreClass::Stream(ctx, qz_stream_ns::kStreamWrite);
    if (differs) Attachments().Remove(kLegSeriesStrikeKey);
    ctx.WriteInt("qtyRatio", qtyRatio);
    SeriesWithStrike nested(legSeries, m_legStrike);
    ctx.WriteStreamable("series", nested);
}

StreamContext& Leg::Stream(StreamContext& ctx, int mode) {
    if (mode == qz_stream_ns::kStreamWrite) {
        static const SeriesID defaultSeries;
        WriteLeg(ctx, series ? *series : defaultSeries);
    }
    return ctx;
}

// ---- FullLeg ----

FullLeg::FullLeg() { Repoint(); }

FullLeg::FullLeg(const FullLeg& other) : Leg(), qz_stream_ns::EmptyBlockCopyableExtension(), seriesMember(other.seriesMember) {
    CoreClass::operator=(other);
    qtyRatio = other.qtyRatio;
    m_legStrike = other.m_legStrike;
    Repoint();
}

FullLeg& FullLeg::operator=(const FullLeg& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    qtyRatio = other.qtyRatio;
    m_legStrike = other.m_legStrike;
    seriesMember = other.seriesMember;
    Repoint();
    return *this;
}

FullLeg::~FullLeg() = default;

QZ_CORE_VERCLSID(FullLeg, 171, "FullLeg")

void FullLeg::Repoint() {
    series = std::shared_ptr<const SeriesID>(&seriesMember, SeriesIDNullDeleter());
    if (m_legStrike == kNoPriceValue) m_legStrike = seriesMember.BlockData().strike;
}

StreamContext& FullLeg::Stream(StreamContext& ctx, int mode) {
    if (mode == qz_stream_ns::kStreamWrite) {
        WriteLeg(ctx, seriesMember);
        return ctx;
    }
    CoreClass::Stream(ctx, mode);
    ctx.ReadInt(qtyRatio);
    ctx.ReadRecord(seriesMember);
    m_legStrike = seriesMember.BlockData().strike;
    detail::TakeIntAttachment(*this, kLegSeriesStrikeKey, seriesMember.BlockData().strike);
    Repoint();
    return ctx;
}

void FullLeg::FasterWrite(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterWrite(ctx);
    FasterWriteBlock(ctx);
    ctx.WriteValue(qtyRatio);
    ctx.WriteValue(m_legStrike);
    seriesMember.FasterWrite(ctx);
}

void FullLeg::FasterRead(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    FasterReadBlock(ctx);
    ctx.ReadValue(qtyRatio);
    ctx.ReadValue(m_legStrike);
    seriesMember.FasterRead(ctx);
    Repoint();
}

// ---- FullLegList ----

FullLegList& FullLegList::operator=(const FullLegList& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<detail::FullLegListBlockCopyableBase>(*this, other);
    legList = other.legList;
    return *this;
}

FullLegList::~FullLegList() = default;

QZ_CORE_VERCLSID(FullLegList, 173, "FullLegList")

StreamContext& FullLegList::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    detail::FullLegListBlockCopyableBase& b = BlockData();
    if (mode == qz_stream_ns::kStreamWrite) {
        ctx.WriteShortAsInt("cmbType", b.cmbType);
        ctx.WriteUInt("flags", b.flags);
        ctx.WriteRecordVector("legList", legList);
        return ctx;
    }
    ctx.ReadShortFromInt(b.cmbType);
    ctx.ReadUInt(b.flags);
    ReadRecordList(ctx, legList);
    return ctx;
}

void FullLegList::FasterWrite(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterWrite(ctx);
    FasterWriteBlock(ctx);
    ctx.WriteValue(static_cast<uint16_t>(legList.size()));
    for (FullLeg& leg : legList) leg.FasterWrite(ctx);
}

void FullLegList::FasterRead(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    FasterReadBlock(ctx);
    uint16_t n = 0;
    ctx.ReadValue(n);
    legList.clear();
    for (uint16_t i = 0; i < n; ++i) {
        legList.emplace_back();
        legList.back().FasterRead(ctx);
    }
}

}  // namespace qz_core_ns
