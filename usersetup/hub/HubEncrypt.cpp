#include "usersetup/hub/HubEncrypt.h"

namespace qz_usersetup {

HubEncrypt::HubEncrypt() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_context.Create()) m_publicKey = m_context.MakePublicKey();
}

HubEncrypt::~HubEncrypt() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_hasServerKey = false;
    m_context.Destroy();
    m_publicKey.clear();
}

std::string HubEncrypt::GetPublicKey() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_publicKey;
}

void HubEncrypt::SetServerPublicKey(const std::string& key) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_serverPublicKey = key;
    // A failed agreement leaves no usable key: no password is enciphered with stale material.
    m_hasServerKey = !key.empty() && m_context.SetPeerPublicKey(key);
}

bool HubEncrypt::HasServerKey() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_hasServerKey;
}

std::string HubEncrypt::Encrypt(const std::string& password) const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_hasServerKey || password.size() >= kBlockSize) return {};
    return m_context.Encrypt(password);
}

}  // namespace qz_usersetup
