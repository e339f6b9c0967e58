#include "core/ConnectionRecords.h"

#include <netinet/in.h>

#include <cstring>
#include <string>
#include <utility>

#include "config/agile/Enumerations.h"
#include "core/BlockTail.h"
#include "core/DHParams.h"
#include "core/PayloadCopy.h"
#include "core/RecordFields.h"
#include "core/RecordSupport.h"
#include "core/StatusPKT.h"
#include "stream/ClassRegistration.h"

namespace qz_core_ns {

using qz_stream_ns::FasterStreamContext;
using qz_stream_ns::kStreamWrite;
using qz_stream_ns::StreamContext;

// The connection request is registered by three start-up routines, all with the same
// factory: the registry keeps the first.
extern const bool g_connectionRecordsRegistered;
const bool g_connectionRecordsRegistered = [] {
    using qz_stream_ns::DOVFactory;
    using qz_stream_ns::RegisterRecordClass;
    for (int i = 0; i < 3; ++i) RegisterRecordClass<DOVFactory<ConnReq>>(19, "ConnReq");
    RegisterRecordClass<DOVFactory<ConnectReply>>(65, "ConnectReply");
    RegisterRecordClass<DOVFactory<LoginAcceptReply>>(193, "LoginAcceptReply");
    RegisterRecordClass<DOVFactory<ServerStatusUpdate>>(355, "ServerStatusUpdate");
    RegisterRecordClass<DOVFactory<ConnectionCapabilities>>(509, "ConnectionCapabilities");
    InstallPayloadCopy(PayloadTable::Request, 19, &CopyRecordAs<ConnReq>);
    InstallPayloadCopy(PayloadTable::Request, 355, &CopyRecordAs<ServerStatusUpdate>);
    InstallPayloadCopy(PayloadTable::Reply, 65, &CopyRecordAs<ConnectReply>);
    InstallPayloadCopy(PayloadTable::Reply, 193, &CopyRecordAs<LoginAcceptReply>);
    InstallPayloadCopy(PayloadTable::Reply, 355, &CopyRecordAs<ServerStatusUpdate>);
    return true;
}();

namespace {

constexpr const char* kByteTypeName = "unsigned char";

// A length field of the connection request that bounds the bytes sent from its array.
bool LengthFits(int32_t length, int32_t capacity) { return length >= 0 && length <= capacity; }

std::string LengthOutOfRange(const char* name, int32_t length, int32_t capacity) {
    return std::string("ConnReq ") + name + " " + std::to_string(length) + " is not within 0 to " +
           std::to_string(capacity);
}

// Both lengths of a request, before anything of it is written.
void CheckLengthsForWrite(const detail::ConnReqBlockCopyableBase& b) {
    if (!LengthFits(b.dhParamLen, kConnReqDHParamCapacity))
        throw qz_stream_ns::StreamOverflow(LengthOutOfRange("dhParamLen", b.dhParamLen, kConnReqDHParamCapacity));
    if (!LengthFits(b.dhKeyLen, kConnReqDHKeyCapacity))
        throw qz_stream_ns::StreamOverflow(LengthOutOfRange("dhKeyLen", b.dhKeyLen, kConnReqDHKeyCapacity));
}

// A length just read, stored only when it fits.
void TakeLengthRead(const char* name, int32_t length, int32_t capacity, int32_t& field) {
    if (!LengthFits(length, capacity)) throw qz_stream_ns::StreamUnderflow(LengthOutOfRange(name, length, capacity));
    field = length;
}

int32_t ReadInt(StreamContext& ctx) {
    int32_t value = 0;
    ctx.ReadInt(value);
    return value;
}

// Decodes attachment 188 into the capabilities; one that cannot be decoded leaves them as
// they were.
void TakeCapabilities(qz_stream_ns::CoreClass& record, ConnectionCapabilities& capabilities) {
    ConnectionCapabilities decoded;
    if (record.GetRecordAttachment(kConnectionCapabilitiesKey, decoded, false)) capabilities = decoded;
}

in_addr Address(uint32_t address) { return in_addr{address}; }

uint32_t ReadAddress(StreamContext& ctx) {
    in_addr address{};
    ctx.ReadInAddr(address);
    return address.s_addr;
}

}  // namespace

// ---- ConnReq ----

ConnReq& ConnReq::operator=(const ConnReq& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<detail::ConnReqBlockCopyableBase>(*this, other);
    capabilities = other.capabilities;
    return *this;
}

ConnReq::~ConnReq() = default;

QZ_DEFINE_VERCLSID(ConnReq, 19, "ConnReq")

StreamContext& ConnReq::Stream(StreamContext& ctx, int mode) {
    auto& b = Fields();
    detail::AttachmentsForOneWrite scoped(*this, {kConnectionApplicationIdKey, kConnectionCapabilitiesKey});
    if (mode == kStreamWrite) {
        CheckLengthsForWrite(b);
        detail::SetTypedAttachment(*this, kConnectionApplicationIdKey,
                                   [&](StreamContext& value) { WriteUUIDField(value, "value", b.applicationID); });
        SetRecordAttachment(kConnectionCapabilitiesKey, capabilities);
        CoreClass::Stream(ctx, mode);
        ctx.WriteInt("clientPID", b.clientPID);
        ctx.WriteInAddr("clientIP", Address(b.clientIP));
        ctx.WriteInt("serverPID", b.serverPID);
        ctx.WriteInAddr("serverIP", Address(b.serverIP));
        ctx.WriteInt("deprecatedReserveValue", 0);
        ctx.WriteInt("dhParamLen", b.dhParamLen);
        WriteCountedBytes(ctx, "dhParam", b.dhParam, static_cast<uint32_t>(b.dhParamLen));
        ctx.WriteInt("dhKeyLen", b.dhKeyLen);
        WriteCountedBytes(ctx, "dhKey", b.dhKey, static_cast<uint32_t>(b.dhKeyLen));
        return ctx;
    }
    CoreClass::Stream(ctx, mode);
    QZ_UUID id{};
    if (detail::TakeTypedAttachment(*this, kConnectionApplicationIdKey, [&](StreamContext& value) { ReadUUIDField(value, id); }))
        b.applicationID = id;
    TakeCapabilities(*this, capabilities);
    ctx.ReadInt(b.clientPID);
    b.clientIP = ReadAddress(ctx);
    ctx.ReadInt(b.serverPID);
    b.serverIP = ReadAddress(ctx);
    ReadInt(ctx);  // "deprecatedReserveValue", dropped
    TakeLengthRead("dhParamLen", ReadInt(ctx), kConnReqDHParamCapacity, b.dhParamLen);
    ReadCountedBytes(ctx, b.dhParam, static_cast<uint32_t>(b.dhParamLen), kByteTypeName);
    TakeLengthRead("dhKeyLen", ReadInt(ctx), kConnReqDHKeyCapacity, b.dhKeyLen);
    ReadCountedBytes(ctx, b.dhKey, static_cast<uint32_t>(b.dhKeyLen), kByteTypeName);
    return ctx;
}

void ConnReq::FasterWrite(FasterStreamContext& ctx) {
    CheckLengthsForWrite(Fields());
    CoreClass::FasterWrite(ctx);
    Block::FasterWriteBlock(ctx);
    detail::WritePendingFastTag(ctx);
    capabilities.FasterWrite(ctx);
}

void ConnReq::FasterRead(FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    auto& b = Fields();
    const int32_t paramLen = b.dhParamLen, keyLen = b.dhKeyLen;
    Block::FasterReadBlock(ctx);
    // Lengths that do not fit are refused, and the record keeps the ones it had.
    const int32_t readParamLen = std::exchange(b.dhParamLen, paramLen), readKeyLen = std::exchange(b.dhKeyLen, keyLen);
    TakeLengthRead("dhParamLen", readParamLen, kConnReqDHParamCapacity, b.dhParamLen);
    TakeLengthRead("dhKeyLen", readKeyLen, kConnReqDHKeyCapacity, b.dhKeyLen);
    detail::ReadPendingFastTag(ctx);
    capabilities.FasterRead(ctx);
}

// ---- ConnectReply ----

ConnectReply& ConnectReply::operator=(const ConnectReply& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<detail::ConnectReplyBlockCopyableBase>(*this, other);
    capabilities = other.capabilities;
    sReplyText = other.sReplyText;
    return *this;
}

ConnectReply::~ConnectReply() = default;

QZ_DEFINE_VERCLSID(ConnectReply, 65, "ConnectReply")

StreamContext& ConnectReply::Stream(StreamContext& ctx, int mode) {
    auto& b = Fields();
    detail::AttachmentsForOneWrite scoped(*this, {kConnectionCapabilitiesKey, kConnectReplyTextKey});
    const bool enhanced = UseEnhancedDHParam();
    // Without the switch only the first 256 bytes of the group travel, as a character field.
    char tmpBuf[256];
    static_assert(sizeof tmpBuf <= sizeof b.dhParam);
    if (mode == kStreamWrite) {
        if (capabilities.HasAnyCapability()) SetRecordAttachment(kConnectionCapabilitiesKey, capabilities);
        if (!sReplyText.empty()) SetAttachment(kConnectReplyTextKey, sReplyText);
        CoreClass::Stream(ctx, mode);
        ctx.WriteCharArray("sInboxName", b.sInboxName);
        ctx.WriteInt("dhParamLen", b.dhParamLen);
        if (enhanced) {
            WriteCountedBytes(ctx, "dhParam", b.dhParam, sizeof b.dhParam);
        } else {
            std::memcpy(tmpBuf, b.dhParam, sizeof tmpBuf);
            ctx.WriteCharArray("tmpBuf", tmpBuf);
        }
        ctx.WriteInt("dhKeyLen", b.dhKeyLen);
        WriteCountedBytes(ctx, "dhKey", b.dhKey, sizeof b.dhKey);
        return ctx;
    }
    CoreClass::Stream(ctx, mode);
    TakeCapabilities(*this, capabilities);
    GetAttachment(kConnectReplyTextKey, sReplyText);
    ctx.ReadCharArray(b.sInboxName);
    ctx.ReadInt(b.dhParamLen);
    if (enhanced) {
        ReadCountedBytes(ctx, b.dhParam, sizeof b.dhParam, kByteTypeName);
    } else {
        ctx.ReadCharArray(tmpBuf);
        std::memcpy(b.dhParam, tmpBuf, sizeof tmpBuf);
    }
    ctx.ReadInt(b.dhKeyLen);
    ReadCountedBytes(ctx, b.dhKey, sizeof b.dhKey, kByteTypeName);
    return ctx;
}

void ConnectReply::FasterWrite(FasterStreamContext& ctx) {
    CoreClass::FasterWrite(ctx);
    Block::FasterWriteBlock(ctx);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, sReplyText);
    detail::WritePendingFastTag(ctx);
    capabilities.FasterWrite(ctx);
}

