#include "core/DHCipher.h"

#include <cryptopp/aes.h>
#include <cryptopp/des.h>
#include <cryptopp/dh.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/misc.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>

#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/ConfigLookup.h"
#include "stream/GlobalConstants.h"

namespace qz_core_ns {

using qz_coreutils_ns::QZCriticalSectionLock;

namespace {

void Wipe(std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) CryptoPP::SecureWipeBuffer(bytes.data(), bytes.size());
    bytes.clear();
}

void PutInt(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetInt(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

void LogWarning(uint32_t id, const char* text) {
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityWarning, id, "%s", text);
}

void LogError(uint32_t id, const char* format, const std::string& detail) {
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityWarning, id, format, detail.c_str());
}

// Writes a blob into out; false (with the needed size in outLength) when it does not fit.
bool WriteBlob(int32_t checksum, const uint8_t* key, uint32_t keyLength, const uint8_t* data, uint32_t dataLength,
               uint8_t* out, uint32_t* outLength) {
    const uint64_t needed = 12ull + keyLength + dataLength;
    if (needed > *outLength) {
        LogWarning(10004007, "DHEncrypt failed; too much data");
        *outLength = static_cast<uint32_t>(needed);
        return false;
    }
    PutInt(out, static_cast<uint32_t>(checksum));
    PutInt(out + 4, keyLength);
    if (keyLength != 0) std::memcpy(out + 8, key, keyLength);
    PutInt(out + 8 + keyLength, dataLength);
    if (dataLength != 0) std::memcpy(out + 12 + keyLength, data, dataLength);
    *outLength = static_cast<uint32_t>(needed);
    return true;
}

// The parts of a blob, checked against its length before anything is used.
struct BlobView {
    int32_t checksum = 0;
    const uint8_t* key = nullptr;
    uint32_t keyLength = 0;
    const uint8_t* data = nullptr;
    uint32_t dataLength = 0;
};

bool ParseBlob(const std::string& blob, BlobView& view) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(blob.data());
    const size_t size = blob.size();
    if (size < 12 || size > kDHBlobCapacity) return false;
    view.checksum = static_cast<int32_t>(GetInt(bytes));
    view.keyLength = GetInt(bytes + 4);
    if (view.keyLength > kDHPublicKeyCapacity || 12u + view.keyLength > size) return false;
    view.key = bytes + 8;
    view.dataLength = GetInt(bytes + 8 + view.keyLength);
    if (view.dataLength != size - 12 - view.keyLength) return false;
    view.data = bytes + 12 + view.keyLength;
    return true;
}

struct PeerEntry {
    char params[kDHParamTextCapacity];
    uint32_t paramLength;
    uint8_t key[kDHPublicKeyCapacity];
    uint32_t keyLength;
};

std::map<std::pair<int32_t, uint32_t>, PeerEntry>& PeerTable() {
    static std::map<std::pair<int32_t, uint32_t>, PeerEntry> table;
    return table;
}

std::unique_ptr<DHAgreement>& LoginDataSlot() {
    static std::unique_ptr<DHAgreement> slot;
    return slot;
}

std::unique_ptr<DHAgreement>& ParamSlot() {
    static std::unique_ptr<DHAgreement> slot;
    return slot;
}

// The agreement's part of an encipherment: group and fresh key pair (unless the group is
// kept), agreement with the peer's key, cipher. False with the agreement's error.
bool EncipherWith(DHAgreement& agreement, const char* params, uint32_t paramLength, const uint8_t* peerKey,
                  uint32_t peerKeyLength, const uint8_t*& data, uint32_t& length) {
    if (paramLength != 0) {
        if (agreement.SetDomainText(params, paramLength) != 0) return false;
        if (agreement.GenerateKeys() != 0) return false;
    }
    return agreement.Agree(peerKey, peerKeyLength) == 0 && agreement.Encrypt(data, length) == 0;
}

