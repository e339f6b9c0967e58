#include "users/UserRecords.h"

#include <cryptopp/misc.h>

#include "core/BlockTail.h"
#include "core/DiagnosticsMsg.h"
#include "core/RecordSupport.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "stream/ClassRegistration.h"
#include "users/RecordMaps.h"

// Named by the library's link options (an unmangled name, so that the option finds it), so
// that the registrations below are part of every program that links the library.
extern "C" {
extern const bool qz_users_records_registration;
const bool qz_users_records_registration = [] {
    using namespace qz_core_ns;
    qz_stream_ns::RegisterRecordClass<qz_stream_ns::DOVFactory<CLogin>>(291, "CLogin");
    qz_stream_ns::RegisterRecordClass<qz_stream_ns::DOVFactory<CAccount>>(293, "CAccount");
    qz_stream_ns::RegisterRecordClass<qz_stream_ns::DOVFactory<CProduct>>(295, "CProduct");
    qz_stream_ns::RegisterRecordClass<qz_stream_ns::DOVFactory<CCoreUser>>(297, "CCoreUser");
    return true;
}();
}

namespace qz_core_ns {

namespace {

using qz_stream_ns::StreamContext;

void Wipe(std::string& text) {
    if (!text.empty()) CryptoPP::SecureWipeBuffer(text.data(), text.size());
    text.clear();
}

// A password field: a text dump shows it empty.
void WriteSecret(StreamContext& ctx, const char* name, const std::string& value) {
    ctx.WriteString(name, detail::IsTextDump(ctx) ? std::string() : value);
}

void SetUIntAttachment(qz_stream_ns::CoreClass& record, int16_t key, uint32_t value) {
    detail::SetTypedAttachment(record, key, [&](StreamContext& ctx) { ctx.WriteUInt("value", value); });
}

void TakeUIntAttachment(qz_stream_ns::CoreClass& record, int16_t key, uint32_t& value) {
    uint32_t v = 0;
    if (detail::TakeTypedAttachment(record, key, [&](StreamContext& ctx) { ctx.ReadUInt(v); })) value = v;
}

template <class E>
void SetEnumAttachment(qz_stream_ns::CoreClass& record, int16_t key, int32_t value) {
    detail::SetTypedAttachment(record, key, [&](StreamContext& ctx) { ctx.WriteEnum("value", E(value)); });
}

template <class E>
void TakeEnumAttachment(qz_stream_ns::CoreClass& record, int16_t key, int32_t& value) {
    E v{};
    if (detail::TakeTypedAttachment(record, key, [&](StreamContext& ctx) { ctx.ReadEnum(v); }))
        value = static_cast<int32_t>(v);
}

// On a text dump the value of attachment 157 (a new password) is shown empty.
class MaskedNewPassword {
public:
    MaskedNewPassword(qz_stream_ns::CoreClass& record, const StreamContext& ctx) : m_record(record) {
        if (!detail::IsTextDump(ctx) || !m_record.GetAttachment(kNewPasswordKey, m_value)) return;
        m_masked = true;
        m_record.SetAttachment(kNewPasswordKey, std::string());
    }
    ~MaskedNewPassword() {
        if (!m_masked) return;
        m_record.SetAttachment(kNewPasswordKey, m_value);
        Wipe(m_value);
    }
    MaskedNewPassword(const MaskedNewPassword&) = delete;
    MaskedNewPassword& operator=(const MaskedNewPassword&) = delete;

private:
    qz_stream_ns::CoreClass& m_record;
    std::string m_value;
    bool m_masked = false;
};

uint32_t LocalAddress() {
    uint32_t address = 0;
    if (!qz_coreutils_ns::SysGetIPAddress(&address, std::string())) address = 0;
    return address;
}

}  // namespace

// ---- CLogin ----

CLogin& CLogin::operator=(const CLogin& other) {
    if (this == &other) return *this;
    EncryptedData::operator=(other);
    AssignBlockWithTail<detail::CLoginBlockCopyableBase>(*this, other);
    m_sMember = other.m_sMember;
    m_sGroup = other.m_sGroup;
    m_sTrader = other.m_sTrader;
    m_sPassword = other.m_sPassword;
    m_sClearingFirm = other.m_sClearingFirm;
    return *this;
}

CLogin::~CLogin() { Wipe(m_sPassword); }

QZ_DEFINE_VERCLSID(CLogin, 291, "CLogin")

qz_stream_ns::StreamContext& CLogin::Stream(StreamContext& ctx, int mode) {
    auto& b = Fields();
    detail::AttachmentsForOneWrite scoped(*this, {kLoginClearingFirmKey, kLoginAccountKey});
    if (mode == qz_stream_ns::kStreamWrite) {
        SetAttachment(kLoginClearingFirmKey, m_sClearingFirm);
        SetEnumAttachment<AEnum_Account>(*this, kLoginAccountKey, b.account);
        EncryptedData::Stream(ctx, mode);
        ctx.WriteInt("m_iId", b.m_iId);
        ctx.WriteBool("m_bOwner", b.m_bOwner);
        ctx.WriteBool("m_bPrimary", b.m_bPrimary);
        ctx.WriteString("m_sMember", m_sMember);
        ctx.WriteString("m_sGroup", m_sGroup);
        ctx.WriteString("m_sTrader", m_sTrader);
        WriteSecret(ctx, "m_sPassword", m_sPassword);
        ctx.WriteInt("m_iPreferredServer", b.m_iPreferredServer);
        return ctx;
    }
    EncryptedData::Stream(ctx, mode);
    if (Attachments().HasList()) GetAttachment(kLoginClearingFirmKey, m_sClearingFirm);
    TakeEnumAttachment<AEnum_Account>(*this, kLoginAccountKey, b.account);
    ctx.ReadInt(b.m_iId);
    ctx.ReadBool(b.m_bOwner);
    ctx.ReadBool(b.m_bPrimary);
    ctx.ReadString(m_sMember);
    ctx.ReadString(m_sGroup);
    ctx.ReadString(m_sTrader);
    ctx.ReadString(m_sPassword);
    ctx.ReadInt(b.m_iPreferredServer);
    return ctx;
}

void CLogin::FasterWrite(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterWrite(ctx);
    Block::FasterWriteBlock(ctx);
    for (const std::string* text : {&m_sMember, &m_sGroup, &m_sTrader, &m_sPassword, &m_sClearingFirm})
        qz_stream_ns::WriteString16ToFastBuffer(ctx, *text);
}

void CLogin::FasterRead(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    Block::FasterReadBlock(ctx);
    for (std::string* text : {&m_sMember, &m_sGroup, &m_sTrader, &m_sPassword, &m_sClearingFirm})
        qz_stream_ns::ReadString16FromFastBuffer(ctx, *text);
}

// ---- CAccount ----

CAccount::CAccount() {
    Fields().m_eFillPermissions = -1;
    Fields().m_eOrderPermissions = -1;
}

CAccount& CAccount::operator=(const CAccount& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<detail::CAccountBlockCopyableBase>(*this, other);
    m_sName = other.m_sName;
    return *this;
}

CAccount::~CAccount() = default;

QZ_DEFINE_VERCLSID(CAccount, 293, "CAccount")

qz_stream_ns::StreamContext& CAccount::Stream(StreamContext& ctx, int mode) {
    auto& b = Fields();
    CoreClass::Stream(ctx, mode);
    if (mode == qz_stream_ns::kStreamWrite) {
        ctx.WriteInt("m_iId", b.m_iId);
        ctx.WriteString("m_sName", m_sName);
        ctx.WriteEnum("m_eFillPermissions", AEnum_FillPermissions(b.m_eFillPermissions));
        ctx.WriteEnum("m_eOrderPermissions", AEnum_OrderPermissions(b.m_eOrderPermissions));
        return ctx;
    }
    ctx.ReadInt(b.m_iId);
    ctx.ReadString(m_sName);
    detail::ReadEnumField(ctx, b.m_eFillPermissions);
    detail::ReadEnumField(ctx, b.m_eOrderPermissions);
    return ctx;
}

void CAccount::FasterWrite(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterWrite(ctx);
    Block::FasterWriteBlock(ctx);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, m_sName);
}

