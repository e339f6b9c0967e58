#include "core/DHCipher.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "core/DHParamFileGroups.h"
#include "core/EncryptedData.h"
#include "core/tests/RecordsTestSupport.h"

namespace {

using namespace core_test;
using qz_core_ns::DHAgreement;

const std::string kGroup = qz_core_ns::DHParamFileGroups()[0];

std::string LogText() { return config_test::Log().Take(); }

class DHCipher : public ::testing::Test {
protected:
    void SetUp() override {
        qz_core_ns::ClearPeerDHParams();
        config_test::Log().Clear();
    }
    TestSettings settings;
};

TEST_F(DHCipher, ChecksumIsTheSignedByteSum) {
    const uint8_t params[] = {'3', '0', 0x80, 0xFF};
    const uint8_t key[] = {0x01, 0x7F, 0xFE};
    // '3' 51 + '0' 48 - 128 - 1 + 1 + 127 - 2
    EXPECT_EQ(qz_core_ns::DHChecksum(params, 4, key, 3), 96);
    EXPECT_EQ(qz_core_ns::DHChecksum(nullptr, 0, nullptr, 0), 0);
    std::vector<uint8_t> many(20000000 / 128, 0x80);  // wraps without trapping
    EXPECT_EQ(qz_core_ns::DHChecksum(many.data(), static_cast<uint32_t>(many.size()), nullptr, 0),
              -128 * static_cast<int32_t>(many.size()));
}

TEST_F(DHCipher, AgreementStatesAndErrors) {
    DHAgreement a;
    EXPECT_EQ(a.GetState(), DHAgreement::kNoGroup);
    EXPECT_EQ(a.GenerateKeys(), -3);
    EXPECT_EQ(a.LastError(), "invalid state");
    EXPECT_EQ(a.LoadDomainFile("/nonexistent/QZDHParam.dat"), -1);
    EXPECT_EQ(a.LastError(), "can't access pg_file");
    EXPECT_EQ(a.SetDomainText("3046", 4), -1);
    EXPECT_EQ(a.GetState(), DHAgreement::kNoGroup);
    ASSERT_EQ(a.SetDomainText(kGroup.data(), static_cast<uint32_t>(kGroup.size())), 0);
    EXPECT_EQ(a.GetState(), DHAgreement::kGroupLoaded);
    const uint8_t* data = reinterpret_cast<const uint8_t*>("x");
    uint32_t length = 1;
    ASSERT_EQ(a.GenerateKeys(), 0);
    EXPECT_EQ(a.PublicKey().size(), 64u);
    EXPECT_EQ(a.Encrypt(data, length), -2);
    EXPECT_EQ(a.LastError(), "not ready");
    EXPECT_EQ(a.Agree(a.PublicKey().data(), 63), -1);
    EXPECT_EQ(a.LastError(), "invalid input");
    std::vector<uint8_t> one(64, 0);
    one[63] = 1;  // the identity is no valid public key
    EXPECT_EQ(a.Agree(one.data(), 64), -2);
    EXPECT_EQ(a.LastError(), "Agree failed");
}

TEST_F(DHCipher, SmallGroupGivesNotEnoughData) {
    // SEQUENCE { INTEGER 23, INTEGER 2 }: a valid safe-prime group with a 1-byte agreed value.
    const std::string tiny = "3006020117020102";
    DHAgreement a;
    ASSERT_EQ(a.SetDomainText(tiny.data(), static_cast<uint32_t>(tiny.size())), 0);
    EXPECT_EQ(a.GenerateKeys(), -2);
    EXPECT_EQ(a.LastError(), "not enough data");
}

TEST_F(DHCipher, TwoAgreementsShareTheCipher) {
    DHAgreement a;
    DHAgreement b;
    for (DHAgreement* x : {&a, &b}) {
        ASSERT_EQ(x->SetDomainText(kGroup.data(), static_cast<uint32_t>(kGroup.size())), 0);
        ASSERT_EQ(x->GenerateKeys(), 0);
    }
    ASSERT_EQ(a.Agree(b.PublicKey().data(), 64), 0);
    ASSERT_EQ(b.Agree(a.PublicKey().data(), 64), 0);
    const std::string plain = "password";
    const uint8_t* data = reinterpret_cast<const uint8_t*>(plain.data());
    uint32_t length = static_cast<uint32_t>(plain.size());
    ASSERT_EQ(a.Encrypt(data, length), 0);
    EXPECT_EQ(length, 16u);  // 8 bytes and a whole block of PKCS #7 padding
    const std::string cipher(reinterpret_cast<const char*>(data), length);
    EXPECT_EQ(cipher.find(plain), std::string::npos);
    const uint8_t* back = reinterpret_cast<const uint8_t*>(cipher.data());
    uint32_t backLength = length;
    ASSERT_EQ(b.Decrypt(back, backLength), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back), backLength), plain);
    // A damaged last block has a bad padding.
    std::string damaged = cipher;
    damaged.back() ^= 0x55;
    back = reinterpret_cast<const uint8_t*>(damaged.data());
    backLength = length;
    EXPECT_EQ(b.Decrypt(back, backLength), -1);
    EXPECT_FALSE(b.LastError().empty());
}

