#include "core/LoginReq.h"

#include <cryptopp/misc.h>

#include "config/agile/Enumerations.h"
#include "core/DiagnosticsMsg.h"
#include "core/BlockTail.h"
#include "core/RecordFields.h"
#include "core/RecordSupport.h"
#include "core/PayloadCopy.h"
#include "stream/ClassRegistration.h"

namespace qz_core_ns {

extern const bool g_loginReqRegistered;
const bool g_loginReqRegistered = [] {
    qz_stream_ns::RegisterRecordClass<qz_stream_ns::DOVFactory<qz_connectivity_ns::LoginData>>(21, "LoginData");
    qz_stream_ns::RegisterRecordClass<qz_stream_ns::DOVFactory<SAR_LoginReq>>(117, "SAR_LoginReq");
    InstallPayloadCopy(PayloadTable::Request, 21, &CopyRecordAs<LoginReq>);
    InstallPayloadCopy(PayloadTable::Reply, 21, &CopyRecordAs<LoginReq>);
    InstallPayloadCopy(PayloadTable::Reply, 117, &CopyRecordAs<SAR_LoginReq>);
    return true;
}();

namespace {

// Secrets are never shown in a text dump: a masked field stands in their place.
void WriteSecretString(qz_stream_ns::StreamContext& ctx, const char* name, const std::string& value) {
    ctx.WriteString(name, detail::IsTextDump(ctx) ? std::string() : value);
}

void WipeString(std::string& text) {
    if (!text.empty()) CryptoPP::SecureWipeBuffer(text.data(), text.size());
}

}  // namespace

LoginReq::LoginReq() {
    Fields().loginType = QZ_LOGIN_MIN;
    Fields().flag216 = true;
    Fields().flag217 = true;
}

LoginReq::LoginReq(const LoginReq& other)
    : EncryptedData(other), Block(other), sUserId(other.sUserId), sUserPasswd(other.sUserPasswd), sMsg(other.sMsg) {}

LoginReq& LoginReq::operator=(const LoginReq& other) {
    if (this == &other) return *this;
    EncryptedData::operator=(other);
    AssignBlockWithTail<detail::LoginReqBlockCopyableBase>(*this, other);
    sUserId = other.sUserId;
    sUserPasswd = other.sUserPasswd;
    sMsg = other.sMsg;
    return *this;
}

LoginReq::~LoginReq() {
    WipeString(sUserPasswd);
    CryptoPP::SecureWipeBuffer(reinterpret_cast<uint8_t*>(Fields().passwd), sizeof Fields().passwd);
    CryptoPP::SecureWipeBuffer(reinterpret_cast<uint8_t*>(Fields().chgPasswd), sizeof Fields().chgPasswd);
}

QZ_DEFINE_VERCLSID(LoginReq, 21, "")

qz_stream_ns::StreamContext& LoginReq::Stream(qz_stream_ns::StreamContext& ctx, int mode) {
    auto& b = Fields();
    if (mode == qz_stream_ns::kStreamWrite) {
        detail::AttachmentsForOneWrite scoped(*this,
                                              {kLoginBrokerIdKey, kLoginCompanyIdKey, kLoginFlag216Key, kLoginFlag217Key});
        if (b.brokerId != 0) detail::SetUShortAttachment(*this, kLoginBrokerIdKey, b.brokerId);
        if (b.companyId != 0) detail::SetUShortAttachment(*this, kLoginCompanyIdKey, b.companyId);
        detail::SetBoolAttachment(*this, kLoginFlag216Key, b.flag216);
        detail::SetBoolAttachment(*this, kLoginFlag217Key, b.flag217);
        EncryptedData::Stream(ctx, mode);
        ctx.WriteString("sUserId", sUserId);
        WriteSecretString(ctx, "sUserPasswd", sUserPasswd);
        ctx.WriteCharArray("memberId", b.memberId);
        ctx.WriteCharArray("groupId", b.groupId);
        ctx.WriteCharArray("traderId", b.traderId);
        detail::WriteNamedEnumField(ctx, "acct", "Account", b.acct, [](int32_t v) { return AEnum_Account::AsString(v); });
        ctx.WriteCharArray("clearingFirm", b.clearingFirm);
        WriteSecretCharField(ctx, "passwd", b.passwd);
        WriteSecretCharField(ctx, "chgPasswd", b.chgPasswd);
        detail::WriteNamedEnumField(ctx, "loginType", "LoginTypes", b.loginType,
                                    [](int32_t v) { return AEnum_LoginTypes::AsString(v); });
        detail::WriteNamedEnumField(ctx, "service", "Services", b.service,
                                    [](int32_t v) { return AEnum_Services::AsString(v); });
        ctx.WriteInt("timeStamp", b.timeStamp);
        ctx.WriteInAddr("cltAddress", in_addr{b.cltAddress});
        ctx.WriteInt("cltPid", b.cltPid);
        ctx.WriteInAddr("srvAddress", in_addr{b.srvAddress});
        ctx.WriteInt("srvPid", b.srvPid);
        ctx.WriteCharArray("szHndOffMbr", b.szHndOffMbr);
        ctx.WriteCharArray("szHndOffGrp", b.szHndOffGrp);
        ctx.WriteCharArray("szHndOffTrd", b.szHndOffTrd);
        ctx.WriteCharArray("szCustId", b.szCustId);
        ctx.WriteString("sMsg", sMsg);
        return ctx;
    }
    EncryptedData::Stream(ctx, mode);
    ctx.ReadString(sUserId);
    ctx.ReadString(sUserPasswd);
    ctx.ReadCharArray(b.memberId);
    ctx.ReadCharArray(b.groupId);
    ctx.ReadCharArray(b.traderId);
    detail::ReadEnumField(ctx, b.acct);
    ctx.ReadCharArray(b.clearingFirm);
    ctx.ReadCharArray(b.passwd);
    ctx.ReadCharArray(b.chgPasswd);
    detail::ReadEnumField(ctx, b.loginType);
    detail::ReadEnumField(ctx, b.service);
    ctx.ReadInt(b.timeStamp);
    in_addr address{};
    ctx.ReadInAddr(address);
    b.cltAddress = address.s_addr;
    ctx.ReadInt(b.cltPid);
    ctx.ReadInAddr(address);
    b.srvAddress = address.s_addr;
    ctx.ReadInt(b.srvPid);
    ctx.ReadCharArray(b.szHndOffMbr);
    ctx.ReadCharArray(b.szHndOffGrp);
    ctx.ReadCharArray(b.szHndOffTrd);
    ctx.ReadCharArray(b.szCustId);
    ctx.ReadString(sMsg);
    detail::TakeUShortAttachment(*this, kLoginBrokerIdKey, b.brokerId);
    detail::TakeUShortAttachment(*this, kLoginCompanyIdKey, b.companyId);
    detail::TakeBoolAttachment(*this, kLoginFlag216Key, b.flag216);
    detail::TakeBoolAttachment(*this, kLoginFlag217Key, b.flag217);
    return ctx;
}

void LoginReq::FasterWrite(qz_stream_ns::FasterStreamContext& ctx) {
    EncryptedData::FasterWrite(ctx);
    Block::FasterWriteBlock(ctx);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, sUserId);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, sUserPasswd);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, sMsg);
}

void LoginReq::FasterRead(qz_stream_ns::FasterStreamContext& ctx) {
    EncryptedData::FasterRead(ctx);
    Block::FasterReadBlock(ctx);
    qz_stream_ns::ReadString16FromFastBuffer(ctx, sUserId);
    qz_stream_ns::ReadString16FromFastBuffer(ctx, sUserPasswd);
    qz_stream_ns::ReadString16FromFastBuffer(ctx, sMsg);
}

SAR_LoginReq::~SAR_LoginReq() = default;

QZ_DEFINE_VERCLSID(SAR_LoginReq, 117, "SAR_LoginReq")

}  // namespace qz_core_ns

namespace qz_connectivity_ns {

LoginData::~LoginData() = default;

QZ_DEFINE_VERCLSID(LoginData, 21, "")

}  // namespace qz_connectivity_ns