void ConnectReply::FasterRead(FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    Block::FasterReadBlock(ctx);
    qz_stream_ns::ReadString16FromFastBuffer(ctx, sReplyText);
    detail::ReadPendingFastTag(ctx);
    capabilities.FasterRead(ctx);
}

// ---- LoginAcceptReply ----

LoginAcceptReply::LoginAcceptReply(const std::string& message, const char* serverKey, const QZ_UUID& uuid)
    : m_message(message) {
    Fields().m_uuid = uuid;
    if (serverKey != nullptr)
        std::memcpy(Fields().m_serverKey, serverKey, ::strnlen(serverKey, sizeof Fields().m_serverKey));
}

LoginAcceptReply& LoginAcceptReply::operator=(const LoginAcceptReply& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<detail::LoginAcceptReplyBlockCopyableBase>(*this, other);
    m_message = other.m_message;
    return *this;
}

LoginAcceptReply::~LoginAcceptReply() = default;

QZ_DEFINE_VERCLSID(LoginAcceptReply, 193, "LoginAcceptReply")

StreamContext& LoginAcceptReply::Stream(StreamContext& ctx, int mode) {
    auto& b = Fields();
    detail::AttachmentsForOneWrite scoped(*this, {kLoginAcceptUuidKey});
    if (mode == kStreamWrite) {
        detail::SetTypedAttachment(*this, kLoginAcceptUuidKey,
                                   [&](StreamContext& value) { WriteUUIDField(value, "value", b.m_uuid); });
        CoreClass::Stream(ctx, mode);
        ctx.WriteString("m_message", m_message);
        WriteSecretCharField(ctx, "m_serverKey", b.m_serverKey);
        return ctx;
    }
    CoreClass::Stream(ctx, mode);
    QZ_UUID id{};
    if (detail::TakeTypedAttachment(*this, kLoginAcceptUuidKey, [&](StreamContext& value) { ReadUUIDField(value, id); }))
        b.m_uuid = id;
    ctx.ReadString(m_message);
    ctx.ReadCharArray(b.m_serverKey);
    return ctx;
}

