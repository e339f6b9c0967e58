#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "coreutils/osabstraction/QZCriticalSection.h"

namespace qz_core_ns {

// Capacities of the published parameters of a peer: the group as hex text of its DER
// encoding, and the public key bytes. Longer values are refused.
inline constexpr uint32_t kDHParamTextCapacity = 512;
inline constexpr uint32_t kDHPublicKeyCapacity = 128;
// Largest enciphered blob (the size of the buffers the records encipher into).
inline constexpr uint32_t kDHBlobCapacity = 512;

// The switch that lets login data travel in the clear when no Diffie-Hellman parameters are
// known for the peer (off unless the configuration sets it).
inline constexpr const char* kAllowClearLoginDataKey = "AConfig.Core.Palv.Palvoren.AllowClearLoginData";
bool AllowClearLoginData();

// One Diffie-Hellman key agreement with one peer over a group given as hex text of its DER
// encoding, and the triple-DES cipher keyed from the agreed value. Every operation returns 0
// on success or a negative code with LastError set.
class DHAgreement {
public:
    enum State : int { kNoGroup = 1, kGroupLoaded = 2, kKeysGenerated = 3, kAgreed = 4 };

    DHAgreement();
    ~DHAgreement();
    DHAgreement(const DHAgreement&) = delete;
    DHAgreement& operator=(const DHAgreement&) = delete;

    // -1 "can't access pg_file" when the file cannot be read; else as SetDomainText.
    int LoadDomainFile(const std::string& path);
    // Replaces the group text and decodes it (-1 with the library's text when it is not a
    // Diffie-Hellman group).
    int SetDomainText(const char* bytes, uint32_t length);
    // A new key pair from the automatically seeded generator: -3 "invalid state" without a
    // group, -1 "ValidateDomainParameters failed", -2 "not enough data" for a group whose
    // agreed value is shorter than 32 bytes.
    int GenerateKeys();
    // -3 "invalid state" without a key pair, -1 "invalid input" for a missing key or one of
    // another length, -2 "Agree failed" when the peer's key is not valid for the group.
    int Agree(const uint8_t* peerKey, uint32_t length);
    // DES-EDE3-CBC with PKCS #7 padding; key bytes 0-23 of the agreed value, IV bytes 24-31.
    // The result replaces data and length (it stays valid until the next cipher call).
    // -1 "invalid input", -2 "not ready" before an agreement, -1 with the library's text on
    // a cipher failure (a bad padding, for example).
    int Encrypt(const uint8_t*& data, uint32_t& length);
    int Decrypt(const uint8_t*& data, uint32_t& length);

    int GetState() const { return m_state; }
    const std::string& LastError() const { return m_lastError; }
    const std::vector<uint8_t>& DomainText() const { return m_domainText; }
    const std::vector<uint8_t>& PublicKey() const { return m_publicKey; }

private:
    struct Group;
    int ParseDomain();
    int Cipher(bool encrypt, const uint8_t*& data, uint32_t& length);
    int Fail(int code, const std::string& text);

