#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ConnectionCapabilities.h"
#include "core/QZ_UUID.h"
#include "stream/BlockCopyableExtension.h"
#include "stream/CoreClass.h"

// The records that open a connection between an application and a server, answer it, accept
// a login and report a server's status. Integers are in the writer's byte order, addresses in
// network byte order; every block is all zero in a fresh record.
namespace qz_core_ns {

inline constexpr int32_t kConnReqDHParamCapacity = 512;
inline constexpr int32_t kConnReqDHKeyCapacity = 128;

namespace detail {
struct ConnReqBlockCopyableBase {
    int32_t clientPID;
    int32_t serverPID;
    int32_t dhParamLen;  // valid bytes of dhParam, 0 to 512
    int32_t dhKeyLen;    // valid bytes of dhKey, 0 to 128
    uint32_t clientIP;
    uint32_t serverIP;
    uint8_t dhParam[kConnReqDHParamCapacity];
    uint8_t dhKey[kConnReqDHKeyCapacity];
    QZ_UUID applicationID;  // attachment 180 in the named form
};
static_assert(sizeof(ConnReqBlockCopyableBase) == 680);
static_assert(offsetof(ConnReqBlockCopyableBase, clientIP) == 16);
static_assert(offsetof(ConnReqBlockCopyableBase, dhParam) == 24);
static_assert(offsetof(ConnReqBlockCopyableBase, dhKey) == 536);
static_assert(offsetof(ConnReqBlockCopyableBase, applicationID) == 664);

struct ConnectReplyBlockCopyableBase {
    int32_t dhParamLen;
    int32_t dhKeyLen;
    uint8_t dhParam[512];
    uint8_t dhKey[128];
    char sInboxName[256];
};
static_assert(sizeof(ConnectReplyBlockCopyableBase) == 904);
static_assert(offsetof(ConnectReplyBlockCopyableBase, dhParam) == 8);
static_assert(offsetof(ConnectReplyBlockCopyableBase, dhKey) == 520);
static_assert(offsetof(ConnectReplyBlockCopyableBase, sInboxName) == 648);

struct LoginAcceptReplyBlockCopyableBase {
    QZ_UUID m_uuid;  // attachment 200 in the named form
    char m_serverKey[16];
};
static_assert(sizeof(LoginAcceptReplyBlockCopyableBase) == 32);
static_assert(offsetof(LoginAcceptReplyBlockCopyableBase, m_serverKey) == 16);

struct ServerStatusUpdateBlockCopyableBase {
    int32_t status;  // AEnum_ServerStatusCodes
    int32_t iUnnamed;
    int32_t exchange;  // AEnum_ExchIds
    int32_t priority;
    uint32_t cltAddr;
    uint32_t srvAddr;
    // A bool on the wire; kept as a byte, so that any byte a peer sends is a valid value.
    uint8_t accepted;
    uint8_t padding[3];
};
static_assert(sizeof(ServerStatusUpdateBlockCopyableBase) == 28);
static_assert(offsetof(ServerStatusUpdateBlockCopyableBase, cltAddr) == 16);
static_assert(offsetof(ServerStatusUpdateBlockCopyableBase, accepted) == 24);
}  // namespace detail

// Attachment keys of the named forms.
inline constexpr int16_t kConnectionApplicationIdKey = 180;
inline constexpr int16_t kConnectionCapabilitiesKey = 188;
inline constexpr int16_t kConnectReplyTextKey = 199;
inline constexpr int16_t kLoginAcceptUuidKey = 200;

// A connection request of an application (class code 19): process ids and addresses of both
// sides, the client's Diffie-Hellman group and public key, the application's identifier and
// the capabilities it offers. A length outside its array (dhParamLen 0 to 512, dhKeyLen 0 to
// 128) is refused in both forms: writing throws StreamOverflow, reading StreamUnderflow.
class ConnReq : public qz_stream_ns::CoreClass,
                public qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::ConnReqBlockCopyableBase> {
public:
    using Block = qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::ConnReqBlockCopyableBase>;

    ConnReq() = default;
    // The attachments, the block and the capabilities; the copy's tails are empty.
    ConnReq(const ConnReq& other) = default;
    ConnReq& operator=(const ConnReq& other);
    ~ConnReq() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    detail::ConnReqBlockCopyableBase& Fields() { return Block::BlockData(); }
    const detail::ConnReqBlockCopyableBase& Fields() const { return Block::BlockData(); }

    ConnectionCapabilities capabilities;
};

// The server's answer to a connection request (class code 65): the inbox to talk to, the
// server's Diffie-Hellman group and key, its capabilities and a reply text. The named form
// carries the whole group only while UseEnhancedDHParam is on, else its first 256 bytes.
class ConnectReply : public qz_stream_ns::CoreClass,
                     public qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::ConnectReplyBlockCopyableBase> {
public:
    using Block = qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::ConnectReplyBlockCopyableBase>;

    ConnectReply() = default;
    ConnectReply(const ConnectReply& other) = default;
    ConnectReply& operator=(const ConnectReply& other);
    ~ConnectReply() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    detail::ConnectReplyBlockCopyableBase& Fields() { return Block::BlockData(); }
    const detail::ConnectReplyBlockCopyableBase& Fields() const { return Block::BlockData(); }

    ConnectionCapabilities capabilities;
    std::string sReplyText;  // attachment 199 in the named form, when not empty
};

// The acceptance of a login (class code 193): a message, the server's key for the login and
// an identifier. A text dump shows the key as an empty field.
class LoginAcceptReply
    : public qz_stream_ns::CoreClass,
      public qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::LoginAcceptReplyBlockCopyableBase> {
public:
    using Block = qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::LoginAcceptReplyBlockCopyableBase>;

    LoginAcceptReply() : LoginAcceptReply(std::string(), nullptr, QZ_UUID{}) {}
    // At most 16 bytes of the key are kept; a null key leaves it zero.
    LoginAcceptReply(const std::string& message, const char* serverKey, const QZ_UUID& uuid);
    LoginAcceptReply(const LoginAcceptReply& other) = default;
    LoginAcceptReply& operator=(const LoginAcceptReply& other);
    ~LoginAcceptReply() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    detail::LoginAcceptReplyBlockCopyableBase& Fields() { return Block::BlockData(); }
    const detail::LoginAcceptReplyBlockCopyableBase& Fields() const { return Block::BlockData(); }

    std::string m_message;
};

// The status of a server for one exchange trader (class code 355).
class ServerStatusUpdate
    : public qz_stream_ns::CoreClass,
      public qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::ServerStatusUpdateBlockCopyableBase> {
public:
    using Block = qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::ServerStatusUpdateBlockCopyableBase>;

    ServerStatusUpdate() = default;
    ServerStatusUpdate(const ServerStatusUpdate& other) = default;
    ServerStatusUpdate& operator=(const ServerStatusUpdate& other);
    ~ServerStatusUpdate() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    detail::ServerStatusUpdateBlockCopyableBase& Fields() { return Block::BlockData(); }
    const detail::ServerStatusUpdateBlockCopyableBase& Fields() const { return Block::BlockData(); }

    std::string memberId;
    std::string groupId;
    std::string traderId;
};

}  // namespace qz_core_ns