TEST_F(DHCipher, WithoutPeerParametersNothingIsSentInTheClear) {
    const std::string secret = "pw";
    uint8_t out[512];
    uint32_t outLength = sizeof out;
    EXPECT_EQ(qz_core_ns::DHEncrypt(5, 0x0100000A, reinterpret_cast<const uint8_t*>(secret.data()), 2, out, &outLength), 0);
    const std::string log = LogText();
    EXPECT_NE(log.find("WARNING | 10004006 | No encryption performed"), std::string::npos) << log;
    EXPECT_EQ(log.find("pw"), std::string::npos) << log;

    qz_core_ns::EncryptedData record;
    std::string text = secret;
    EXPECT_FALSE(record.EncryptString(5, 0x0100000A, text));
    EXPECT_EQ(text, "pw");
    EXPECT_TRUE(record.m_encryptedData.empty());
}

TEST_F(DHCipher, ClearBlobWhenAllowed) {
    settings.Set(qz_core_ns::kAllowClearLoginDataKey, "1");
    uint8_t out[512];
    uint32_t outLength = sizeof out;
    ASSERT_EQ(qz_core_ns::DHEncrypt(5, 1, reinterpret_cast<const uint8_t*>("pw"), 2, out, &outLength), 1);
    EXPECT_EQ(ToHex(std::string(reinterpret_cast<char*>(out), outLength)), ToHex(Hex("00000000 00000000 02000000 7077")));

    // One byte short: the needed size comes back.
    uint32_t shortLength = 13;
    EXPECT_EQ(qz_core_ns::DHEncrypt(5, 1, reinterpret_cast<const uint8_t*>("pw"), 2, out, &shortLength), 0);
    EXPECT_EQ(shortLength, 14u);
    EXPECT_NE(LogText().find("WARNING | 10004007 | DHEncrypt failed; too much data"), std::string::npos);

    qz_core_ns::EncryptedData record;
    std::string text = "pw";
    ASSERT_TRUE(record.EncryptString(5, 1, text));
    EXPECT_TRUE(text.empty());
    ASSERT_EQ(record.m_encryptedData.size(), 1u);
    EXPECT_EQ(record.m_encryptedData[0], Hex("00000000 00000000 02000000 7077"));
}

TEST_F(DHCipher, ClearBlobIsRefusedOnReceiptUnlessAllowed) {
    const std::string blob = Hex("00000000 00000000 02000000 7077");
    uint8_t out[512];
    uint32_t outLength = sizeof out;
    if (!qz_core_ns::HasParamAgreement()) {
        EXPECT_EQ(qz_core_ns::DHDecryptParamLocked(blob, out, &outLength), 0);
        EXPECT_NE(LogText().find("DHDecrypt failed; no decryption performed"), std::string::npos);
        settings.Set(qz_core_ns::kAllowClearLoginDataKey, "true");
        outLength = sizeof out;
        ASSERT_EQ(qz_core_ns::DHDecryptParamLocked(blob, out, &outLength), 1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), outLength), "pw");
    }
    // Once the agreement exists, a blob made for no key fails its checksum.
    DHAgreement& own = qz_core_ns::ParamAgreement();
    ASSERT_EQ(own.SetDomainText(kGroup.data(), static_cast<uint32_t>(kGroup.size())), 0);
    ASSERT_EQ(own.GenerateKeys(), 0);
    outLength = sizeof out;
    EXPECT_EQ(qz_core_ns::DHDecryptParamLocked(blob, out, &outLength), 0);
    EXPECT_NE(LogText().find("WARNING | 10004014 | DHDecrypt failed; checksum failed"), std::string::npos);
}

