#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/EncryptedData.h"
#include "stream/BlockCopyableExtension.h"
#include "stream/SAR_Array.h"

namespace qz_core_ns {

namespace detail {
// Integers in the writer's byte order, addresses in network byte order; character fields
// are NUL-padded and need not end in NUL when full.
struct LoginReqBlockCopyableBase {
    int32_t acct;       // AEnum_Account
    int32_t loginType;  // AEnum_LoginTypes
    int32_t service;    // AEnum_Services
    int32_t timeStamp;
    uint8_t reserved1[8];
    uint32_t cltAddress;
    int32_t cltPid;
    uint32_t srvAddress;
    int32_t srvPid;
    uint16_t brokerId;   // attachment 205 in the named form
    uint16_t companyId;  // attachment 206
    bool flag216;        // attachment 216
    bool flag217;        // attachment 217
    char passwd[32];
    char chgPasswd[32];
    char clearingFirm[12];
    char memberId[12];
    char groupId[4];
    char traderId[12];
    char szHndOffMbr[12];
    char szHndOffGrp[4];
    char szHndOffTrd[12];
    char szCustId[16];
    uint8_t reserved2[6];
};
static_assert(sizeof(LoginReqBlockCopyableBase) == 200);
static_assert(offsetof(LoginReqBlockCopyableBase, cltAddress) == 24);
static_assert(offsetof(LoginReqBlockCopyableBase, brokerId) == 40);
static_assert(offsetof(LoginReqBlockCopyableBase, flag217) == 45);
static_assert(offsetof(LoginReqBlockCopyableBase, passwd) == 46);
static_assert(offsetof(LoginReqBlockCopyableBase, memberId) == 122);
static_assert(offsetof(LoginReqBlockCopyableBase, traderId) == 138);
static_assert(offsetof(LoginReqBlockCopyableBase, szCustId) == 178);
}  // namespace detail

// Attachment keys of the named form.
inline constexpr int16_t kLoginBrokerIdKey = 205;
inline constexpr int16_t kLoginCompanyIdKey = 206;
inline constexpr int16_t kLoginFlag216Key = 216;
inline constexpr int16_t kLoginFlag217Key = 217;
inline constexpr int32_t QZ_LOGIN_MIN = 999;

// The login request of a user or an exchange trader (class code 21). Its secret fields
// travel enciphered in the inherited list; a text dump shows them masked.
class LoginReq : public EncryptedData,
                 public qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::LoginReqBlockCopyableBase> {
public:
    using Block = qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::LoginReqBlockCopyableBase>;

    LoginReq();
    // Attachments, blobs, block and strings; the copy's tails are empty.
    LoginReq(const LoginReq& other);
    LoginReq& operator=(const LoginReq& other);
    ~LoginReq() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    // The login block (the name BlockData alone would be ambiguous with the base's).
    detail::LoginReqBlockCopyableBase& Fields() { return Block::BlockData(); }
    const detail::LoginReqBlockCopyableBase& Fields() const { return Block::BlockData(); }
    const std::vector<char>& BlockTail() const { return Block::Tail(); }

    std::string sUserId;
    std::string sUserPasswd;
    std::string sMsg;
};

// An array of login requests (class code 117); 5 when new. Like every record array it
// carries no attachment list of its own.
class SAR_LoginReq : public SAR_Array<LoginReq> {
public:
    explicit SAR_LoginReq(uint32_t count = 5) : SAR_Array<LoginReq>(count) {}
    ~SAR_LoginReq() override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
};

}  // namespace qz_core_ns

namespace qz_connectivity_ns {

// What the class registry makes of a received login request (class code 21).
class LoginData : public qz_core_ns::LoginReq {
public:
    LoginData() = default;
    LoginData(const LoginData&) = default;
    LoginData& operator=(const LoginData&) = default;
    ~LoginData() override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
};

}  // namespace qz_connectivity_ns
