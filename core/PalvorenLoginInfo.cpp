#include "core/PalvorenLoginInfo.h"

#include "core/BlockTail.h"
#include "stream/ClassRegistration.h"
#include "stream/StreamContext.h"

namespace qz_core_ns {

// Two start-up routines register the record; the registry keeps the first.
extern const bool g_loginInfoRegistered;
const bool g_loginInfoRegistered = [] {
    for (int i = 0; i < 2; ++i)
        qz_stream_ns::RegisterRecordClass<qz_stream_ns::DOVFactory<PalvorenLoginInfo>>(491, "PalvorenLoginInfo");
    return true;
}();

PalvorenLoginInfo& PalvorenLoginInfo::operator=(const PalvorenLoginInfo& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<detail::PalvorenLoginInfoBlockCopyableBase>(*this, other);
    ulname = other.ulname;
    msg = other.msg;
    return *this;
}

PalvorenLoginInfo::~PalvorenLoginInfo() = default;

QZ_DEFINE_VERCLSID(PalvorenLoginInfo, 491, "PalvorenLoginInfo")

qz_stream_ns::StreamContext& PalvorenLoginInfo::Stream(qz_stream_ns::StreamContext& ctx, int mode) {
    auto& b = Fields();
    CoreClass::Stream(ctx, mode);
    if (mode == qz_stream_ns::kStreamWrite) {
        ctx.WriteUInt("loginAction", b.loginAction);
        ctx.WriteUInt("loginType", b.loginType);
        ctx.WriteUInt("reason", b.reason);
        ctx.WriteString("ulname", ulname);
        ctx.WriteString("msg", msg);
        return ctx;
    }
    ctx.ReadUInt(b.loginAction);
    ctx.ReadUInt(b.loginType);
    ctx.ReadUInt(b.reason);
    ctx.ReadString(ulname);
    ctx.ReadString(msg);
    return ctx;
}

void PalvorenLoginInfo::FasterWrite(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterWrite(ctx);
    Block::FasterWriteBlock(ctx);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, ulname);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, msg);
}

void PalvorenLoginInfo::FasterRead(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    Block::FasterReadBlock(ctx);
    qz_stream_ns::ReadString16FromFastBuffer(ctx, ulname);
    qz_stream_ns::ReadString16FromFastBuffer(ctx, msg);
}

}  // namespace qz_core_ns