TEST_F(DHCipher, MalformedBlobsAreRefused) {
    uint8_t out[512];
    const std::string cases[] = {
        Hex("00000000 0000"),                          // short
        Hex("00000000 81000000") + std::string(140, 'k'),  // key above 128 bytes
        Hex("00000000 00000000 05000000 7077"),         // data past the end
        Hex("00000000 00000000 01000000 7077"),         // bytes after the data
        std::string(600, '\0'),                         // above 512 bytes
    };
    for (const std::string& blob : cases) {
        uint32_t outLength = sizeof out;
        EXPECT_EQ(qz_core_ns::DHDecryptLocked(blob, out, &outLength, nullptr, nullptr), 0) << ToHex(blob);
    }
}

TEST_F(DHCipher, PeerTableBoundsAndCopies) {
    const uint8_t key[4] = {1, 2, 3, 4};
    EXPECT_EQ(qz_core_ns::StorePeerDHParams(1, 2, "AB", 2, key, 4), 1);
    EXPECT_EQ(qz_core_ns::StorePeerDHParams(1, 3, std::string(513, 'A').data(), 513, key, 4), 0);
    std::vector<uint8_t> longKey(129, 1);
    EXPECT_EQ(qz_core_ns::StorePeerDHParams(1, 3, "AB", 2, longKey.data(), 129), 0);
    uint8_t keyOut[128] = {};
    char paramsOut[512] = {};
    uint32_t keyLength = 0, paramLength = 0;
    EXPECT_EQ(qz_core_ns::FindPeerDHParams(1, 3, keyOut, &keyLength, paramsOut, &paramLength), 0);
    ASSERT_EQ(qz_core_ns::FindPeerDHParams(1, 2, keyOut, &keyLength, paramsOut, &paramLength), 1);
    EXPECT_EQ(keyLength, 4u);
    EXPECT_EQ(paramLength, 2u);
    EXPECT_EQ(std::string(paramsOut, 2), "AB");
    EXPECT_EQ(keyOut[3], 4);
    EXPECT_EQ(qz_core_ns::StorePeerDHParams(1, 2, "CDE", 3, key, 4), 1);  // replaced
    ASSERT_EQ(qz_core_ns::FindPeerDHParams(1, 2, keyOut, &keyLength, paramsOut, &paramLength), 1);
    EXPECT_EQ(std::string(paramsOut, paramLength), "CDE");
}