// With madeWith given, only a blob that carries that sender key is deciphered: one under any
// other key is refused before the agreement is touched.
int Decipher(DHAgreement* agreement, const std::string& blob, uint8_t* out, uint32_t* outLength, uint8_t* senderKey,
             uint32_t* senderKeyLength, const std::string* madeWith = nullptr) {
    if (out == nullptr || outLength == nullptr) return 0;
    std::memset(out, 0, *outLength);
    BlobView view;
    if (!ParseBlob(blob, view)) {
        LogError(10004015, "DHDecrypt failed; error=%s", "invalid blob");
        return 0;
    }
    if (madeWith != nullptr &&
        (view.keyLength != madeWith->size() || std::memcmp(view.key, madeWith->data(), view.keyLength) != 0)) {
        LogError(10004015, "DHDecrypt failed; error=%s", "not made with the expected sender key");
        return 0;
    }
    const int32_t expected = agreement == nullptr ? 0
                                                  : DHChecksum(agreement->DomainText().data(),
                                                               static_cast<uint32_t>(agreement->DomainText().size()),
                                                               agreement->PublicKey().data(),
                                                               static_cast<uint32_t>(agreement->PublicKey().size()));
    if (view.checksum != expected) {
        LogWarning(10004014, "DHDecrypt failed; checksum failed");
        return 0;
    }
    const uint8_t* data = view.data;
    uint32_t dataLength = view.dataLength;
    if (agreement != nullptr && view.keyLength != 0 && !agreement->DomainText().empty() &&
        !agreement->PublicKey().empty()) {
        if (agreement->Agree(view.key, view.keyLength) != 0 || agreement->Decrypt(data, dataLength) != 0) {
            LogError(10004015, "DHDecrypt failed; error=%s", agreement->LastError());
            return 0;
        }
    } else {
        LogWarning(10004016, "DHDecrypt failed; no decryption performed");
        // Data that arrived in the clear is not taken as login data unless that is allowed.
        if (!AllowClearLoginData()) {
            *outLength = 0;
            return 0;
        }
    }
    int result = 1;
    if (dataLength > *outLength) {
        LogWarning(10004017, "DHDecrypt failed; too much data");
        result = 0;
    } else if (dataLength != 0) {
        std::memcpy(out, data, dataLength);
    }
    *outLength = dataLength;
    if (senderKey != nullptr && senderKeyLength != nullptr && *senderKeyLength >= view.keyLength) {
        if (view.keyLength != 0) std::memcpy(senderKey, view.key, view.keyLength);
        *senderKeyLength = view.keyLength;
    }
    return result;
}

}  // namespace

bool AllowClearLoginData() {
    bool allowed = false;
    return qz_coreutils_ns::ConfigGetBool(kAllowClearLoginDataKey, &allowed) && allowed;
}

// ---- DHAgreement ----

struct DHAgreement::Group {
    CryptoPP::DH dh;
};

DHAgreement::DHAgreement() = default;

DHAgreement::~DHAgreement() {
    Wipe(m_privateKey);
    Wipe(m_publicKey);
    Wipe(m_peerPublicKey);
    Wipe(m_agreedValue);
    Wipe(m_output);
}

int DHAgreement::Fail(int code, const std::string& text) {
    m_lastError = text;
    return code;
}

