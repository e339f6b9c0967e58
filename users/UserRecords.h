#pragma once
// The records of the universal login: the user with the outcome of a login (CCoreUser), one
// exchange login of the user (CLogin), one account (CAccount) and one product permission
// (CProduct). The login servers send and answer CCoreUser records; the server passes them on to
// its clients.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/EncryptedData.h"
#include "core/ProdID.h"
#include "stream/BlockCopyableExtension.h"
#include "stream/CoreClass.h"

namespace qz_core_ns {

// Value sets of the login servers and clients; this program stores and forwards them.
enum class AEnum_FillPermissions : int32_t {};
enum class AEnum_OrderPermissions : int32_t {};
enum class AEnum_ProdQOS : int32_t {};
enum class AEnum_PricePermissions : int32_t {};
enum class LoginSupportedFeatures : int32_t {};

// Attachment keys of the records' named form.
inline constexpr int16_t kLoginClearingFirmKey = 120;
inline constexpr int16_t kLoginAccountKey = 121;
inline constexpr int16_t kUserRequestTimeKey = 174;
inline constexpr int16_t kUserAddressKey = 175;
inline constexpr int16_t kUserFeaturesKey = 185;
inline constexpr int16_t kUserVersionsKey = 194;
// Attachments of the login exchange (texts).
inline constexpr int16_t kNewPasswordKey = 157;
inline constexpr int16_t kPasswordChangedKey = 158;
inline constexpr int16_t kPasswordChangeFailedKey = 159;
inline constexpr int16_t kLoginAcceptedTextKey = 160;
inline constexpr int16_t kPasswordExpiredKey = 161;
inline constexpr int16_t kLoginNoticeKey = 162;
inline constexpr int16_t kNotRecognizedKey = 165;
inline constexpr int16_t kInactiveTooLongKey = 166;
inline constexpr int16_t kTooManyFailuresKey = 167;
inline constexpr int16_t kLoginAcceptedTextKey2 = 195;

namespace detail {
struct CCoreUserBlockCopyableBase {
    uint32_t reserved;
    uint32_t requestTime;  // seconds since 1970
    uint32_t address;      // IPv4, as SysGetIPAddress gives it
    int32_t features;      // LoginSupportedFeatures
    bool m_bLoginOK;
    uint8_t padding[3];
};
static_assert(sizeof(CCoreUserBlockCopyableBase) == 20);
static_assert(offsetof(CCoreUserBlockCopyableBase, requestTime) == 4);
static_assert(offsetof(CCoreUserBlockCopyableBase, features) == 12);
static_assert(offsetof(CCoreUserBlockCopyableBase, m_bLoginOK) == 16);

struct CLoginBlockCopyableBase {
    int32_t m_iId;               // the exchange id of the login
    int32_t m_iPreferredServer;  // the address of the server to log in to
    int32_t account;             // AEnum_Account
    bool m_bOwner;
    bool m_bPrimary;
    uint8_t padding[2];
};
static_assert(sizeof(CLoginBlockCopyableBase) == 16);
static_assert(offsetof(CLoginBlockCopyableBase, account) == 8);
static_assert(offsetof(CLoginBlockCopyableBase, m_bPrimary) == 13);

struct CAccountBlockCopyableBase {
    int32_t m_iId;
    int32_t m_eFillPermissions;
    int32_t m_eOrderPermissions;
};
static_assert(sizeof(CAccountBlockCopyableBase) == 12);

struct CProductBlockCopyableBase {
    int32_t m_eProdQOS;
    int32_t m_ePricePermissions;
};
static_assert(sizeof(CProductBlockCopyableBase) == 8);
}  // namespace detail

// One exchange login of a user (class code 291). Its password travels enciphered in the
// inherited list; a text dump shows it empty.
class CLogin : public EncryptedData,
               public qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::CLoginBlockCopyableBase> {
public:
    using Block = qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::CLoginBlockCopyableBase>;

    CLogin() = default;
    // Attachments, blobs, block and strings; the copy's tail is empty.
    CLogin(const CLogin& other) = default;
    // The same with the block's tail.
    CLogin& operator=(const CLogin& other);
    ~CLogin() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    detail::CLoginBlockCopyableBase& Fields() { return Block::BlockData(); }
    const detail::CLoginBlockCopyableBase& Fields() const { return Block::BlockData(); }
    const std::vector<char>& BlockTail() const { return Block::Tail(); }

    std::string m_sMember;
    std::string m_sGroup;
    std::string m_sTrader;
    std::string m_sPassword;
    std::string m_sClearingFirm;  // attachment 120 in the named form
};

// One account of a user (class code 293).
class CAccount : public qz_stream_ns::CoreClass,
                 public qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::CAccountBlockCopyableBase> {
public:
    using Block = qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::CAccountBlockCopyableBase>;

    // Both permissions -1.
    CAccount();
    CAccount(const CAccount& other) = default;
    CAccount& operator=(const CAccount& other);
    ~CAccount() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    detail::CAccountBlockCopyableBase& Fields() { return Block::BlockData(); }
    const detail::CAccountBlockCopyableBase& Fields() const { return Block::BlockData(); }

    std::string m_sName;
};

// One product permission of a user (class code 295).
class CProduct : public qz_stream_ns::CoreClass,
                 public qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::CProductBlockCopyableBase> {
public:
    using Block = qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::CProductBlockCopyableBase>;

    // The price permission -1, the quality of service 0.
    CProduct();
    CProduct(const CProduct& other) = default;
    CProduct& operator=(const CProduct& other);
    ~CProduct() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    detail::CProductBlockCopyableBase& Fields() { return Block::BlockData(); }
    const detail::CProductBlockCopyableBase& Fields() const { return Block::BlockData(); }

    ProdID m_cProdID;
};

// A user of the universal login and the outcome of a login (class code 297). The request time,
// the address, the features and the versions text travel as attachments 174, 175, 185 and 194
// in the named form, which it carries only for the duration of one write or read. The fast form
// carries no enciphered items.
class CCoreUser : public EncryptedData,
                  public qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::CCoreUserBlockCopyableBase> {
public:
    using Block = qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::CCoreUserBlockCopyableBase>;

    // m_bLoginOK set, the local IPv4 address.
    CCoreUser();
    // A login request: the rest as a new record.
    CCoreUser(const std::string& name, const std::string& password, uint32_t requestTime, int32_t features,
              const std::string& versions);
    // Attachments, blobs, block (without its tail), strings and maps.
    CCoreUser(const CCoreUser& other);
    // The same with the block's tail.
    CCoreUser& operator=(const CCoreUser& other);
    ~CCoreUser() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    // Enciphers the password, the new password of attachment 157 (which stays, empty) and every
    // exchange login's password for the peer whose group and public key are given (with both
    // lengths 0: for the parameters stored for exchange 79); the clear texts are wiped. False at
    // the first encipherment that fails.
    bool Encrypt(const char* params, uint32_t paramLength, const uint8_t* publicKey, uint32_t publicKeyLength);
    // Deciphers the items of a response in that order: the password, the new password (when
    // attachment 157 is there) and each exchange login's password. False at the first failure.
    bool Decrypt();
    // The same, each item only when it was made with the sender key given (a login server's
    // published key): an item under another key is not deciphered.
    bool DecryptFrom(const std::string& senderKey);
    // Whether every enciphered item, its own and each exchange login's, is whole and carries the
    // sender key given.
    bool EveryItemMadeWith(const std::string& senderKey) const;
    // Empties and wipes every password the record holds in the clear: its own, each exchange
    // login's and attachment 157.
    void StripPasswords();

    detail::CCoreUserBlockCopyableBase& Fields() { return Block::BlockData(); }
    const detail::CCoreUserBlockCopyableBase& Fields() const { return Block::BlockData(); }
    const std::vector<char>& BlockTail() const { return Block::Tail(); }

    std::string m_sName;
    std::string m_sPassword;
    std::string m_sVersions;  // attachment 194 in the named form
    std::map<int32_t, CLogin> m_mapLogins;
    std::map<int32_t, std::map<std::string, CAccount>> m_mapAccounts;
    std::map<std::string, CProduct> m_mapProducts;

private:
    bool DecryptWith(const std::string* senderKey);
};

}  // namespace qz_core_ns
