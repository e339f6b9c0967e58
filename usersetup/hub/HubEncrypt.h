#pragma once
// The hub's password encryptor: its own Diffie-Hellman key pair, the key agreed with the chosen
// user-setup server, and the enciphered password of the login request.
#include <mutex>
#include <string>

#include "core/DHCipher.h"

namespace qz_usersetup {

class HubEncrypt {
public:
    // Makes the context and the own key pair.
    HubEncrypt();
    ~HubEncrypt();
    HubEncrypt(const HubEncrypt&) = delete;
    HubEncrypt& operator=(const HubEncrypt&) = delete;

    // The own public key, upper-case hexadecimal.
    std::string GetPublicKey() const;
    // The public key of the chosen server. An empty text clears the server key; any other text
    // is agreed with the own key, and the server key is held only when the agreement succeeded.
    void SetServerPublicKey(const std::string& key);
    bool HasServerKey() const;
    // The password (below 256 bytes) in a zeroed 256-byte block, enciphered whole: 512 hex
    // characters. Empty without a server key or for a password of 256 bytes or more.
    std::string Encrypt(const std::string& password) const;

    static constexpr size_t kBlockSize = 256;

private:
    std::string m_publicKey;
    std::string m_serverPublicKey;
    bool m_hasServerKey = false;
    mutable qz_core_ns::HubDHContext m_context;
    mutable std::recursive_mutex m_lock;
};

}  // namespace qz_usersetup