int DHAgreement::LoadDomainFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(-1, "can't access pg_file");
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return SetDomainText(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

int DHAgreement::SetDomainText(const char* bytes, uint32_t length) {
    Wipe(m_domainText);
    if (bytes != nullptr && length != 0) m_domainText.assign(bytes, bytes + length);
    return ParseDomain();
}

int DHAgreement::ParseDomain() {
    m_group.reset();
    m_state = kNoGroup;
    Wipe(m_privateKey);
    Wipe(m_publicKey);
    Wipe(m_agreedValue);
    try {
        std::string der;
        CryptoPP::StringSource hex(m_domainText.data(), m_domainText.size(), true,
                                   new CryptoPP::HexDecoder(new CryptoPP::StringSink(der)));
        CryptoPP::StringSource source(der, true);
        auto group = std::make_unique<Group>();
        group->dh.AccessGroupParameters().BERDecode(source);
        m_group = std::move(group);
    } catch (const CryptoPP::Exception& e) {
        return Fail(-1, e.what());
    }
    m_state = kGroupLoaded;
    return 0;
}

int DHAgreement::GenerateKeys() {
    if (m_state == kNoGroup || !m_group) return Fail(-3, "invalid state");
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::DH& dh = m_group->dh;
    try {
        if (!dh.GetGroupParameters().Validate(rng, 2)) return Fail(-1, "ValidateDomainParameters failed");
        if (dh.AgreedValueLength() < 32) return Fail(-2, "not enough data");
        Wipe(m_privateKey);
        m_privateKey.assign(dh.PrivateKeyLength(), 0);
        m_publicKey.assign(dh.PublicKeyLength(), 0);
        m_peerPublicKey.assign(dh.PublicKeyLength(), 0);
        Wipe(m_agreedValue);
        m_agreedValue.assign(dh.AgreedValueLength(), 0);
        dh.GenerateKeyPair(rng, m_privateKey.data(), m_publicKey.data());
    } catch (const CryptoPP::Exception& e) {
        return Fail(-1, e.what());
    }
    m_state = kKeysGenerated;
    return 0;
}

int DHAgreement::Agree(const uint8_t* peerKey, uint32_t length) {
    if (m_state < kKeysGenerated) return Fail(-3, "invalid state");
    if (peerKey == nullptr || length != m_publicKey.size()) return Fail(-1, "invalid input");
    std::memcpy(m_peerPublicKey.data(), peerKey, length);
    try {
        if (!m_group->dh.Agree(m_agreedValue.data(), m_privateKey.data(), m_peerPublicKey.data(), true))
            return Fail(-2, "Agree failed");
    } catch (const CryptoPP::Exception&) {
        return Fail(-2, "Agree failed");
    }
    m_state = kAgreed;
    return 0;
}

int DHAgreement::Encrypt(const uint8_t*& data, uint32_t& length) { return Cipher(true, data, length); }

int DHAgreement::Decrypt(const uint8_t*& data, uint32_t& length) { return Cipher(false, data, length); }

int DHAgreement::Cipher(bool encrypt, const uint8_t*& data, uint32_t& length) {
    if (data == nullptr) return Fail(-1, "invalid input");
    if (m_state != kAgreed) return Fail(-2, "not ready");
    const uint8_t* key = m_agreedValue.data();
    const uint8_t* iv = key + CryptoPP::DES_EDE3::KEYLENGTH;
    std::string result;
    try {
        if (encrypt) {
            CryptoPP::CBC_Mode<CryptoPP::DES_EDE3>::Encryption cipher(key, CryptoPP::DES_EDE3::KEYLENGTH, iv);
            CryptoPP::StringSource(data, length, true,
                                   new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(result)));
        } else {
            CryptoPP::CBC_Mode<CryptoPP::DES_EDE3>::Decryption cipher(key, CryptoPP::DES_EDE3::KEYLENGTH, iv);
            CryptoPP::StringSource(data, length, true,
                                   new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(result)));
        }
    } catch (const CryptoPP::Exception& e) {
        if (!result.empty()) CryptoPP::SecureWipeBuffer(result.data(), result.size());
        return Fail(-1, e.what());
    }
    Wipe(m_output);
    m_output.assign(result.begin(), result.end());
    if (!result.empty()) CryptoPP::SecureWipeBuffer(result.data(), result.size());
    data = m_output.data();
    length = static_cast<uint32_t>(m_output.size());
    return 0;
}

int32_t DHChecksum(const uint8_t* params, uint32_t paramLength, const uint8_t* key, uint32_t keyLength) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < paramLength; ++i) sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(params[i])));
    for (uint32_t i = 0; i < keyLength; ++i) sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(key[i])));
    return static_cast<int32_t>(sum);
}

// ---- module state ----

qz_coreutils_ns::QZCriticalSection& DHModuleLock() {
    static qz_coreutils_ns::QZCriticalSection lock(4000);
    return lock;
}

DHAgreement& LoginDataAgreement() {
    auto& slot = LoginDataSlot();
    if (!slot) slot = std::make_unique<DHAgreement>();
    return *slot;
}

DHAgreement& ParamAgreement() {
    auto& slot = ParamSlot();
    if (!slot) slot = std::make_unique<DHAgreement>();
    return *slot;
}

bool HasLoginDataAgreement() { return LoginDataSlot() != nullptr; }
bool HasParamAgreement() { return ParamSlot() != nullptr; }

