// Deciphering stored secrets: the key and vector blocks, ciphertexts made by a standard
// DES-EDE3/CBC/PKCS #7 encryptor (the openssl command line), the failures and their report,
// the copy into a caller's buffer, and the hexadecimal text form.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "coreutils/Decryption.h"
#include "coreutils/tests/CoreLogCapture.h"

using namespace qz_coreutils_ns;

namespace {

std::string Hex(const std::string& bytes) { return HexConvert(bytes, true, false); }

bool HaveOpenSsl() { return std::system("command -v openssl >/dev/null 2>&1") == 0; }

// The plaintext enciphered by "openssl enc -des-ede3-cbc" with the key and vector blocks given
// in hexadecimal; without padding when nopad (the plaintext is then whole blocks).
std::optional<std::string> OpenSslEncrypt(const std::string& keyHex, const std::string& ivHex, const std::string& plain,
                                          bool nopad = false) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::string base = (dir / ("qzdes_" + std::to_string(::getpid()))).string();
    const std::string in = base + ".in", out = base + ".out";
    std::ofstream(in, std::ios::binary) << plain;
    const std::string command = "openssl enc -des-ede3-cbc -K " + keyHex + " -iv " + ivHex + (nopad ? " -nopad" : "") +
                                " -in " + in + " -out " + out + " 2>/dev/null";
    const int rc = std::system(command.c_str());
    std::ifstream result(out, std::ios::binary);
    std::stringstream cipher;
    cipher << result.rdbuf();
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    if (rc != 0) return std::nullopt;
    return cipher.str();
}

struct KeyCase {
    const char* name;
    std::string key;
    bool nullVector;
    std::string vector;
    size_t keyLength;
    size_t vectorLength;
    const char* keyBlockHex;
    const char* vectorBlockHex;
};

// The key-block rules, with the blocks written out by hand.
const KeyCase kKeyCases[] = {
    {"ten-byte key, null vector", "0123456789", true, "", 10, 0,
     // bytes 1-10, 1-10, 1-4 of the key; the vector block is bytes 1-8 of the key
     "303132333435363738393031323334353637383930313233", "3031323334353637"},
    {"lengths 0: text lengths", "abc", false, "xy", 0, 0, "616263616263616263616263616263616263616263616263",
     "7879787978797879"},
    {"empty key: its terminator", "", true, "", 0, 0, "000000000000000000000000000000000000000000000000",
     "0000000000000000"},
    {"32-byte key cut at 24", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", false, "12345678", 32, 8,
     "4142434445464748494A4B4C4D4E4F505152535455565758", "3132333435363738"},
};

const char* VectorOf(const KeyCase& c) { return c.nullVector ? nullptr : c.vector.c_str(); }

}  // namespace

TEST(Decryption, BlocksAreFilledByRepeatingTheirSource) {
    struct {
        std::string source;
        size_t blockSize;
        const char* expectedHex;
    } cases[] = {
        {"0123456789", 24, "303132333435363738393031323334353637383930313233"},  // 1-10, 1-10, 1-4
        {"0123456789", 8, "3031323334353637"},
        {std::string(1, '\0'), 24, "000000000000000000000000000000000000000000000000"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 24, "4142434445464748494A4B4C4D4E4F505152535455565758"},
        {"xyz", 8, "78797A78797A7879"},
    };
    for (const auto& c : cases) {
        std::string block(c.blockSize, '?');
        FillKeyBlock(reinterpret_cast<uint8_t*>(block.data()), block.size(),
                     reinterpret_cast<const uint8_t*>(c.source.data()), c.source.size());
        EXPECT_EQ(Hex(block), c.expectedHex) << c.source;
    }
}

TEST(Decryption, CiphertextsOfAStandardEncryptorDecipherToTheirPlaintext) {
    if (!HaveOpenSsl()) GTEST_SKIP() << "the openssl command line is not installed: no ciphertexts to decipher";
    const std::string plains[] = {"", "secret", "exactly8", "a longer stored password of 39 bytes.."};
    for (const KeyCase& c : kKeyCases) {
        SCOPED_TRACE(c.name);
        for (const std::string& plain : plains) {
            SCOPED_TRACE(plain);
            const std::optional<std::string> cipher = OpenSslEncrypt(c.keyBlockHex, c.vectorBlockHex, plain);
            ASSERT_TRUE(cipher.has_value());
            std::string out = "kept:";
            ASSERT_TRUE(TripleDesDecrypt(*cipher, out, c.key.c_str(), VectorOf(c), c.keyLength, c.vectorLength));
            EXPECT_EQ(out, "kept:" + plain);
        }
    }
}