void LoginAcceptReply::FasterWrite(FasterStreamContext& ctx) {
    CoreClass::FasterWrite(ctx);
    Block::FasterWriteBlock(ctx);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, m_message);
}

void LoginAcceptReply::FasterRead(FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    Block::FasterReadBlock(ctx);
    qz_stream_ns::ReadString16FromFastBuffer(ctx, m_message);
}

// ---- ServerStatusUpdate ----

ServerStatusUpdate& ServerStatusUpdate::operator=(const ServerStatusUpdate& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<detail::ServerStatusUpdateBlockCopyableBase>(*this, other);
    memberId = other.memberId;
    groupId = other.groupId;
    traderId = other.traderId;
    return *this;
}

ServerStatusUpdate::~ServerStatusUpdate() = default;

QZ_DEFINE_VERCLSID(ServerStatusUpdate, 355, "ServerStatusUpdate")

StreamContext& ServerStatusUpdate::Stream(StreamContext& ctx, int mode) {
    auto& b = Fields();
    CoreClass::Stream(ctx, mode);
    if (mode == kStreamWrite) {
        detail::WriteNamedEnumField(ctx, "status", "ServerStatusCodes", b.status, FormatServerStatus);
        ctx.WriteInt("", b.iUnnamed);
        detail::WriteNamedEnumField(ctx, "exchange", "ExchIds", b.exchange,
                                    [](int32_t v) { return AEnum_ExchIds::AsString(v); });
        ctx.WriteInt("priority", b.priority);
        ctx.WriteInAddr("cltAddr", Address(b.cltAddr));
        ctx.WriteInAddr("srvAddr", Address(b.srvAddr));
        ctx.WriteBool("accepted", b.accepted != 0);
        ctx.WriteString("memberId", memberId);
        ctx.WriteString("groupId", groupId);
        ctx.WriteString("traderId", traderId);
        return ctx;
    }
    detail::ReadEnumField(ctx, b.status);
    ctx.ReadInt(b.iUnnamed);
    detail::ReadEnumField(ctx, b.exchange);
    ctx.ReadInt(b.priority);
    b.cltAddr = ReadAddress(ctx);
    b.srvAddr = ReadAddress(ctx);
    bool accepted = false;
    ctx.ReadBool(accepted);
    b.accepted = accepted ? 1 : 0;
    ctx.ReadString(memberId);
    ctx.ReadString(groupId);
    ctx.ReadString(traderId);
    return ctx;
}

void ServerStatusUpdate::FasterWrite(FasterStreamContext& ctx) {
    CoreClass::FasterWrite(ctx);
    Block::FasterWriteBlock(ctx);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, memberId);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, groupId);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, traderId);
}

void ServerStatusUpdate::FasterRead(FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    Block::FasterReadBlock(ctx);
    qz_stream_ns::ReadString16FromFastBuffer(ctx, memberId);
    qz_stream_ns::ReadString16FromFastBuffer(ctx, groupId);
    qz_stream_ns::ReadString16FromFastBuffer(ctx, traderId);
}

}  // namespace qz_core_ns