int StorePeerDHParams(int32_t exchange, uint32_t address, const char* params, uint32_t paramLength,
                      const uint8_t* key, uint32_t keyLength) {
    if (paramLength > kDHParamTextCapacity || keyLength > kDHPublicKeyCapacity) return 0;
    if ((params == nullptr && paramLength != 0) || (key == nullptr && keyLength != 0)) return 0;
    PeerEntry entry;
    std::memset(&entry, 0, sizeof entry);
    if (paramLength != 0) std::memcpy(entry.params, params, paramLength);
    entry.paramLength = paramLength;
    if (keyLength != 0) std::memcpy(entry.key, key, keyLength);
    entry.keyLength = keyLength;
    QZCriticalSectionLock lock(DHModuleLock());
    PeerTable()[{exchange, address}] = entry;
    return 1;
}

int FindPeerDHParams(int32_t exchange, uint32_t address, uint8_t* keyOut, uint32_t* keyLength, char* paramsOut,
                     uint32_t* paramLength) {
    QZCriticalSectionLock lock(DHModuleLock());
    const auto it = PeerTable().find({exchange, address});
    if (it == PeerTable().end()) return 0;
    const PeerEntry& entry = it->second;
    if (entry.keyLength != 0 && keyOut != nullptr) std::memcpy(keyOut, entry.key, entry.keyLength);
    if (keyLength != nullptr) *keyLength = entry.keyLength;
    if (entry.paramLength != 0 && paramsOut != nullptr) std::memcpy(paramsOut, entry.params, entry.paramLength);
    if (paramLength != nullptr) *paramLength = entry.paramLength;
    return 1;
}

void ClearPeerDHParams() {
    QZCriticalSectionLock lock(DHModuleLock());
    PeerTable().clear();
}

int DHEncrypt(int32_t exchange, uint32_t address, const uint8_t* plain, uint32_t length, uint8_t* out,
              uint32_t* outLength) {
    if (out == nullptr || outLength == nullptr || (plain == nullptr && length != 0)) return 0;
    QZCriticalSectionLock lock(DHModuleLock());
    std::memset(out, 0, *outLength);
    const auto it = PeerTable().find({exchange, address});
    if (it != PeerTable().end() && it->second.paramLength != 0 && it->second.keyLength != 0) {
        const PeerEntry& entry = it->second;
        DHAgreement& agreement = LoginDataAgreement();
        const uint8_t* data = plain;
        uint32_t dataLength = length;
        if (!EncipherWith(agreement, entry.params, entry.paramLength, entry.key, entry.keyLength, data, dataLength)) {
            LogError(10004005, "DHEncrypt failed; error=%s", agreement.LastError());
            return 0;
        }
        const int32_t checksum = DHChecksum(reinterpret_cast<const uint8_t*>(entry.params), entry.paramLength,
                                            entry.key, entry.keyLength);
        return WriteBlob(checksum, agreement.PublicKey().data(), static_cast<uint32_t>(agreement.PublicKey().size()),
                         data, dataLength, out, outLength)
                   ? 1
                   : 0;
    }
    LogWarning(10004006, "No encryption performed");
    // Login data is not sent in the clear unless that is allowed.
    if (!AllowClearLoginData()) return 0;
    return WriteBlob(0, nullptr, 0, plain, length, out, outLength) ? 1 : 0;
}

int DHEncryptParam(const char* params, uint32_t paramLength, const uint8_t* peerKey, uint32_t peerKeyLength,
                   const uint8_t* plain, uint32_t length, uint8_t* out, uint32_t* outLength) {
    if (out == nullptr || outLength == nullptr || (plain == nullptr && length != 0)) return 0;
    std::memset(out, 0, *outLength);
    if (paramLength > kDHParamTextCapacity || peerKeyLength > kDHPublicKeyCapacity ||
        (params == nullptr && paramLength != 0) || (peerKey == nullptr && peerKeyLength != 0)) {
        LogError(10004008, "DHEncryptParam failed; error=%s", "invalid input");
        return 0;
    }
    if (peerKeyLength != 0) {
        DHAgreement& agreement = ParamAgreement();
        const uint8_t* data = plain;
        uint32_t dataLength = length;
        if (!EncipherWith(agreement, params, paramLength, peerKey, peerKeyLength, data, dataLength)) {
            LogError(10004008, "DHEncryptParam failed; error=%s", agreement.LastError());
            return 0;
        }
        const int32_t checksum =
            paramLength != 0
                ? DHChecksum(reinterpret_cast<const uint8_t*>(params), paramLength, peerKey, peerKeyLength)
                : DHChecksum(agreement.DomainText().data(), static_cast<uint32_t>(agreement.DomainText().size()),
                             peerKey, peerKeyLength);
        return WriteBlob(checksum, agreement.PublicKey().data(), static_cast<uint32_t>(agreement.PublicKey().size()),
                         data, dataLength, out, outLength)
                   ? 1
                   : 0;
    }
    LogWarning(10004009, "DHEncryptParam: No encryption performed");
    if (!AllowClearLoginData()) return 0;
    return WriteBlob(0, nullptr, 0, plain, length, out, outLength) ? 1 : 0;
}