TEST(Decryption, RefusedCiphertextsAreReportedWithTheLibrarysTextAndNoSecret) {
    if (!HaveOpenSsl()) GTEST_SKIP() << "the openssl command line is not installed: no ciphertexts to decipher";
    const KeyCase& c = kKeyCases[0];
    // A last byte of 0 is no PKCS #7 padding.
    const std::optional<std::string> badPadding =
        OpenSslEncrypt(c.keyBlockHex, c.vectorBlockHex, std::string("PLAINTX\0", 8), true);
    const std::optional<std::string> good = OpenSslEncrypt(c.keyBlockHex, c.vectorBlockHex, "PLAINTEXT");
    ASSERT_TRUE(badPadding && good);
    struct {
        const char* name;
        std::string cipher;
        const char* libraryText;
    } cases[] = {
        {"wrong padding", *badPadding, "StreamTransformationFilter: invalid PKCS #7 block padding found"},
        {"length not a multiple of 8", good->substr(0, 12),
         "StreamTransformationFilter: ciphertext length is not a multiple of block size"},
    };
    CoreLogCapture::Instance().Take();
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.name);
        std::string out;
        EXPECT_FALSE(TripleDesDecrypt(bad.cipher, out, c.key.c_str(), nullptr, c.keyLength, 0));
        const auto lines = CoreLogCapture::Instance().Take();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].id, 10000309u);
        EXPECT_EQ(lines[0].severity, 0);
        EXPECT_EQ(lines[0].text, std::string("CryptoPP::Decryption failed: exception=") + bad.libraryText);
        for (const std::string& secret : {c.key, std::string("PLAINT"), std::string(c.keyBlockHex)})
            EXPECT_EQ(lines[0].text.find(secret), std::string::npos) << secret;
    }
}

TEST(Decryption, IntoABufferTheWholePlaintextMustFit) {
    if (!HaveOpenSsl()) GTEST_SKIP() << "the openssl command line is not installed: no ciphertexts to decipher";
    const KeyCase& c = kKeyCases[3];
    const std::string plain = "0123456789ABCDEF";
    const std::optional<std::string> cipher = OpenSslEncrypt(c.keyBlockHex, c.vectorBlockHex, plain);
    ASSERT_TRUE(cipher);
    const std::vector<uint8_t> bytes(cipher->begin(), cipher->end());

    uint8_t small[12];
    std::memset(small, '#', sizeof small);
    size_t length = 0;
    EXPECT_FALSE(TripleDesDecryptToBuffer(bytes, small, 10, &length, c.key.c_str(), c.vector.c_str(), 32, 8));
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(small), sizeof small), "0123456789##");

    uint8_t room[16];
    EXPECT_TRUE(TripleDesDecryptToBuffer(bytes, room, sizeof room, &length, c.key.c_str(), c.vector.c_str(), 32, 8));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(room), sizeof room), plain);

    // A refused ciphertext leaves the buffer and the length as they were.
    length = 99;
    std::memset(small, '#', sizeof small);
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 12);
    EXPECT_FALSE(TripleDesDecryptToBuffer(cut, small, sizeof small, &length, c.key.c_str(), c.vector.c_str(), 32, 8));
    EXPECT_EQ(length, 99u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(small), sizeof small), std::string(12, '#'));
}

TEST(Decryption, WithoutAKeyNothingIsDeciphered) {
    CoreLogCapture::Instance().Take();
    std::string out;
    EXPECT_FALSE(TripleDesDecrypt(std::string(8, 'x'), out, nullptr, nullptr, 0, 0));
    EXPECT_TRUE(out.empty());
    const auto lines = CoreLogCapture::Instance().Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "CryptoPP::Decryption failed: exception=no key was given");
}

TEST(HexText, EncodesAndDecodes) {
    struct {
        std::string input;
        bool encode;
        bool spaced;
        std::string expected;
    } cases[] = {
        {std::string("\x00\xAB", 2), true, true, "00 AB"},
        {std::string("\x00\xAB", 2), true, false, "00AB"},
        {std::string("\x01", 1), true, true, "01"},
        {"", true, true, ""},
        {"0A 1b ff", false, false, "\x0A\x1B\xFF"},
        {"0A 0B ", false, false, "\x0A\x0B"},
        {" 0A\t\n0B", false, false, "\x0A\x0B"},
        {"1234", false, false, "\x34"},  // the low eight bits of a wider number
        {"0A zz 0B", false, false, "\x0A"},  // stops at what is no number
        {"", false, false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HexConvert(c.input, c.encode, c.spaced), c.expected) << c.input << (c.encode ? " encoded" : " decoded");
    }
    const std::string bytes("\x00\x7F\x80\xFF", 4);
    EXPECT_EQ(HexConvert(HexConvert(bytes, true, true), false, false), bytes);
}
