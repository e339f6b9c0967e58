#include "coreutils/Decryption.h"

#include <cryptopp/des.h>
#include <cryptopp/filters.h>
#include <cryptopp/misc.h>
#include <cryptopp/modes.h>
#include <cryptopp/secblock.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <sstream>

#include "coreutils/log/QZLogger.h"

namespace qz_coreutils_ns {

namespace {

// The bytes of a key or vector text: length bytes, or its text length, or its terminator.
size_t SourceLength(const char* text, size_t length) {
    if (length != 0) return length;
    const size_t textLength = std::strlen(text);
    return textLength != 0 ? textLength : 1;
}

}  // namespace

void FillKeyBlock(uint8_t* block, size_t blockSize, const uint8_t* source, size_t sourceLength) {
    if (sourceLength == 0 || source == nullptr) {
        std::memset(block, 0, blockSize);
        return;
    }
    for (size_t at = 0; at < blockSize; at += sourceLength)
        std::memcpy(block + at, source, std::min(sourceLength, blockSize - at));
}

bool TripleDesDecrypt(const std::string& cipherText, std::string& out, const char* key, const char* iv,
                      size_t keyLength, size_t ivLength) {
    if (key == nullptr) {
        ReportDecryptionFailure("no key was given");
        return false;
    }
    const size_t keyBytes = SourceLength(key, keyLength);
    const char* ivSource = iv != nullptr ? iv : key;
    const size_t ivBytes = iv != nullptr ? SourceLength(iv, ivLength) : keyBytes;

    // Both blocks are wiped when they are freed.
    CryptoPP::SecByteBlock keyBlock(CryptoPP::DES_EDE3::KEYLENGTH);
    CryptoPP::SecByteBlock ivBlock(CryptoPP::DES_EDE3::BLOCKSIZE);
    FillKeyBlock(keyBlock.data(), keyBlock.size(), reinterpret_cast<const uint8_t*>(key), keyBytes);
    FillKeyBlock(ivBlock.data(), ivBlock.size(), reinterpret_cast<const uint8_t*>(ivSource), ivBytes);
    try {
        CryptoPP::CBC_Mode<CryptoPP::DES_EDE3>::Decryption decryptor(keyBlock.data(), keyBlock.size(), ivBlock.data());
        CryptoPP::StreamTransformationFilter filter(decryptor, new CryptoPP::StringSink(out));
        filter.Put(reinterpret_cast<const CryptoPP::byte*>(cipherText.data()), cipherText.size());
        filter.MessageEnd();
    } catch (const std::exception& e) {
        ReportDecryptionFailure(e.what());
        return false;
    }
    return true;
}

bool TripleDesDecryptToBuffer(const std::vector<uint8_t>& cipherText, uint8_t* destination, size_t capacity,
                              size_t* plainLength, const char* key, const char* iv, size_t keyLength,
                              size_t ivLength) {
    const std::string cipher(cipherText.begin(), cipherText.end());
    std::string plain;
    // The plaintext is never longer than the ciphertext: with the room taken at once, no copy
    // of it is left behind in a freed buffer.
    plain.reserve(cipher.size());
    const bool ok = TripleDesDecrypt(cipher, plain, key, iv, keyLength, ivLength);
    bool fits = false;
    if (ok) {
        *plainLength = plain.size();
        fits = plain.size() <= capacity;
        std::memcpy(destination, plain.data(), std::min(plain.size(), capacity));
    }
    CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(plain.data()), plain.size());
    return ok && fits;
}

void ReportDecryptionFailure(const char* text) {
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityWarning, 10000309,
                          "CryptoPP::Decryption failed: exception=%s", text != nullptr ? text : "");
}

std::string HexConvert(const std::string& text, bool encode, bool spaced) {
    std::string result;
    if (encode) {
        static const char kDigits[] = "0123456789ABCDEF";
        result.reserve(text.size() * 3);
        for (size_t i = 0; i < text.size(); ++i) {
            if (spaced && i != 0) result.push_back(' ');
            const auto byte = static_cast<uint8_t>(text[i]);
            result.push_back(kDigits[byte >> 4]);
            result.push_back(kDigits[byte & 0x0F]);
        }
        return result;
    }
    std::istringstream in(text);
    unsigned long number = 0;
    while (in >> std::hex >> number) result.push_back(static_cast<char>(number & 0xFF));
    return result;
}

}  // namespace qz_coreutils_ns
