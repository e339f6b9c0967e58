#pragma once
// A login server's side of the key agreement, apart from the agreements of this process (which
// belong to the user manager under test): its group and key pair, the parameters it publishes,
// the deciphering of what was enciphered for it and the enciphering of its answers for the
// sender. Blobs: checksum, key length K, the sender's public key, data length D, the data (all
// integers 32-bit little-endian).
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/DHCipher.h"
#include "core/DHParamFileGroups.h"
#include "core/DHParams.h"

namespace users_test {

class LoginServerKeys {
public:
    LoginServerKeys(std::string domain, const char* address, size_t group = 7)
        : m_domain(std::move(domain)), m_address(inet_addr(address)), m_group(qz_core_ns::DHParamFileGroup(group)) {
        m_agreement.SetDomainText(m_group.data(), static_cast<uint32_t>(m_group.size()));
        m_agreement.GenerateKeys();
    }

    uint32_t Address() const { return m_address; }
    const std::string& Domain() const { return m_domain; }

    // The parameters the server publishes (exchange 79).
    qz_core_ns::DHParam Params() const {
        qz_core_ns::DHParam p;
        auto& b = p.BlockData();
        b.iExchange = 79;
        b.iIPAddr = m_address;
        b.iPGParamsLen = static_cast<int32_t>(m_group.size());
        std::memcpy(b.szPGParams, m_group.data(), m_group.size());
        const auto& key = m_agreement.PublicKey();
        b.iPubKeyLen = static_cast<int32_t>(key.size());
        std::memcpy(b.szPubKey, key.data(), key.size());
        p.domainName = m_domain;
        return p;
    }

    // The public key it publishes, as a blob made by it carries it.
    std::string PublicKey() const {
        const auto& key = m_agreement.PublicKey();
        return std::string(reinterpret_cast<const char*>(key.data()), key.size());
    }

    // Whether the blob was enciphered for this server.
    bool IsFor(const std::string& blob) const {
        const auto& key = m_agreement.PublicKey();
        return blob.size() >= 12 &&
               Int(blob, 0) == static_cast<uint32_t>(qz_core_ns::DHChecksum(
                                   reinterpret_cast<const uint8_t*>(m_group.data()), static_cast<uint32_t>(m_group.size()),
                                   key.data(), static_cast<uint32_t>(key.size())));
    }

    // The text of a blob enciphered for this server; the sender's key is kept for the answer.
    bool Decipher(const std::string& blob, std::string& text) {
        if (!IsFor(blob)) return false;
        const uint32_t keyLength = Int(blob, 4);
        if (12u + keyLength > blob.size()) return false;
        m_senderKey = blob.substr(8, keyLength);
        const uint32_t dataLength = Int(blob, 8 + keyLength);
        if (12u + keyLength + dataLength != blob.size()) return false;
        if (m_agreement.Agree(reinterpret_cast<const uint8_t*>(m_senderKey.data()), keyLength) != 0) return false;
        const uint8_t* data = reinterpret_cast<const uint8_t*>(blob.data()) + 12 + keyLength;
        uint32_t length = dataLength;
        if (m_agreement.Decrypt(data, length) != 0) return false;
        text.assign(reinterpret_cast<const char*>(data), length);
        return true;
    }

    // What a peer that cannot read the blob does: takes the sender's key from it and enciphers
    // the text for that sender under this key pair (of the same group as the sender's).
    std::string EncipherForSenderOf(const std::string& blob, const std::string& text) {
        const uint32_t keyLength = Int(blob, 4);
        if (blob.size() < 12 || 12u + keyLength > blob.size()) return std::string();
        m_senderKey = blob.substr(8, keyLength);
        return EncipherForSender(text);
    }

    // The blob with one byte more of data: it still carries its sender's key, but it no longer
    // deciphers (its cipher text is no whole number of blocks).
    static std::string Spoiled(const std::string& blob) {
        const uint32_t keyLength = Int(blob, 4);
        if (blob.size() < 12 || 12u + keyLength > blob.size()) return blob;
        std::string spoiled = blob + "g";
        const uint32_t dataLength = Int(blob, 8 + keyLength) + 1;
        std::memcpy(spoiled.data() + 8 + keyLength, &dataLength, 4);
        return spoiled;
    }

    // A blob of the text for the sender of the request deciphered last.
    std::string EncipherForSender(const std::string& text) {
        if (m_agreement.Agree(reinterpret_cast<const uint8_t*>(m_senderKey.data()),
                              static_cast<uint32_t>(m_senderKey.size())) != 0)
            return std::string();
        const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
        uint32_t length = static_cast<uint32_t>(text.size());
        if (m_agreement.Encrypt(data, length) != 0) return std::string();
        const std::string cipher(reinterpret_cast<const char*>(data), length);
        const auto& key = m_agreement.PublicKey();
        std::string blob;
        PutInt(blob, static_cast<uint32_t>(qz_core_ns::DHChecksum(
                         reinterpret_cast<const uint8_t*>(m_group.data()), static_cast<uint32_t>(m_group.size()),
                         reinterpret_cast<const uint8_t*>(m_senderKey.data()), static_cast<uint32_t>(m_senderKey.size()))));
        PutInt(blob, static_cast<uint32_t>(key.size()));
        blob.append(reinterpret_cast<const char*>(key.data()), key.size());
        PutInt(blob, length);
        blob += cipher;
        return blob;
    }

private:
    static uint32_t Int(const std::string& bytes, size_t at) {
        uint32_t v = 0;
        if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
        return v;
    }
    static void PutInt(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

    std::string m_domain;
    uint32_t m_address;
    std::string m_group;
    qz_core_ns::DHAgreement m_agreement;
    std::string m_senderKey;
};

}  // namespace users_test
