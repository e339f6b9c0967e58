#include "core/StatusPKT.h"

#include "config/agile/Enumerations.h"
#include "core/BlockTail.h"
#include "core/RecordSupport.h"
#include "core/PayloadCopy.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "stream/ClassRegistration.h"

namespace qz_core_ns {

extern const bool g_statusPktRegistered;
const bool g_statusPktRegistered = [] {
    qz_stream_ns::RegisterRecordClass<qz_stream_ns::DOVFactory<StatusPKT>>(75, "StatusPKT");
    qz_stream_ns::RegisterRecordClass<qz_stream_ns::DOVFactory<SAR_StatusPKT>>(119, "SAR_StatusPKT");
    InstallPayloadCopy(PayloadTable::Reply, 119, &CopyRecordAs<SAR_StatusPKT>);
    return true;
}();

// The status names are the process-identity tables of the core utilities.
std::string FormatServerStatus(int32_t status) { return qz_coreutils_ns::LookupServerStatusName(status); }

std::string FormatClientStatus(int32_t status) { return qz_coreutils_ns::LookupClientStatusName(status); }

StatusPKT::StatusPKT(const StatusPKT& other)
    : CoreClass(other), BlockCopyableExtension(other), childPackets(other.childPackets) {}

StatusPKT& StatusPKT::operator=(const StatusPKT& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<detail::StatusPacketBlockCopyableBase>(*this, other);
    childPackets = other.childPackets;
    return *this;
}

StatusPKT::~StatusPKT() = default;

QZ_DEFINE_VERCLSID(StatusPKT, 75, "StatusPKT")

void StatusPKT::AttachChildPackets() {
    if (childPackets.empty()) return;
    qz_stream_ns::FastStreamBuffer buffer(128, true);
    qz_stream_ns::StreamContext ctx(buffer, true);
    ctx.WriteRecordVector("value", childPackets);
    SetAgileAttachment(kStatusChildPacketsKey, buffer.Length(), buffer.Data());
}

void StatusPKT::TakeChildPackets() {
    std::string bytes;
    if (!GetAttachment(kStatusChildPacketsKey, bytes)) return;
    Attachments().Remove(kStatusChildPacketsKey);
    if (bytes.empty()) return;
    qz_stream_ns::FastStreamBuffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    qz_stream_ns::StreamContext ctx(buffer, false);
    try {
        ctx.ReadRecordVector(childPackets);
    } catch (const qz_stream_ns::StreamUnderflow&) {
        // The packets read so far are kept.
    }
}

qz_stream_ns::StreamContext& StatusPKT::Stream(qz_stream_ns::StreamContext& ctx, int mode) {
    auto& b = BlockData();
    if (mode == qz_stream_ns::kStreamWrite) {
        detail::AttachmentsForOneWrite scoped(*this, {kStatusChildPacketsKey, kStatusValue137Key});
        AttachChildPackets();
        detail::SetIntAttachment(*this, kStatusValue137Key, b.value137);
        CoreClass::Stream(ctx, mode);
        detail::WriteNamedEnumField(ctx, "status", "ServerStatusCodes", b.status, FormatServerStatus);
        detail::WriteNamedEnumField(ctx, "clnt_status", "QZ_CLNT_STATUS", b.clnt_status, FormatClientStatus);
        ctx.WriteInt("", b.appOrService);
        detail::WriteNamedEnumField(ctx, "iCltCode", "Clients", b.iCltCode,
                                    [](int32_t v) { return AEnum_Clients::AsString(v); });
        ctx.WriteInt("updateCounter", b.updateCounter);
        detail::WriteNamedEnumField(ctx, "exchange", "ExchIds", b.exchange,
                                    [](int32_t v) { return AEnum_ExchIds::AsString(v); });
        ctx.WriteInt("priority", b.priority);
        ctx.WriteInt("load", b.load);
        ctx.WriteInAddr("cltAddr", in_addr{b.cltAddr});
        ctx.WriteInt("seq", b.seq);
        ctx.WriteInt("pid", b.pid);
        ctx.WriteInt("connectionId", b.connectionId);
        ctx.WriteInAddr("srvAddr", in_addr{b.srvAddr});
        return ctx;
    }
    CoreClass::Stream(ctx, mode);
    int32_t value137 = b.value137;
    if (detail::TakeIntAttachment(*this, kStatusValue137Key, value137)) b.value137 = value137;
    detail::ReadEnumField(ctx, b.status);
    detail::ReadEnumField(ctx, b.clnt_status);
    ctx.ReadInt(b.appOrService);
    detail::ReadEnumField(ctx, b.iCltCode);
    ctx.ReadInt(b.updateCounter);
    detail::ReadEnumField(ctx, b.exchange);
    ctx.ReadInt(b.priority);
    ctx.ReadInt(b.load);
    in_addr address{};
    ctx.ReadInAddr(address);
    b.cltAddr = address.s_addr;
    ctx.ReadInt(b.seq);
    ctx.ReadInt(b.pid);
    ctx.ReadInt(b.connectionId);
    ctx.ReadInAddr(address);
    b.srvAddr = address.s_addr;
    TakeChildPackets();
    Attachments().Remove(kStatusValue137Key);
    return ctx;
}

void StatusPKT::FasterWrite(qz_stream_ns::FasterStreamContext& ctx) {
    detail::AttachmentsForOneWrite scoped(*this, {kStatusChildPacketsKey});
    AttachChildPackets();
    CoreClass::FasterWrite(ctx);
    FasterWriteBlock(ctx);
}

void StatusPKT::FasterRead(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    FasterReadBlock(ctx);
    TakeChildPackets();
}

SAR_StatusPKT::~SAR_StatusPKT() = default;

QZ_DEFINE_VERCLSID(SAR_StatusPKT, 119, "SAR_StatusPKT")

}  // namespace qz_core_ns