void CAccount::FasterRead(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    Block::FasterReadBlock(ctx);
    qz_stream_ns::ReadString16FromFastBuffer(ctx, m_sName);
}

// ---- CProduct ----

CProduct::CProduct() { Fields().m_ePricePermissions = -1; }

CProduct& CProduct::operator=(const CProduct& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<detail::CProductBlockCopyableBase>(*this, other);
    m_cProdID = other.m_cProdID;
    return *this;
}

CProduct::~CProduct() = default;

QZ_DEFINE_VERCLSID(CProduct, 295, "CProduct")

qz_stream_ns::StreamContext& CProduct::Stream(StreamContext& ctx, int mode) {
    auto& b = Fields();
    CoreClass::Stream(ctx, mode);
    if (mode == qz_stream_ns::kStreamWrite) {
        ctx.WriteCoreClass("m_cProdID", m_cProdID);
        ctx.WriteEnum("m_eProdQOS", AEnum_ProdQOS(b.m_eProdQOS));
        ctx.WriteEnum("m_ePricePermissions", AEnum_PricePermissions(b.m_ePricePermissions));
        return ctx;
    }
    ctx.ReadRecord(m_cProdID);
    detail::ReadEnumField(ctx, b.m_eProdQOS);
    detail::ReadEnumField(ctx, b.m_ePricePermissions);
    return ctx;
}

