#include "core/EncryptedData.h"

#include <cryptopp/misc.h>

#include <cstring>

#include "core/DHCipher.h"
#include "core/BlockTail.h"
#include "core/RecordSupport.h"
#include "stream/ClassRegistration.h"
#include "stream/StreamContext.h"

namespace qz_core_ns {

using qz_coreutils_ns::QZCriticalSectionLock;

namespace {

// The lock of every encipher and decipher of these records, taken before the module lock.
qz_coreutils_ns::QZCriticalSection& EncryptedDataLock() {
    static qz_coreutils_ns::QZCriticalSection lock(4000);
    return lock;
}

void WipeText(std::string& text) {
    if (!text.empty()) CryptoPP::SecureWipeBuffer(text.data(), text.size());
    text.clear();
}

}  // namespace

extern const bool g_encryptedDataRegistered;
const bool g_encryptedDataRegistered =
    qz_stream_ns::RegisterRecordClass<qz_stream_ns::DOVFactory<EncryptedData>>(261, "EncryptedData");

EncryptedData::EncryptedData(const EncryptedData& other)
    : CoreClass(other), qz_stream_ns::EmptyBlockCopyableExtension(), m_encryptedData(other.m_encryptedData) {}

EncryptedData& EncryptedData::operator=(const EncryptedData& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<qz_stream_ns::EmptyBlock>(*this, other);
    m_encryptedData = other.m_encryptedData;
    return *this;
}

EncryptedData::~EncryptedData() = default;

QZ_DEFINE_VERCLSID(EncryptedData, 261, "EncryptedData")

qz_stream_ns::StreamContext& EncryptedData::Stream(qz_stream_ns::StreamContext& ctx, int mode) {
    // Every record of this kind carries a login's password or key.
    ctx.NoteSecret();
    CoreClass::Stream(ctx, mode);
    if (mode == qz_stream_ns::kStreamWrite) {
        ctx.WriteStringVector("m_encryptedData", m_encryptedData);
    } else {
        ctx.ReadStringVector(m_encryptedData);
    }
    return ctx;
}

void EncryptedData::FasterWrite(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterWrite(ctx);
    FasterWriteBlock(ctx);
    ctx.WriteValue(static_cast<uint16_t>(m_encryptedData.size()));
    for (const std::string& blob : m_encryptedData) qz_stream_ns::WriteString16ToFastBuffer(ctx, blob);
}

void EncryptedData::FasterRead(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    FasterReadBlock(ctx);
    m_encryptedData.clear();
    const uint16_t count = detail::ReadFastCount(ctx, 2);
    m_encryptedData.reserve(count);
    for (uint16_t i = 0; i < count; ++i) {
        m_encryptedData.emplace_back();
        qz_stream_ns::ReadString16FromFastBuffer(ctx, m_encryptedData.back());
    }
}

bool EncryptedData::AppendEncrypted(int32_t exchange, uint32_t address, const char* bytes, int32_t length) {
    if (bytes == nullptr || length < 1) return false;
    QZCriticalSectionLock lock(EncryptedDataLock());
    uint8_t blob[kDHBlobCapacity];
    uint32_t blobLength = sizeof blob;
    if (DHEncrypt(exchange, address, reinterpret_cast<const uint8_t*>(bytes), static_cast<uint32_t>(length), blob,
                  &blobLength) != 1)
        return false;
    m_encryptedData.emplace_back(reinterpret_cast<const char*>(blob), blobLength);
    CryptoPP::SecureWipeBuffer(blob, sizeof blob);
    return true;
}

bool EncryptedData::EncryptString(int32_t exchange, uint32_t address, std::string& text) {
    if (!AppendEncrypted(exchange, address, text.data(), static_cast<int32_t>(text.size()))) return false;
    WipeText(text);
    return true;
}

bool EncryptedData::EncryptBuffer(int32_t exchange, uint32_t address, char* buffer, int32_t length) {
    if (!AppendEncrypted(exchange, address, buffer, length)) return false;
    std::memset(buffer, 0, static_cast<size_t>(length));
    return true;
}

bool EncryptedData::AppendEncryptedWithParams(const char* params, uint32_t paramLength, const uint8_t* peerKey,
                                              uint32_t peerKeyLength, const char* bytes, int32_t length) {
    if (bytes == nullptr || length < 1) return false;
    QZCriticalSectionLock lock(EncryptedDataLock());
    uint8_t blob[kDHBlobCapacity];
    uint32_t blobLength = sizeof blob;
    if (DHEncryptParam(params, paramLength, peerKey, peerKeyLength, reinterpret_cast<const uint8_t*>(bytes),
                       static_cast<uint32_t>(length), blob, &blobLength) != 1)
        return false;
    m_encryptedData.emplace_back(reinterpret_cast<const char*>(blob), blobLength);
    CryptoPP::SecureWipeBuffer(blob, sizeof blob);
    return true;
}

bool EncryptedData::EncryptStringWithParams(const char* params, uint32_t paramLength, const uint8_t* peerKey,
                                            uint32_t peerKeyLength, std::string& text) {
    if (!AppendEncryptedWithParams(params, paramLength, peerKey, peerKeyLength, text.data(),
                                   static_cast<int32_t>(text.size())))
        return false;
    WipeText(text);
    return true;
}

bool EncryptedData::DecryptFirst(std::string& text, std::string& senderKey) {
    QZCriticalSectionLock lock(EncryptedDataLock());
    if (m_encryptedData.empty()) return false;
    uint8_t plain[kDHBlobCapacity];
    uint32_t plainLength = sizeof plain;
    uint8_t key[kDHPublicKeyCapacity];
    uint32_t keyLength = sizeof key;
    const bool ok = DHDecryptLocked(m_encryptedData.front(), plain, &plainLength, key, &keyLength) == 1;
    if (ok) {
        text.assign(reinterpret_cast<const char*>(plain), plainLength);
        senderKey.assign(reinterpret_cast<const char*>(key), keyLength);
        m_encryptedData.erase(m_encryptedData.begin());
    }
    CryptoPP::SecureWipeBuffer(plain, sizeof plain);
    return ok;
}

bool EncryptedData::DecryptFirstParam(std::string& text) { return DecryptFirstParamWith(text, nullptr); }

bool EncryptedData::DecryptFirstParamFrom(std::string& text, const std::string& senderKey) {
    return DecryptFirstParamWith(text, &senderKey);
}

bool EncryptedData::MadeWith(const std::string& senderKey) const {
    std::string key;
    for (const std::string& blob : m_encryptedData)
        if (!DHBlobSenderKey(blob, key) || key != senderKey) return false;
    return true;
}

bool EncryptedData::DecryptFirstParamWith(std::string& text, const std::string* senderKey) {
    QZCriticalSectionLock lock(EncryptedDataLock());
    if (m_encryptedData.empty()) return false;
    uint8_t plain[kDHBlobCapacity];
    uint32_t plainLength = sizeof plain;
    const std::string& blob = m_encryptedData.front();
    const bool ok = (senderKey != nullptr ? DHDecryptParamFromLocked(blob, *senderKey, plain, &plainLength)
                                          : DHDecryptParamLocked(blob, plain, &plainLength)) == 1;
    if (ok) {
        text.assign(reinterpret_cast<const char*>(plain), plainLength);
        m_encryptedData.erase(m_encryptedData.begin());
    }
    CryptoPP::SecureWipeBuffer(plain, sizeof plain);
    return ok;
}

}  // namespace qz_core_ns
