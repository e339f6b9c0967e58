#include "core/TrnACK.h"

#include <netinet/in.h>

#include "core/BlockTail.h"
#include "core/PayloadCopy.h"
#include "stream/ClassRegistration.h"
#include "stream/StreamContext.h"

namespace qz_core_ns {

extern const bool g_trnAckRegistered;
const bool g_trnAckRegistered = [] {
    qz_stream_ns::RegisterRecordClass<qz_stream_ns::DOVFactory<TrnACK>>(57, "TrnACK");
    InstallPayloadCopy(PayloadTable::Request, 57, &CopyRecordAs<TrnACK>);
    return true;
}();

TrnACK& TrnACK::operator=(const TrnACK& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<detail::TrnACKBlockCopyableBase>(*this, other);
    return *this;
}

TrnACK::~TrnACK() = default;

QZ_DEFINE_VERCLSID(TrnACK, 57, "TrnACK")

qz_stream_ns::StreamContext& TrnACK::Stream(qz_stream_ns::StreamContext& ctx, int mode) {
    auto& b = Fields();
    CoreClass::Stream(ctx, mode);
    if (mode == qz_stream_ns::kStreamWrite) {
        ctx.WriteInAddr("clAddr", in_addr{b.clAddr});
        ctx.WriteInt("pid", b.pid);
        return ctx;
    }
    in_addr address{};
    ctx.ReadInAddr(address);
    b.clAddr = address.s_addr;
    ctx.ReadInt(b.pid);
    return ctx;
}

void TrnACK::FasterWrite(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterWrite(ctx);
    Block::FasterWriteBlock(ctx);
}

void TrnACK::FasterRead(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    Block::FasterReadBlock(ctx);
}

}  // namespace qz_core_ns