bool DHCanEncipherFor(const char* params, uint32_t paramLength, const uint8_t* peerKey, uint32_t peerKeyLength,
                      std::string& why) {
    if (params == nullptr || paramLength == 0) {
        why = "no group";
        return false;
    }
    if (peerKey == nullptr || peerKeyLength == 0) {
        why = "no public key";
        return false;
    }
    if (paramLength > kDHParamTextCapacity || peerKeyLength > kDHPublicKeyCapacity) {
        why = "longer than their fields";
        return false;
    }
    DHAgreement trial;
    static constexpr uint8_t kSample[] = {'t', 'r', 'i', 'a', 'l'};
    const uint8_t* data = kSample;
    uint32_t length = sizeof kSample;
    if (!EncipherWith(trial, params, paramLength, peerKey, peerKeyLength, data, length)) {
        why = trial.LastError();
        return false;
    }
    return true;
}

int DHDecrypt(const std::string& blob, uint8_t* out, uint32_t* outLength, uint8_t* senderKey,
              uint32_t* senderKeyLength) {
    return Decipher(LoginDataSlot().get(), blob, out, outLength, senderKey, senderKeyLength);
}

int DHDecryptParam(const std::string& blob, uint8_t* out, uint32_t* outLength) {
    return Decipher(ParamSlot().get(), blob, out, outLength, nullptr, nullptr);
}

int DHDecryptParamFrom(const std::string& blob, const std::string& senderKey, uint8_t* out, uint32_t* outLength) {
    return Decipher(ParamSlot().get(), blob, out, outLength, nullptr, nullptr, &senderKey);
}

bool DHBlobSenderKey(const std::string& blob, std::string& senderKey) {
    BlobView view;
    if (!ParseBlob(blob, view)) return false;
    senderKey.assign(reinterpret_cast<const char*>(view.key), view.keyLength);
    return true;
}

int DHDecryptLocked(const std::string& blob, uint8_t* out, uint32_t* outLength, uint8_t* senderKey,
                    uint32_t* senderKeyLength) {
    QZCriticalSectionLock lock(DHModuleLock());
    return DHDecrypt(blob, out, outLength, senderKey, senderKeyLength);
}

int DHDecryptParamLocked(const std::string& blob, uint8_t* out, uint32_t* outLength) {
    QZCriticalSectionLock lock(DHModuleLock());
    return DHDecryptParam(blob, out, outLength);
}

int DHDecryptParamFromLocked(const std::string& blob, const std::string& senderKey, uint8_t* out,
                             uint32_t* outLength) {
    QZCriticalSectionLock lock(DHModuleLock());
    return DHDecryptParamFrom(blob, senderKey, out, outLength);
}

// ---- HubDHContext ----

struct HubDHContext::Impl {
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::DH dh;
    CryptoPP::SecByteBlock privateKey;
    CryptoPP::SecByteBlock publicKey;
    CryptoPP::SecByteBlock aesKey{32};
    CryptoPP::SecByteBlock iv{16};
    bool hasKeys = false;
    bool agreed = false;
};

namespace {

CryptoPP::Integer DecodeDerInteger(const std::string& hex) {
    std::string der;
    CryptoPP::StringSource(hex, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(der)));
    CryptoPP::StringSource source(der, true);
    CryptoPP::Integer value;
    value.BERDecode(source);
    return value;
}

