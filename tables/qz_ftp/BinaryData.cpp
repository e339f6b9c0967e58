#include "tables/qz_ftp/BinaryData.h"

#include "core/RecordSupport.h"
#include "stream/StreamContext.h"

namespace qz_core_ns {

BinaryData::~BinaryData() = default;
QZ_DEFINE_VERCLSID(BinaryData, BinaryData_cc, "BinaryData")

qz_stream_ns::StreamContext& BinaryData::Stream(qz_stream_ns::StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == qz_stream_ns::kStreamWrite) {
        ctx.WriteStreamable("m_cHeader", m_cHeader);
        if (detail::IsTextDump(ctx)) ctx.Annotate("binary data size: " + std::to_string(m_sData.size()));
        ctx.WriteString("", m_sData);
    } else {
        ctx.ReadStreamable(m_cHeader);
        ctx.ReadString(m_sData);
    }
    return ctx;
}

}  // namespace qz_core_ns
