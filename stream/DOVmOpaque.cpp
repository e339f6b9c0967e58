#include "stream/DOVmOpaque.h"

#include "stream/ClassRegistration.h"
#include "stream/StreamContext.h"

namespace qz_stream_ns {

extern const bool g_dovmOpaqueRegistered;
const bool g_dovmOpaqueRegistered = RegisterRecordClass<DOVFactory<DOVmOpaque>>(2, "DOVmOpaque");

DOVmOpaque::~DOVmOpaque() = default;

QZ_DEFINE_VERCLSID(DOVmOpaque, 2, std::string())

StreamContext& DOVmOpaque::Stream(StreamContext& ctx, int mode) {
    Streamable::Stream(ctx, mode);
    if (mode == kStreamWrite) {
        ctx.WriteString("payload", m_payload);
    } else {
        ctx.ReadString(m_payload);
    }
    return ctx;
}

}  // namespace qz_stream_ns
