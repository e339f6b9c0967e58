#include "core/SeriesCreateReq.h"

#include <cstring>

#include "core/BlockTail.h"
#include "core/PayloadCopy.h"
#include "core/RecordSupport.h"
#include "stream/ClassRegistration.h"
#include "stream/StreamContext.h"

namespace qz_core_ns {

using qz_stream_ns::FasterStreamContext;
using qz_stream_ns::StreamContext;

extern const bool g_seriesCreateReqRegistered;
const bool g_seriesCreateReqRegistered = [] {
    qz_stream_ns::RegisterRecordClass<qz_stream_ns::DOVFactory<SeriesCreateReq>>(41, "SeriesCreateReq");
    InstallPayloadCopy(PayloadTable::Request, 41, &CopyRecordAs<SeriesCreateReq>);
    return true;
}();

namespace {

// A short code goes as its raw bytes when it holds any text.
template <size_t N>
void PutCode(qz_stream_ns::CoreClass& record, int16_t key, const char (&code)[N]) {
    if (code[0] != '\0') record.SetAgileAttachment(key, N, code);
}

// A present attachment is removed; its bytes, at most the code's width, are copied over the
// start of the code. An absent or empty one leaves the code as it was.
template <size_t N>
void TakeCode(qz_stream_ns::CoreClass& record, int16_t key, char (&code)[N]) {
    std::string bytes;
    if (!record.GetAttachment(key, bytes)) return;
    record.Attachments().Remove(key);
    std::memcpy(code, bytes.data(), bytes.size() < N ? bytes.size() : N);
}

// Drops the routing attachments when a write ends, also when it fails.
struct RoutingAttachmentsForOneWrite {
    SeriesCreateReq& record;
    ~RoutingAttachmentsForOneWrite() { record.DropAllRoutingAttachments(record); }
};

}  // namespace

SeriesCreateReq& SeriesCreateReq::operator=(const SeriesCreateReq& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<detail::SeriesCreateReqBlockCopyableBase>(*this, other);
    RoutingData::operator=(other);
    legs = other.legs;
    text147 = other.text147;
    return *this;
}

SeriesCreateReq::~SeriesCreateReq() = default;

QZ_DEFINE_VERCLSID(SeriesCreateReq, 41, "SeriesCreateReq")

void SeriesCreateReq::TakeText147() {
    if (Attachments().Count() == 0 || !GetAttachment(kSeriesCreateText147Key, text147)) return;
    Attachments().Remove(kSeriesCreateText147Key);
}

StreamContext& SeriesCreateReq::Stream(StreamContext& ctx, int mode) {
    auto& b = Fields();
    if (mode == qz_stream_ns::kStreamWrite) {
        RoutingAttachmentsForOneWrite routing{*this};
        PutRoutingAttachments(*this);
        {
            detail::AttachmentsForOneWrite scoped(*this, {kSeriesCreateCode214Key, kSeriesCreateCode215Key,
                                                          kSeriesCreateText147Key});
            PutCode(*this, kSeriesCreateCode214Key, b.code214);
            PutCode(*this, kSeriesCreateCode215Key, b.code215);
            // Refused by the list when too long: the write goes on without it.
            SetAttachment(kSeriesCreateText147Key, text147);
            CoreClass::Stream(ctx, mode);
        }
        WriteOwnFields(ctx);
        ctx.WriteCoreClass("legs", legs);
        return ctx;
    }
    CoreClass::Stream(ctx, mode);
    ReadOwnFields(ctx);
    ctx.ReadRecord(legs);
    TakeRoutingAttachments(*this);
    DropDeprecatedKeyAttachment(*this);
    DefaultExchangeTrader();
    TakeCode(*this, kSeriesCreateCode214Key, b.code214);
    TakeCode(*this, kSeriesCreateCode215Key, b.code215);
    TakeText147();
    return ctx;
}

void SeriesCreateReq::FasterWrite(FasterStreamContext& ctx) {
    {
        detail::AttachmentsForOneWrite scoped(*this, {kSeriesCreateText147Key});
        SetAttachment(kSeriesCreateText147Key, text147);
        CoreClass::FasterWrite(ctx);
    }
    Block::FasterWriteBlock(ctx);
    RoutingData::FasterWrite(ctx);
    detail::WritePendingFastTag(ctx);
    legs.FasterWrite(ctx);
}

void SeriesCreateReq::FasterRead(FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    Block::FasterReadBlock(ctx);
    RoutingData::FasterRead(ctx);
    detail::ReadPendingFastTag(ctx);
    legs.FasterRead(ctx);
    TakeText147();
}

}  // namespace qz_core_ns
