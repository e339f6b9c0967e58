#include "core/Header.h"

#include "core/BlockTail.h"
#include "core/CoreEnums.h"
#include "core/CoreRegistration.h"
#include "stream/FasterStreamContext.h"
#include "stream/StreamContext.h"

namespace qz_core_ns {

namespace {
// The extension value from its attachment bytes (tag, 8 bytes); short bytes change nothing.
void ParseExtensionValue(const std::string& bytes, uint64_t& target) {
    qz_stream_ns::FastStreamBuffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    qz_stream_ns::StreamContext ctx(buffer, false);
    try {
        uint64_t value = 0;
        ctx.ReadUInt64(value);
        target = value;
    } catch (const qz_stream_ns::StreamUnderflow&) {
    }
}
}  // namespace

Header::~Header() = default;

Header& Header::operator=(const Header& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<detail::HeaderBlockCopyableBase>(*this, other);
    AssignBlockWithTail(m_trailing, other.m_trailing);
    return *this;
}

QZ_CORE_VERCLSID(Header, 7, "Header")

qz_stream_ns::StreamContext& Header::Stream(qz_stream_ns::StreamContext& ctx, int mode) {
    detail::HeaderBlockCopyableBase& b = BlockData();
    if (mode == qz_stream_ns::kStreamWrite) {
        qz_stream_ns::ScopedAttachments extension(*this);
        extension.AddUInt64(kHeaderExtensionKey, extensionValue());
        CoreClass::Stream(ctx, mode);
        ctx.WriteIntCompressed("trnCode", b.trnCode);
        ctx.WriteInt64Compressed("trnNumber", trnNumber());
        ctx.WriteEnum("exchange", static_cast<wire::AEnum_ExchIds>(b.exchange));
        ctx.WriteInt64Compressed("connectionId", b.connectionId);
        ctx.WriteInt64Compressed("requestId", b.requestId);
        ctx.WriteInt64Compressed("nElements", b.nElements);
        return ctx;
    }
    CoreClass::Stream(ctx, mode);
    ctx.ReadIntCompressed(b.trnCode);
    ctx.ReadInt64CompressedIntoInt(trnNumber());
    ctx.ReadEnum(b.exchange);
    ctx.ReadInt64CompressedIntoInt(b.connectionId);
    ctx.ReadInt64CompressedIntoInt(b.requestId);
    ctx.ReadInt64CompressedIntoInt(b.nElements);
    std::string bytes;
    if (GetAttachment(kHeaderExtensionKey, bytes)) {
        Attachments().Remove(kHeaderExtensionKey);
        if (!bytes.empty()) ParseExtensionValue(bytes, extensionValue());
    }
    return ctx;
}

void Header::FasterWrite(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterWrite(ctx);
    FasterWriteBlock(ctx);
    qz_stream_ns::WriteNoAttachmentsToFastBuffer(ctx);
    m_trailing.FasterWriteBlock(ctx);
}

void Header::FasterRead(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    FasterReadBlock(ctx);
    qz_stream_ns::SkipAttachmentsFromFastBuffer(ctx);
    m_trailing.FasterReadBlock(ctx);
}

}  // namespace qz_core_ns
