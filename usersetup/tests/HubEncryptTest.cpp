// The hub's password encryptor against a server-side context of the same group.
#include <gtest/gtest.h>


#include <string>

#include "core/DHCipher.h"
#include "usersetup/hub/HubEncrypt.h"

using qz_usersetup::HubEncrypt;

namespace {

bool IsUpperHex(const std::string& text) {
    return text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

TEST(HubEncrypt, OwnKeyIsUpperHexAndNoServerKeyAtFirst) {
    HubEncrypt e;
    EXPECT_FALSE(e.GetPublicKey().empty());
    EXPECT_TRUE(IsUpperHex(e.GetPublicKey()));
    EXPECT_EQ(e.GetPublicKey().size() % 2, 0u);
    EXPECT_FALSE(e.HasServerKey());
    EXPECT_EQ(e.Encrypt("secret"), "");
    HubEncrypt other;
    EXPECT_NE(e.GetPublicKey(), other.GetPublicKey());
}

// The server agrees the same key: both sides encipher a password to the same 512 characters.
TEST(HubEncrypt, AgreesWithTheServerAndEnciphersTheWholeBlock) {
    qz_core_ns::HubDHContext server;
    ASSERT_TRUE(server.Create());
    const std::string serverKey = server.MakePublicKey();
    HubEncrypt hub;
    hub.SetServerPublicKey(serverKey);
    ASSERT_TRUE(hub.HasServerKey());
    ASSERT_TRUE(server.SetPeerPublicKey(hub.GetPublicKey()));
    for (const std::string& password : {std::string(), std::string("pa55word"), std::string(255, 'x')}) {
        SCOPED_TRACE(password.size());
        const std::string cipher = hub.Encrypt(password);
        EXPECT_EQ(cipher.size(), 512u);
        EXPECT_TRUE(IsUpperHex(cipher));
        EXPECT_EQ(cipher, server.Encrypt(password));
        EXPECT_EQ(cipher, hub.Encrypt(password));  // started afresh every call
    }
    EXPECT_NE(hub.Encrypt("a"), hub.Encrypt("b"));
}

// Bad texts leave no key, a later good one gives it back, an empty one clears it.
TEST(HubEncrypt, ServerKeyHeldOnlyAfterASuccessfulAgreement) {
    qz_core_ns::HubDHContext server;
    ASSERT_TRUE(server.Create());
    const std::string good = server.MakePublicKey();
    struct Case {
        const char* name;
        std::string key;
    };
    const Case bad[] = {{"lower case", std::string(good.size(), 'a')},
                        {"not hex", std::string(good.size(), 'G')},
                        {"odd length", good.substr(1)},
                        {"too short", "0102"},
                        {"zero value", std::string(good.size(), '0')}};
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        HubEncrypt hub;
        hub.SetServerPublicKey(c.key);
        EXPECT_FALSE(hub.HasServerKey());
        EXPECT_EQ(hub.Encrypt("pw"), "");
        hub.SetServerPublicKey(good);
        EXPECT_TRUE(hub.HasServerKey());
        // A failed agreement after a good one clears the key rather than keep the old one.
        hub.SetServerPublicKey(c.key);
        EXPECT_FALSE(hub.HasServerKey());
        EXPECT_EQ(hub.Encrypt("pw"), "");
    }
    HubEncrypt hub;
    hub.SetServerPublicKey(good);
    hub.SetServerPublicKey("");
    EXPECT_FALSE(hub.HasServerKey());
}

TEST(HubEncrypt, PasswordOfTheBlockSizeOrMoreBuildsNothing) {
    qz_core_ns::HubDHContext server;
    ASSERT_TRUE(server.Create());
    HubEncrypt hub;
    hub.SetServerPublicKey(server.MakePublicKey());
    ASSERT_TRUE(hub.HasServerKey());
    EXPECT_EQ(hub.Encrypt(std::string(256, 'x')), "");
    EXPECT_EQ(hub.Encrypt(std::string(1000, 'x')), "");
    EXPECT_EQ(hub.Encrypt(std::string(255, 'x')).size(), 512u);
}

}  // namespace
