#include "orders/DownloadControl.h"

#include "core/RecordSupport.h"
#include "orders/OrderClassCodes.h"
#include "orders/OrderEnums.h"
#include "orders/RecordAttachments.h"
#include "stream/StreamContext.h"

namespace qz_core_ns {

using qz_stream_ns::kStreamWrite;
using qz_stream_ns::StreamContext;

namespace {
constexpr int16_t kFillDownloadTypeAttachment = 203;
constexpr int16_t kValue207Attachment = 207;
}  // namespace

// ---- OrderStart ----

OrderStart::~OrderStart() = default;
QZ_DEFINE_VERCLSID(OrderStart, OrderStart_cc, "OrderStart")

StreamContext& OrderStart::Stream(StreamContext& ctx, int mode) {
    detail::OrderStartBlockCopyableBase& b = Fields();
    if (mode == kStreamWrite) {
        detail::StagedAttachments staged(*this);
        staged.Int(kValue207Attachment, b.value207);
        CoreClass::Stream(ctx, mode);
        ctx.WriteInt("nOrders", 1);
        ctx.WriteInt("tableSize", b.tableSize);
        ctx.WriteUInt64("orderMaks", 0);
        return ctx;
    }
    CoreClass::Stream(ctx, mode);
    int32_t value = 0;
    if (GetIntAttachment(kValue207Attachment, value, false)) b.value207 = value;
    int32_t nOrders = 0;
    ctx.ReadInt(nOrders);
    ctx.ReadInt(b.tableSize);
    uint64_t mask = 0;
    ctx.ReadUInt64(mask);
    Attachments().Remove(kValue207Attachment);
    return ctx;
}

// ---- FillStart ----

FillStart::~FillStart() = default;
QZ_DEFINE_VERCLSID(FillStart, FillStart_cc, "FillStart")

StreamContext& FillStart::Stream(StreamContext& ctx, int mode) {
    detail::FillStartBlockCopyableBase& b = Fields();
    if (mode == kStreamWrite) {
        detail::StagedAttachments staged(*this);
        staged.Int(kFillDownloadTypeAttachment, b.fillDownloadType);
        staged.Int(kValue207Attachment, b.value207);
        CoreClass::Stream(ctx, mode);
        ctx.WriteInt("numberOfFills", 0);
        ctx.WriteInt("numberOfPackets", 0);
        return ctx;
    }
    CoreClass::Stream(ctx, mode);
    int32_t value = 0;
    if (GetIntAttachment(kFillDownloadTypeAttachment, value, false)) b.fillDownloadType = value;
    if (GetIntAttachment(kValue207Attachment, value, false)) b.value207 = value;
    int32_t ignored = 0;
    ctx.ReadInt(ignored);
    ctx.ReadInt(ignored);
    Attachments().Remove(kFillDownloadTypeAttachment);
    Attachments().Remove(kValue207Attachment);
    return ctx;
}

// ---- FillSeqReqWithKey ----

FillSeqReqWithKey::~FillSeqReqWithKey() = default;
QZ_DEFINE_VERCLSID(FillSeqReqWithKey, FillSeqReqWithKey_cc, "FillSeqReqWithKey")

StreamContext& FillSeqReqWithKey::Stream(StreamContext& ctx, int mode) {
    detail::FillSeqReqWithKeyBlockCopyableBase& b = Fields();
    CoreClass::Stream(ctx, mode);
    if (mode == kStreamWrite) {
        ctx.WriteInt("m_oldSourceSequenceNumber", b.m_oldSourceSequenceNumber);
        ctx.WriteCharArray("m_sourceName", b.m_sourceName);
        ctx.WriteCharArray("m_serverKey", b.m_serverKey);
    } else {
        ctx.ReadInt(b.m_oldSourceSequenceNumber);
        ctx.ReadCharArray(b.m_sourceName);
        ctx.ReadCharArray(b.m_serverKey);
    }
    return ctx;
}

// ---- FillSyncComplete ----

FillSyncComplete::~FillSyncComplete() = default;
QZ_DEFINE_VERCLSID(FillSyncComplete, FillSyncComplete_cc, "FillSyncComplete")

StreamContext& FillSyncComplete::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kStreamWrite) {
        ctx.WriteString("m_fillSourceName", m_fillSourceName);
    } else {
        ctx.ReadString(m_fillSourceName);
    }
    return ctx;
}

void FillSyncComplete::FasterWrite(qz_stream_ns::FasterStreamContext& ctx) {
    BlockRecord::FasterWrite(ctx);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, m_fillSourceName);
}

void FillSyncComplete::FasterRead(qz_stream_ns::FasterStreamContext& ctx) {
    BlockRecord::FasterRead(ctx);
    qz_stream_ns::ReadString16FromFastBuffer(ctx, m_fillSourceName);
}

}  // namespace qz_core_ns
