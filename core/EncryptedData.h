#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "stream/BlockCopyableExtension.h"
#include "stream/CoreClass.h"

namespace qz_core_ns {

// The base of the records that carry enciphered data: a queue of enciphered blobs beside the
// record's clear fields (class code 261).
class EncryptedData : public qz_stream_ns::CoreClass, public qz_stream_ns::EmptyBlockCopyableExtension {
public:
    EncryptedData() = default;
    // Attachments and blobs; the copy's tail is empty.
    EncryptedData(const EncryptedData& other);
    EncryptedData& operator=(const EncryptedData& other);
    ~EncryptedData() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    // Enciphers the bytes for the peer (exchange, address) with its stored parameters and
    // appends the blob; false (nothing appended) for missing bytes, a length below 1 or a
    // failed encipherment (no parameters stored for the peer, among others).
    bool AppendEncrypted(int32_t exchange, uint32_t address, const char* bytes, int32_t length);
    // On success the text is wiped and emptied, the buffer overwritten with zero bytes.
    bool EncryptString(int32_t exchange, uint32_t address, std::string& text);
    bool EncryptBuffer(int32_t exchange, uint32_t address, char* buffer, int32_t length);
    // The same with the peer's parameters given.
    bool AppendEncryptedWithParams(const char* params, uint32_t paramLength, const uint8_t* peerKey,
                                   uint32_t peerKeyLength, const char* bytes, int32_t length);
    bool EncryptStringWithParams(const char* params, uint32_t paramLength, const uint8_t* peerKey,
                                 uint32_t peerKeyLength, std::string& text);
    // Deciphers the first blob (with the login-data agreement, giving the sender's key too,
    // or with the parameter agreement) and removes it; false when the list is empty or
    // deciphering fails (the blob then stays).
    bool DecryptFirst(std::string& text, std::string& senderKey);
    bool DecryptFirstParam(std::string& text);
    // The same for a blob made with the sender key given; one under another key stays.
    bool DecryptFirstParamFrom(std::string& text, const std::string& senderKey);
    // Whether every blob is whole and carries the sender key given (true for an empty list).
    bool MadeWith(const std::string& senderKey) const;
    // The names the user records know these by.
    bool DecryptNext(std::string& text, std::string& senderKey) { return DecryptFirst(text, senderKey); }
    bool DecryptNextParam(std::string& text) { return DecryptFirstParam(text); }

    std::vector<std::string> m_encryptedData;

private:
    bool DecryptFirstParamWith(std::string& text, const std::string* senderKey);
};

}  // namespace qz_core_ns
