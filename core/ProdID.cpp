#include "core/ProdID.h"

#include "core/BlockTail.h"
#include "core/CoreEnums.h"
#include "core/CoreRegistration.h"
#include "stream/FasterStreamContext.h"
#include "stream/StreamContext.h"

namespace qz_core_ns {

ProdID::~ProdID() = default;

ProdID& ProdID::operator=(const ProdID& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<detail::ProdIdBlockCopyableBase>(*this, other);
    prod_group = other.prod_group;
    return *this;
}

QZ_CORE_VERCLSID(ProdID, 153, "ProdID")

bool ProdID::operator<(const ProdID& other) const {
    const detail::ProdIdBlockCopyableBase& a = BlockData();
    const detail::ProdIdBlockCopyableBase& b = other.BlockData();
    if (a.srs_exch_id != b.srs_exch_id) return a.srs_exch_id < b.srs_exch_id;
    if (a.prod_type != b.prod_type) return a.prod_type < b.prod_type;
    for (size_t i = 0; i < sizeof a.prod_chr; ++i) {
        const auto x = static_cast<unsigned char>(a.prod_chr[i]);
        const auto y = static_cast<unsigned char>(b.prod_chr[i]);
        if (x != y) return x < y;
        if (x == 0) break;
    }
    return false;
}

qz_stream_ns::StreamContext& ProdID::Stream(qz_stream_ns::StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    detail::ProdIdBlockCopyableBase& b = BlockData();
    if (mode == qz_stream_ns::kStreamWrite) {
        ctx.WriteEnum("srs_exch_id", static_cast<wire::AEnum_ExchIds>(b.srs_exch_id));
        ctx.WriteIntCompressed("prod_type", b.prod_type);
        ctx.WriteIntVector("prod_group", prod_group);
        ctx.WriteCharArray("prod_chr", b.prod_chr);
    } else {
        ctx.ReadEnum(b.srs_exch_id);
        ctx.ReadIntCompressed(b.prod_type);
        ctx.ReadIntVector(prod_group);
        ctx.ReadCharArray(b.prod_chr);
    }
    return ctx;
}

void ProdID::FasterWrite(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterWrite(ctx);
    FasterWriteBlock(ctx);
    ctx.WriteValue(static_cast<uint16_t>(prod_group.size()));
    for (int32_t g : prod_group) ctx.WriteValue(g);
}

void ProdID::FasterRead(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    FasterReadBlock(ctx);
    uint16_t count = 0;
    ctx.ReadValue(count);
    prod_group.clear();
    // One element at a time as it arrives: a count alone sizes nothing.
    for (uint16_t i = 0; i < count; ++i) {
        prod_group.push_back(-1);
        ctx.ReadValue(prod_group.back());
    }
}

}  // namespace qz_core_ns
