#include "orders/RoutingIdentity.h"

#include "core/BlockTail.h"
#include "core/RecordSupport.h"
#include "orders/OrderClassCodes.h"
#include "stream/CoreClass.h"
#include "stream/StreamContext.h"

namespace qz_core_ns {

using qz_stream_ns::FasterStreamContext;
using qz_stream_ns::kStreamWrite;
using qz_stream_ns::StreamContext;

RoutingDataAsADataMember::~RoutingDataAsADataMember() = default;
QZ_DEFINE_VERCLSID(RoutingDataAsADataMember, RoutingDataAsADataMember_cc, "RoutingDataAsADataMember")

RoutingDataAsADataMember& RoutingDataAsADataMember::operator=(const RoutingDataAsADataMember& other) {
    if (this == &other) return *this;
    AssignBlockWithTail<qz_stream_ns::EmptyBlock>(*this, other);
    RoutingData::operator=(other);
    return *this;
}

StreamContext& RoutingDataAsADataMember::Stream(StreamContext& ctx, int mode) {
    Streamable::Stream(ctx, mode);
    qz_stream_ns::StreamEmptyAttachmentList(ctx, mode);
    detail::RoutingDataBlockCopyableBase& b = Routing();
    if (mode == kStreamWrite) {
        WriteOwnFields(ctx);
        WriteExchangeFields(ctx);
        WriteUUIDField(ctx, "m_applicationID", b.m_applicationID);
        ctx.WriteUShort("m_brokerIdentifier", b.m_brokerIdentifier);
        ctx.WriteUShort("m_companyIdentifier", b.m_companyIdentifier);
        ctx.WriteUInt("m_caretakerIdentifier", b.m_caretakerIdentifier);
        ctx.WriteUInt("m_previousCaretakerIdentifier", b.m_previousCaretakerIdentifier);
        ctx.WriteUInt("m_originalCaretakerIdentifier", b.m_originalCaretakerIdentifier);
        ctx.WriteString("m_deprecatedRoutingKey", m_deprecatedRoutingKey);
        return ctx;
    }
    ReadOwnFields(ctx);
    ReadExchangeFields(ctx);
    ReadUUIDField(ctx, b.m_applicationID);
    ctx.ReadUShort(b.m_brokerIdentifier);
    ctx.ReadUShort(b.m_companyIdentifier);
    ctx.ReadUInt(b.m_caretakerIdentifier);
    ctx.ReadUInt(b.m_previousCaretakerIdentifier);
    ctx.ReadUInt(b.m_originalCaretakerIdentifier);
    ctx.ReadString(m_deprecatedRoutingKey);
    m_deprecatedRoutingKey.clear();
    return ctx;
}

void RoutingDataAsADataMember::FasterWrite(FasterStreamContext& ctx) {
    Streamable::FasterWrite(ctx);
    qz_stream_ns::WriteNoAttachmentsToFastBuffer(ctx);
    qz_stream_ns::EmptyBlockCopyableExtension::FasterWriteBlock(ctx);
    RoutingData::FasterWrite(ctx);
}

void RoutingDataAsADataMember::FasterRead(FasterStreamContext& ctx) {
    Streamable::FasterRead(ctx);
    qz_stream_ns::SkipAttachmentsFromFastBuffer(ctx);
    qz_stream_ns::EmptyBlockCopyableExtension::FasterReadBlock(ctx);
    RoutingData::FasterRead(ctx);
}

}  // namespace qz_core_ns

namespace qz_orders_and_fills_ns {

using qz_core_ns::AssignBlockWithTail;
using qz_stream_ns::EmptyBlock;
using qz_stream_ns::FasterStreamContext;
using qz_stream_ns::kStreamWrite;
using qz_stream_ns::StreamContext;

// ---- DownloadRoutingIdentity ----

DownloadRoutingIdentity::~DownloadRoutingIdentity() = default;
QZ_DEFINE_VERCLSID(DownloadRoutingIdentity, qz_core_ns::DownloadRoutingIdentity_cc, "DownloadRoutingIdentity")

DownloadRoutingIdentity& DownloadRoutingIdentity::operator=(const DownloadRoutingIdentity& other) {
    if (this == &other) return *this;
    AssignBlockWithTail<EmptyBlock>(*this, other);
    m_routingIdentity = other.m_routingIdentity;
    return *this;
}

StreamContext& DownloadRoutingIdentity::Stream(StreamContext& ctx, int mode) {
    Streamable::Stream(ctx, mode);
    qz_stream_ns::StreamEmptyAttachmentList(ctx, mode);
    if (mode == kStreamWrite) {
        ctx.WriteUInt("m_routingIdentity", m_routingIdentity);
    } else {
        ctx.ReadUInt(m_routingIdentity);
    }
    return ctx;
}

void DownloadRoutingIdentity::FasterWrite(FasterStreamContext& ctx) {
    Streamable::FasterWrite(ctx);
    qz_stream_ns::WriteNoAttachmentsToFastBuffer(ctx);
    FasterWriteBlock(ctx);
    ctx.WriteValue(m_routingIdentity);
}

void DownloadRoutingIdentity::FasterRead(FasterStreamContext& ctx) {
    Streamable::FasterRead(ctx);
    qz_stream_ns::SkipAttachmentsFromFastBuffer(ctx);
    FasterReadBlock(ctx);
    ctx.ReadValue(m_routingIdentity);
}

// ---- IdentityRoutingTable ----

IdentityRoutingTable::~IdentityRoutingTable() = default;
QZ_DEFINE_VERCLSID(IdentityRoutingTable, qz_core_ns::IdentityRoutingTable_cc, "IdentityRoutingTable")

IdentityRoutingTable& IdentityRoutingTable::operator=(const IdentityRoutingTable& other) {
    if (this == &other) return *this;
    AssignBlockWithTail<EmptyBlock>(*this, other);
    m_identityContainer = other.m_identityContainer;
    return *this;
}

StreamContext& IdentityRoutingTable::Stream(StreamContext& ctx, int mode) {
    Streamable::Stream(ctx, mode);
    qz_stream_ns::StreamEmptyAttachmentList(ctx, mode);
    if (mode == kStreamWrite) {
        ctx.WriteUIntHashMap("m_identityContainer", m_identityContainer);
    } else {
        ctx.ReadUIntHashMap(m_identityContainer);
    }
    return ctx;
}

void IdentityRoutingTable::FasterWrite(FasterStreamContext& ctx) {
    Streamable::FasterWrite(ctx);
    qz_stream_ns::WriteNoAttachmentsToFastBuffer(ctx);
    FasterWriteBlock(ctx);
    ctx.WriteValue(static_cast<uint16_t>(m_identityContainer.size()));
    // The count travels in 16 bits: no more entries than it announces.
    uint16_t left = static_cast<uint16_t>(m_identityContainer.size());
    for (const auto& [key, value] : m_identityContainer) {
        if (left-- == 0) break;
        ctx.WriteValue(key);
        ctx.WriteValue(value);
    }
}

void IdentityRoutingTable::FasterRead(FasterStreamContext& ctx) {
    Streamable::FasterRead(ctx);
    qz_stream_ns::SkipAttachmentsFromFastBuffer(ctx);
    FasterReadBlock(ctx);
    m_identityContainer.clear();
    const uint16_t count = qz_core_ns::detail::ReadFastCount(ctx, 8);
    for (uint16_t i = 0; i < count; ++i) {
        uint32_t key = 0, value = 0;
        ctx.ReadValue(key);
        ctx.ReadValue(value);
        m_identityContainer[key] = value;
    }
}

}  // namespace qz_orders_and_fills_ns