void CProduct::FasterWrite(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterWrite(ctx);
    Block::FasterWriteBlock(ctx);
    m_cProdID.FasterWrite(ctx);
}

void CProduct::FasterRead(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    Block::FasterReadBlock(ctx);
    m_cProdID.FasterRead(ctx);
}

// ---- CCoreUser ----

CCoreUser::CCoreUser() {
    Fields().m_bLoginOK = true;
    Fields().address = LocalAddress();
}

CCoreUser::CCoreUser(const std::string& name, const std::string& password, uint32_t requestTime, int32_t features,
                     const std::string& versions)
    : CCoreUser() {
    m_sName = name;
    m_sPassword = password;
    m_sVersions = versions;
    Fields().requestTime = requestTime;
    Fields().features = features;
}

CCoreUser::CCoreUser(const CCoreUser& other)
    : EncryptedData(other),
      Block(other),
      m_sName(other.m_sName),
      m_sPassword(other.m_sPassword),
      m_sVersions(other.m_sVersions),
      m_mapLogins(other.m_mapLogins),
      m_mapAccounts(other.m_mapAccounts),
      m_mapProducts(other.m_mapProducts) {}

CCoreUser& CCoreUser::operator=(const CCoreUser& other) {
    if (this == &other) return *this;
    EncryptedData::operator=(other);
    AssignBlockWithTail<detail::CCoreUserBlockCopyableBase>(*this, other);
    m_sName = other.m_sName;
    m_sPassword = other.m_sPassword;
    m_sVersions = other.m_sVersions;
    m_mapLogins = other.m_mapLogins;
    m_mapAccounts = other.m_mapAccounts;
    m_mapProducts = other.m_mapProducts;
    return *this;
}

CCoreUser::~CCoreUser() {
    Wipe(m_sPassword);
    std::string newPassword;
    if (GetAttachment(kNewPasswordKey, newPassword)) Wipe(newPassword);
}

QZ_DEFINE_VERCLSID(CCoreUser, 297, "CCoreUser")

qz_stream_ns::StreamContext& CCoreUser::Stream(StreamContext& ctx, int mode) {
    auto& b = Fields();
    detail::AttachmentsForOneWrite scoped(*this, {kUserRequestTimeKey, kUserAddressKey, kUserFeaturesKey, kUserVersionsKey});
    if (mode == qz_stream_ns::kStreamWrite) {
        SetUIntAttachment(*this, kUserRequestTimeKey, b.requestTime);
        SetUIntAttachment(*this, kUserAddressKey, b.address);
        SetEnumAttachment<LoginSupportedFeatures>(*this, kUserFeaturesKey, b.features);
        SetAttachment(kUserVersionsKey, m_sVersions);
        {
            MaskedNewPassword masked(*this, ctx);
            EncryptedData::Stream(ctx, mode);
        }
        ctx.WriteBool("m_bLoginOK", b.m_bLoginOK);
        ctx.WriteString("m_sName", m_sName);
        WriteSecret(ctx, "m_sPassword", m_sPassword);
        detail::WriteNamedMap(ctx, "m_mapLogins", m_mapLogins);
        detail::WriteNamedMap(ctx, "m_mapAccounts", m_mapAccounts);
        detail::WriteNamedMap(ctx, "m_mapProducts", m_mapProducts);
        return ctx;
    }
    EncryptedData::Stream(ctx, mode);
    TakeUIntAttachment(*this, kUserRequestTimeKey, b.requestTime);
    TakeUIntAttachment(*this, kUserAddressKey, b.address);
    TakeEnumAttachment<LoginSupportedFeatures>(*this, kUserFeaturesKey, b.features);
    if (Attachments().HasList()) GetAttachment(kUserVersionsKey, m_sVersions);
    ctx.ReadBool(b.m_bLoginOK);
    ctx.ReadString(m_sName);
    ctx.ReadString(m_sPassword);
    detail::ReadNamedMap(ctx, m_mapLogins);
    detail::ReadNamedMap(ctx, m_mapAccounts);
    detail::ReadNamedMap(ctx, m_mapProducts);
    return ctx;
}