// Reads exactly n bytes from a pipe.
bool ReadAll(int fd, void* target, size_t n) {
    auto* p = static_cast<char*>(target);
    while (n > 0) {
        const ssize_t got = read(fd, p, n);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool WriteAll(int fd, const void* bytes, size_t n) {
    const auto* p = static_cast<const char*>(bytes);
    while (n > 0) {
        const ssize_t put = write(fd, p, n);
        if (put <= 0) return false;
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

bool SendBlock(int fd, const std::string& bytes) {
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    return WriteAll(fd, &n, 4) && WriteAll(fd, bytes.data(), n);
}

bool ReceiveBlock(int fd, std::string& bytes) {
    uint32_t n = 0;
    if (!ReadAll(fd, &n, 4) || n > 4096) return false;
    bytes.resize(n);
    return ReadAll(fd, bytes.data(), n);
}

// The receiving side (a risk server) in a process of its own: it publishes its group and
// public key, deciphers the login data sent to it and answers with data enciphered for the
// sender's key.
int PeerMain(int in, int out) {
    alarm(20);
    DHAgreement& own = qz_core_ns::ParamAgreement();
    if (own.SetDomainText(kGroup.data(), static_cast<uint32_t>(kGroup.size())) != 0 || own.GenerateKeys() != 0) return 2;
    const std::string publicKey(own.PublicKey().begin(), own.PublicKey().end());
    if (!SendBlock(out, publicKey)) return 3;
    qz_core_ns::EncryptedData received;
    std::string blob;
    if (!ReceiveBlock(in, blob)) return 4;
    received.m_encryptedData.push_back(blob);
    std::string text;
    if (!received.DecryptFirstParam(text)) return 5;
    // The sender's fresh public key is in the blob (offset 8, length at offset 4).
    uint32_t keyLength = 0;
    std::memcpy(&keyLength, blob.data() + 4, 4);
    const std::string senderKey = blob.substr(8, keyLength);
    std::string answer = "answer to " + text;
    qz_core_ns::EncryptedData reply;
    if (!reply.EncryptStringWithParams(kGroup.data(), static_cast<uint32_t>(kGroup.size()),
                                       reinterpret_cast<const uint8_t*>(senderKey.data()),
                                       static_cast<uint32_t>(senderKey.size()), answer))
        return 6;
    return SendBlock(out, reply.m_encryptedData[0]) ? 0 : 7;
}

TEST_F(DHCipher, TwoProcessesAgreeAndDecipherEachOther) {
    int toPeer[2];
    int fromPeer[2];
    ASSERT_EQ(pipe(toPeer), 0);
    ASSERT_EQ(pipe(fromPeer), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(toPeer[1]);
        close(fromPeer[0]);
        _exit(PeerMain(toPeer[0], fromPeer[1]));
    }
    close(toPeer[0]);
    close(fromPeer[1]);

    std::string peerKey;
    ASSERT_TRUE(ReceiveBlock(fromPeer[0], peerKey));
    ASSERT_EQ(qz_core_ns::StorePeerDHParams(7, 0x0200000A, kGroup.data(), static_cast<uint32_t>(kGroup.size()),
                                            reinterpret_cast<const uint8_t*>(peerKey.data()),
                                            static_cast<uint32_t>(peerKey.size())),
              1);
    qz_core_ns::EncryptedData login;
    char passwd[32] = "s3cret";
    ASSERT_TRUE(login.EncryptBuffer(7, 0x0200000A, passwd, sizeof passwd));
    EXPECT_EQ(std::string(passwd, sizeof passwd), std::string(32, '\0'));
    ASSERT_EQ(login.m_encryptedData.size(), 1u);
    const std::string& blob = login.m_encryptedData[0];
    // checksum over the peer's group text and key; our fresh 64-byte key; 40 bytes of
    // cipher text for 32 bytes of data.
    const int32_t checksum = qz_core_ns::DHChecksum(reinterpret_cast<const uint8_t*>(kGroup.data()),
                                                    static_cast<uint32_t>(kGroup.size()),
                                                    reinterpret_cast<const uint8_t*>(peerKey.data()),
                                                    static_cast<uint32_t>(peerKey.size()));
    ASSERT_EQ(blob.size(), 12u + 64 + 40);
    EXPECT_EQ(blob.substr(0, 8), std::string(reinterpret_cast<const char*>(&checksum), 4) + Hex("40000000"));
    EXPECT_EQ(blob.find("s3cret"), std::string::npos);
    ASSERT_TRUE(SendBlock(toPeer[1], blob));

    std::string answerBlob;
    ASSERT_TRUE(ReceiveBlock(fromPeer[0], answerBlob));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    close(toPeer[1]);
    close(fromPeer[0]);

    qz_core_ns::EncryptedData reply;
    reply.m_encryptedData.push_back(answerBlob);
    std::string text;
    std::string senderKey;
    ASSERT_TRUE(reply.DecryptFirst(text, senderKey));
    EXPECT_EQ(text, std::string("answer to s3cret") + std::string(32 - 6, '\0'));
    EXPECT_EQ(senderKey.size(), 64u);
    EXPECT_TRUE(reply.m_encryptedData.empty());
    const std::string log = LogText();
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
}

TEST_F(DHCipher, TwoAppendsOneDecipherLeavesTheSecond) {
    settings.Set(qz_core_ns::kAllowClearLoginDataKey, "1");
    qz_core_ns::EncryptedData record;
    std::string first = "a";
    std::string second = "b";
    ASSERT_TRUE(record.EncryptString(1, 1, first));
    ASSERT_TRUE(record.EncryptString(1, 1, second));
    qz_core_ns::EncryptedData copy(record);
    std::string text;
    if (!qz_core_ns::HasParamAgreement()) {
        ASSERT_TRUE(copy.DecryptFirstParam(text));
        EXPECT_EQ(text, "a");
        ASSERT_EQ(copy.m_encryptedData.size(), 1u);
        EXPECT_EQ(record.m_encryptedData.size(), 2u);
    }
}

TEST(HubDHContext, TwoContextsAgreeAndEncipherDeterministically) {
    qz_core_ns::HubDHContext a;
    qz_core_ns::HubDHContext b;
    EXPECT_EQ(a.MakePublicKey(), "");
    ASSERT_TRUE(a.Create());
    ASSERT_TRUE(b.Create());
    EXPECT_EQ(a.Encrypt("x"), "");  // before an agreement
    const std::string keyA = a.MakePublicKey();
    const std::string keyB = b.MakePublicKey();
    ASSERT_EQ(keyA.size(), 192u);
    EXPECT_EQ(keyA.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    std::string lower = keyB;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != keyB) {
        EXPECT_FALSE(a.SetPeerPublicKey(lower));
    }
    EXPECT_FALSE(a.SetPeerPublicKey(keyB.substr(2)));
    ASSERT_TRUE(a.SetPeerPublicKey(keyB));
    ASSERT_TRUE(b.SetPeerPublicKey(keyA));
    const std::string once = a.Encrypt("hello");
    ASSERT_EQ(once.size(), 512u);
    EXPECT_EQ(a.Encrypt("hello"), once);
    EXPECT_EQ(b.Encrypt("hello"), once);  // the same key on both sides
    EXPECT_EQ(a.Encrypt(std::string(256, 'x')), "");
    EXPECT_EQ(a.Encrypt(std::string(255, 'x')).size(), 512u);
}

// The hub's cipher against a block computed apart from this code, for fixed keys of the
// built-in group (prime p of 768 bits, generator 2): with x the private exponent below and y
// the peer's, the peer key is Y = 2^y mod p and the shared secret Z = Y^x mod p (96 bytes).
// Key = SHA-256(Z), initialisation vector = the first 16 bytes of Z; the block is the password
// "s3cret-Pa55" in 256 zero bytes under AES-256-CFB (128-bit feedback). Computed with
//   openssl dgst -sha256 -binary Z.bin                       (the key)
//   head -c 16 Z.bin                                         (the vector)
//   openssl enc -aes-256-cfb -K <key> -iv <vector> -nopad -in block.bin
// and Z from Python's pow(Y, x, p).
TEST(HubDHContext, FixedKeysGiveTheIndependentlyComputedBlock) {
    const std::string ownPrivate =
        "1F2E3D4C5B6A798817263544536271801F2E3D4C5B6A798817263544536271801F2E3D4C5B6A79881726354453627180";
    const std::string ownPublic =
        "19E197DECE77C03182589246523AB4818DA3F33B050264BC6E967F3BF97E7DF98F561C57DD4CBDC7D1E3EAFFF029F103"
        "8C71AC19E03C0F54BE09EB89DB9433221C33D5AD94EA6715673A2D07DA29B090A3889EA7A74872BBAAD894CFD80662E2";
    const std::string peerPublic =
        "B10272E67E49B9BD670A2A4999529C8ECE09D1DA58AAF9E548957C40BC9D9B01398DBD41A10932CC56E0C6B7BB4E2CC7"
        "8F9D329F1B25FEC8C88B9545938ABCF93CA1B6E5CA1E978AECC98EDA1EF1FADD4F27547BF5D2DE82F4906ECE665C4F47";
    const std::string block =
        "4439EB80418B756D1602789088334D8086EDDF1E3A67F4CF3D97DB6A44999CFCA7496B51B7DC8DA970D0B4D666BA82FC"
        "BD9ABE76A4F9931662FF4B5F69BAA0BFA074B9DF55B10B355E43DE7BF380AECDD97E95CD57B82866EBA9C3C15FCDA70C"
        "6A7CF4C8216F68FB76F6AB1D7126A2654A6C657C0C0DAF017E5E3A5B5E97564E1233C34AB2130577F4CA3CE14AA697D1"
        "BFA2EF7E10FF3F960C24AA5CA8CAE0A2ADF758B378018600F202B180D3B978C45953DE3974F3492460F90AC1A23E2016"
        "C6C89C68A2A65DABED3A751A35B3E320A688A6D1B7CC8509E6A84BE602686C3E601A8D6A3AC832C7D930640DC7D8FC71"
        "6FAEB97E1592E14E95150BA28D35FE1A";
    qz_core_ns::HubDHContext context;
    ASSERT_TRUE(context.Create());
    EXPECT_EQ(context.UseKeyPair(ownPrivate), ownPublic);
    ASSERT_TRUE(context.SetPeerPublicKey(peerPublic));
    EXPECT_EQ(context.Encrypt("s3cret-Pa55"), block);
    // Exponents outside 1 .. the group's order, and other texts, are refused.
    EXPECT_EQ(context.UseKeyPair("00"), "");
    EXPECT_EQ(context.UseKeyPair(std::string(192, 'F')), "");
    EXPECT_EQ(context.UseKeyPair("1f"), "");
    EXPECT_EQ(context.UseKeyPair("ABC"), "");
}

}  // namespace
