#pragma once
// Deciphering of stored secrets (triple DES, CBC mode, PKCS #7 padding) and the hexadecimal
// text form of raw bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qz_coreutils_ns {

// Fills the block from the start with the source bytes, repeating them from the source's
// beginning until the block is full; a source longer than the block is cut at its length.
// An empty source leaves the block zeroed.
void FillKeyBlock(uint8_t* block, size_t blockSize, const uint8_t* source, size_t sourceLength);

// Deciphers raw ciphertext bytes with three-key triple DES (DES-EDE3) in CBC mode and appends
// the plaintext to out. The key is keyLength bytes of key (its text length when keyLength is
// 0, one zero byte when that text is empty); the initialisation vector is ivLength bytes of iv
// (the same rule), or the key itself when iv is null. Both are spread over their blocks (24 and
// 8 bytes) by FillKeyBlock. False, with ReportDecryptionFailure, when the cipher library
// refuses the data (wrong padding, a length not a multiple of 8) or no key is given; what was
// appended before the failure stays appended.
bool TripleDesDecrypt(const std::string& cipherText, std::string& out, const char* key, const char* iv,
                      size_t keyLength, size_t ivLength);

// The same into a caller's buffer: on success *plainLength is the plaintext's length and
// min(length, capacity) bytes are copied (no terminator); true when the whole plaintext fit.
// On a deciphering failure the buffer and *plainLength stay untouched.
bool TripleDesDecryptToBuffer(const std::vector<uint8_t>& cipherText, uint8_t* destination, size_t capacity,
                              size_t* plainLength, const char* key, const char* iv, size_t keyLength,
                              size_t ivLength);

// "CryptoPP::Decryption failed: exception=<text>" on the core logger (warning, 10000309).
void ReportDecryptionFailure(const char* text);

// encode: each byte as two upper-case hexadecimal digits, with one blank between bytes when
// spaced. Decode: the text read as white-space-separated hexadecimal numbers, each giving its
// low eight bits as one byte, up to the first thing that is no such number.
std::string HexConvert(const std::string& text, bool encode, bool spaced);

}  // namespace qz_coreutils_ns