void CCoreUser::FasterWrite(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterWrite(ctx);
    Block::FasterWriteBlock(ctx);
    for (const std::string* text : {&m_sName, &m_sPassword, &m_sVersions}) qz_stream_ns::WriteString16ToFastBuffer(ctx, *text);
    detail::WriteFastMap(ctx, m_mapLogins);
    detail::WriteFastMap(ctx, m_mapAccounts);
    detail::WriteFastMap(ctx, m_mapProducts);
}

void CCoreUser::FasterRead(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    Block::FasterReadBlock(ctx);
    for (std::string* text : {&m_sName, &m_sPassword, &m_sVersions}) qz_stream_ns::ReadString16FromFastBuffer(ctx, *text);
    detail::ReadFastMap(ctx, m_mapLogins);
    detail::ReadFastMap(ctx, m_mapAccounts);
    detail::ReadFastMap(ctx, m_mapProducts);
}

namespace {

// Enciphers the text into the record's list for the given peer, or for the parameters stored
// for exchange 79 when both lengths are 0; the text is wiped and emptied on success.
bool EncipherFor(EncryptedData& record, const char* params, uint32_t paramLength, const uint8_t* publicKey,
                 uint32_t publicKeyLength, std::string& text) {
    constexpr int32_t kGlobalExchange = 79;
    if (paramLength != 0 || publicKeyLength != 0)
        return record.EncryptStringWithParams(params, paramLength, publicKey, publicKeyLength, text);
    return record.EncryptString(kGlobalExchange, 0, text);
}

}  // namespace

bool CCoreUser::Encrypt(const char* params, uint32_t paramLength, const uint8_t* publicKey,
                        uint32_t publicKeyLength) {
    std::string password = m_sPassword;
    std::string newPassword;
    const bool change = GetAttachment(kNewPasswordKey, newPassword);
    struct WipeOnExit {
        std::string& a;
        std::string& b;
        ~WipeOnExit() {
            Wipe(a);
            Wipe(b);
        }
    } wipe{password, newPassword};
    if (change) Attachments().Remove(kNewPasswordKey);
    if (!EncipherFor(*this, params, paramLength, publicKey, publicKeyLength, password)) return false;
    Wipe(m_sPassword);
    if (change) {
        if (!EncipherFor(*this, params, paramLength, publicKey, publicKeyLength, newPassword)) return false;
        SetAttachment(kNewPasswordKey, std::string());
    }
    for (auto& [key, login] : m_mapLogins) {
        std::string text = login.m_sPassword;
        const bool ok = EncipherFor(login, params, paramLength, publicKey, publicKeyLength, text);
        Wipe(text);
        if (!ok) return false;
        Wipe(login.m_sPassword);
    }
    return true;
}

bool CCoreUser::Decrypt() { return DecryptWith(nullptr); }

bool CCoreUser::DecryptFrom(const std::string& senderKey) { return DecryptWith(&senderKey); }

bool CCoreUser::EveryItemMadeWith(const std::string& senderKey) const {
    if (!MadeWith(senderKey)) return false;
    for (const auto& [key, login] : m_mapLogins)
        if (!login.MadeWith(senderKey)) return false;
    return true;
}

bool CCoreUser::DecryptWith(const std::string* senderKey) {
    auto next = [senderKey](EncryptedData& record, std::string& text) {
        return senderKey != nullptr ? record.DecryptFirstParamFrom(text, *senderKey) : record.DecryptFirstParam(text);
    };
    std::string text;
    if (!next(*this, text)) return false;
    Wipe(m_sPassword);
    m_sPassword.swap(text);
    std::string unused;
    if (GetAttachment(kNewPasswordKey, unused)) {
        Wipe(unused);
        Attachments().Remove(kNewPasswordKey);
        if (!next(*this, text)) return false;
        SetAttachment(kNewPasswordKey, text);
        Wipe(text);
    }
    for (auto& [key, login] : m_mapLogins) {
        if (!next(login, text)) return false;
        Wipe(login.m_sPassword);
        login.m_sPassword.swap(text);
    }
    return true;
}

void CCoreUser::StripPasswords() {
    Wipe(m_sPassword);
    for (auto& [key, login] : m_mapLogins) Wipe(login.m_sPassword);
    std::string newPassword;
    if (GetAttachment(kNewPasswordKey, newPassword)) {
        Wipe(newPassword);
        SetAttachment(kNewPasswordKey, std::string());
    }
}

}  // namespace qz_core_ns