    int m_state = kNoGroup;
    std::vector<uint8_t> m_domainText;
    std::unique_ptr<Group> m_group;
    std::vector<uint8_t> m_privateKey;
    std::vector<uint8_t> m_publicKey;
    std::vector<uint8_t> m_peerPublicKey;
    std::vector<uint8_t> m_agreedValue;
    std::vector<uint8_t> m_output;
    std::string m_lastError;
};

// The 32-bit wrapping sum of the bytes, each taken as signed, of the receiver's group text
// followed by its public key.
int32_t DHChecksum(const uint8_t* params, uint32_t paramLength, const uint8_t* key, uint32_t keyLength);

// The process-wide Diffie-Hellman module lock (re-entrant).
qz_coreutils_ns::QZCriticalSection& DHModuleLock();

// Peer table: the published parameters of a peer, by (exchange id, IPv4 address). Lengths
// above the capacities are refused (0).
int StorePeerDHParams(int32_t exchange, uint32_t address, const char* params, uint32_t paramLength,
                      const uint8_t* key, uint32_t keyLength);
// 1 and the copies when the peer is known, else 0. The outputs hold the capacities above.
int FindPeerDHParams(int32_t exchange, uint32_t address, uint8_t* keyOut, uint32_t* keyLength, char* paramsOut,
                     uint32_t* paramLength);
// Forgets every peer (for a clean start).
void ClearPeerDHParams();

// Enciphered blob: checksum, key length K, the sender's public key, data length D, data
// (all integers 32-bit little-endian). The out length is the buffer's size in and the size
// needed or written out; each returns 1 on success and 0 on failure.
//
// Without parameters for the peer the data would travel in the clear: that is refused (0)
// unless AllowClearLoginData is set.
int DHEncrypt(int32_t exchange, uint32_t address, const uint8_t* plain, uint32_t length, uint8_t* out,
              uint32_t* outLength);
int DHEncryptParam(const char* params, uint32_t paramLength, const uint8_t* peerKey, uint32_t peerKeyLength,
                   const uint8_t* plain, uint32_t length, uint8_t* out, uint32_t* outLength);
// Whether DHEncryptParam can encipher for a peer that published this group and public key:
// the same steps (group decoded and validated, a key pair made, the key agreed, a trial
// encipherment) on an agreement of its own, so that the program's agreements stay as they are.
// A group and a key must both be given. False with the reason.
bool DHCanEncipherFor(const char* params, uint32_t paramLength, const uint8_t* peerKey, uint32_t peerKeyLength,
                      std::string& why);
// A blob that is not enciphered is refused unless AllowClearLoginData is set.
int DHDecrypt(const std::string& blob, uint8_t* out, uint32_t* outLength, uint8_t* senderKey,
              uint32_t* senderKeyLength);
int DHDecryptParam(const std::string& blob, uint8_t* out, uint32_t* outLength);
int DHDecryptLocked(const std::string& blob, uint8_t* out, uint32_t* outLength, uint8_t* senderKey,
                    uint32_t* senderKeyLength);
int DHDecryptParamLocked(const std::string& blob, uint8_t* out, uint32_t* outLength);
// DHDecryptParam of a blob that was made with the sender key given (the public key a peer
// published, which only that peer's private key matches); a blob under any other key is
// refused (0) before any agreement.
int DHDecryptParamFrom(const std::string& blob, const std::string& senderKey, uint8_t* out, uint32_t* outLength);
int DHDecryptParamFromLocked(const std::string& blob, const std::string& senderKey, uint8_t* out,
                             uint32_t* outLength);
// The sender's public key that a blob carries (empty for one not enciphered); false for a blob
// that is not whole.
bool DHBlobSenderKey(const std::string& blob, std::string& senderKey);

// The program's own agreements: the login-data one (DHEncrypt, DHDecrypt) and the parameter
// one (DHEncryptParam, DHDecryptParam), created on first use; callers hold the module lock.
DHAgreement& LoginDataAgreement();
DHAgreement& ParamAgreement();
bool HasLoginDataAgreement();
bool HasParamAgreement();

// The Diffie-Hellman context of the user-setup hub client: the group shared with the hub,
// AES-256-CFB keyed with the SHA-256 digest of the agreed value; the initialisation vector is
// the agreed value's own first 16 bytes.
class HubDHContext {
public:
    HubDHContext();
    ~HubDHContext();
    HubDHContext(const HubDHContext&) = delete;
    HubDHContext& operator=(const HubDHContext&) = delete;

    // Builds the group (from the settings, defaulting to the built-in group); false when
    // the group cannot be decoded.
    bool Create();
    void Destroy();
    // A new key pair; its public key as upper-case hex (empty without a group).
    std::string MakePublicKey();
    // The key pair of a given private exponent (upper-case hex, from 1 to below the group's
    // order) in place of a random one: a peer with fixed keys. Its public key as upper-case
    // hex; empty without a group or for another value.
    std::string UseKeyPair(const std::string& privateKeyHex);
    // Upper-case hex digits only; false (key and IV unchanged) for any other text, a key of
    // the wrong length or a failed agreement.
    bool SetPeerPublicKey(const std::string& hex);
    // The text (below 256 characters) in a zeroed 256-byte buffer, enciphered whole, as 512
    // upper-case hex characters; empty for a longer text or before SetPeerPublicKey.
    std::string Encrypt(const std::string& text);

private:
    struct Impl;
    qz_coreutils_ns::QZCriticalSection m_lock;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace qz_core_ns