bool IsUpperHex(const std::string& text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

std::string ToUpperHex(const uint8_t* bytes, size_t n) {
    std::string text;
    CryptoPP::StringSource(bytes, n, true, new CryptoPP::HexEncoder(new CryptoPP::StringSink(text), true));
    return text;
}

}  // namespace

HubDHContext::HubDHContext() : m_lock(4000) {}

HubDHContext::~HubDHContext() = default;

bool HubDHContext::Create() {
    QZCriticalSectionLock lock(m_lock);
    try {
        auto impl = std::make_unique<Impl>();
        impl->dh.AccessGroupParameters().Initialize(DecodeDerInteger(qz_stream_ns::HubDHPrime()),
                                                    DecodeDerInteger(qz_stream_ns::HubDHGenerator()));
        m_impl = std::move(impl);
    } catch (const CryptoPP::Exception&) {
        m_impl.reset();
        return false;
    }
    return true;
}

void HubDHContext::Destroy() {
    QZCriticalSectionLock lock(m_lock);
    m_impl.reset();
}

std::string HubDHContext::MakePublicKey() {
    QZCriticalSectionLock lock(m_lock);
    if (!m_impl) return std::string();
    Impl& s = *m_impl;
    s.privateKey.CleanNew(s.dh.PrivateKeyLength());
    s.publicKey.CleanNew(s.dh.PublicKeyLength());
    s.dh.GenerateKeyPair(s.rng, s.privateKey, s.publicKey);
    s.hasKeys = true;
    return ToUpperHex(s.publicKey.data(), s.publicKey.size());
}

std::string HubDHContext::UseKeyPair(const std::string& privateKeyHex) {
    QZCriticalSectionLock lock(m_lock);
    if (!m_impl || !IsUpperHex(privateKeyHex) || privateKeyHex.size() % 2 != 0) return std::string();
    Impl& s = *m_impl;
    std::string bytes;
    CryptoPP::StringSource(privateKeyHex, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(bytes)));
    const CryptoPP::Integer x(reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
    CryptoPP::SecureWipeBuffer(bytes.data(), bytes.size());
    if (x < CryptoPP::Integer::One() || x >= s.dh.GetGroupParameters().GetSubgroupOrder()) return std::string();
    s.privateKey.CleanNew(s.dh.PrivateKeyLength());
    x.Encode(s.privateKey, s.privateKey.size());
    s.publicKey.CleanNew(s.dh.PublicKeyLength());
    s.dh.GeneratePublicKey(s.rng, s.privateKey, s.publicKey);
    s.hasKeys = true;
    return ToUpperHex(s.publicKey.data(), s.publicKey.size());
}

bool HubDHContext::SetPeerPublicKey(const std::string& hex) {
    QZCriticalSectionLock lock(m_lock);
    if (!m_impl || !m_impl->hasKeys) return false;
    Impl& s = *m_impl;
    if (!IsUpperHex(hex) || hex.size() != 2 * s.dh.PublicKeyLength()) return false;
    std::string peer;
    CryptoPP::StringSource(hex, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(peer)));
    CryptoPP::SecByteBlock agreed(s.dh.AgreedValueLength());
    try {
        if (!s.dh.Agree(agreed, s.privateKey, reinterpret_cast<const CryptoPP::byte*>(peer.data()), true)) return false;
    } catch (const CryptoPP::Exception&) {
        return false;
    }
    // The key is the digest of the shared secret, the initialisation vector the secret's own
    // first bytes: what the user-setup server derives from the same secret.
    CryptoPP::SHA256().CalculateDigest(s.aesKey, agreed, agreed.size());
    std::memcpy(s.iv, agreed, s.iv.size());
    s.agreed = true;
    return true;
}

std::string HubDHContext::Encrypt(const std::string& text) {
    QZCriticalSectionLock lock(m_lock);
    if (!m_impl || !m_impl->agreed || text.size() >= 256) return std::string();
    CryptoPP::SecByteBlock buffer(256);
    std::memset(buffer, 0, buffer.size());
    std::memcpy(buffer, text.data(), text.size());
    CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption cipher(m_impl->aesKey, m_impl->aesKey.size(), m_impl->iv);
    cipher.ProcessData(buffer, buffer, buffer.size());
    return ToUpperHex(buffer.data(), buffer.size());
}

}  // namespace qz_core_ns
