// The enciphering of a login request for one login server, the deciphering of its answers and
// the rules by which an answer decides a login.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "users/UserManager.h"
#include "users/UserRecords.h"
#include "users/tests/LoginServerKeys.h"

using namespace qz_core_ns;
using users_test::LoginServerKeys;

namespace {

// A request enciphered for the server, as the user manager sends it.
CCoreUser Request(LoginServerKeys& server, const char* newPassword = nullptr) {
    CCoreUser request("bob", "bob-secret", 1000, 0, "GuiVRMF=1");
    if (newPassword != nullptr) request.SetAttachment(kNewPasswordKey, newPassword);
    const DHParam p = server.Params();
    const auto& b = p.BlockData();
    EXPECT_TRUE(request.Encrypt(b.szPGParams, static_cast<uint32_t>(b.iPGParamsLen), b.szPubKey,
                                static_cast<uint32_t>(b.iPubKeyLen)));
    return request;
}

// The server's answer to the request: the password (and the new one) enciphered back for the
// sender, exchange logins with their passwords when asked.
CCoreUser Answer(LoginServerKeys& server, const CCoreUser& request, bool loginOk, bool withLogins) {
    CCoreUser answer;
    answer.m_sName = request.m_sName;
    answer.Fields().requestTime = request.Fields().requestTime;
    answer.Fields().m_bLoginOK = loginOk;
    // Every item goes back for the sender's key of the request's last item: the one its
    // agreement holds now.
    std::vector<std::string> texts;
    for (const std::string& blob : request.m_encryptedData) {
        texts.emplace_back();
        EXPECT_TRUE(server.Decipher(blob, texts.back()));
    }
    for (const std::string& text : texts) answer.m_encryptedData.push_back(server.EncipherForSender(text));
    std::string newPassword;
    if (request.GetAttachment(kNewPasswordKey, newPassword)) answer.SetAttachment(kNewPasswordKey, "");
    if (withLogins) {
        for (int32_t id : {5, 12}) {
            CLogin& l = answer.m_mapLogins[id];
            l.Fields().m_iId = id;
            l.m_encryptedData.push_back(server.EncipherForSender("exch-pw-" + std::to_string(id)));
        }
    }
    return answer;
}

}  // namespace

TEST(LoginRequests, APasswordTravelsEncipheredForOneLoginServerOnly) {
    LoginServerKeys first("DOMAIN1", "10.0.0.1"), second("DOMAIN2", "10.0.0.2");
    CCoreUser login = Request(first);
    EXPECT_TRUE(login.m_sPassword.empty());
    ASSERT_EQ(login.m_encryptedData.size(), 1u);
    EXPECT_TRUE(first.IsFor(login.m_encryptedData[0]));
    EXPECT_FALSE(second.IsFor(login.m_encryptedData[0]));
    std::string text;
    EXPECT_TRUE(first.Decipher(login.m_encryptedData[0], text));
    EXPECT_EQ(text, "bob-secret");
    // A password change: attachment 157 stays, empty, and the new password is the second item.
    CCoreUser change = Request(second, "bob-new");
    std::string attachment = "x";
    EXPECT_TRUE(change.GetAttachment(kNewPasswordKey, attachment));
    EXPECT_TRUE(attachment.empty());
    ASSERT_EQ(change.m_encryptedData.size(), 2u);
    EXPECT_TRUE(second.Decipher(change.m_encryptedData[1], text));
    EXPECT_EQ(text, "bob-new");
    // The exchange logins' passwords are enciphered into their own lists.
    CCoreUser withLogins("bob", "pw", 1, 0, "");
    withLogins.m_mapLogins[5].m_sPassword = "exch";
    const DHParam p = first.Params();
    ASSERT_TRUE(withLogins.Encrypt(p.BlockData().szPGParams, static_cast<uint32_t>(p.BlockData().iPGParamsLen),
                                   p.BlockData().szPubKey, static_cast<uint32_t>(p.BlockData().iPubKeyLen)));
    EXPECT_TRUE(withLogins.m_mapLogins[5].m_sPassword.empty());
    ASSERT_EQ(withLogins.m_mapLogins[5].m_encryptedData.size(), 1u);
    // An empty password is not enciphered: the request cannot be made.
    CCoreUser empty("bob", "", 1, 0, "");
    EXPECT_FALSE(empty.Encrypt(p.BlockData().szPGParams, static_cast<uint32_t>(p.BlockData().iPGParamsLen),
                               p.BlockData().szPubKey, static_cast<uint32_t>(p.BlockData().iPubKeyLen)));
}

TEST(LoginRequests, AnAnswerIsDecipheredIntoItsPasswords) {
    LoginServerKeys server("DOMAIN1", "10.0.0.1");
    CCoreUser change = Request(server, "bob-new");
    CCoreUser answer = Answer(server, change, true, true);
    ASSERT_TRUE(answer.Decrypt());
    EXPECT_EQ(answer.m_sPassword, "bob-secret");
    std::string newPassword;
    EXPECT_TRUE(answer.GetAttachment(kNewPasswordKey, newPassword));
    EXPECT_EQ(newPassword, "bob-new");
    EXPECT_EQ(answer.m_mapLogins[5].m_sPassword, "exch-pw-5");
    EXPECT_EQ(answer.m_mapLogins[12].m_sPassword, "exch-pw-12");
    EXPECT_TRUE(answer.m_encryptedData.empty());
    // Nothing to decipher, or an item that is no cipher of this process's: false.
    CCoreUser none;
    EXPECT_FALSE(none.Decrypt());
    CCoreUser garbage;
    garbage.m_encryptedData = {std::string(40, 'g')};
    EXPECT_FALSE(garbage.Decrypt());
    EXPECT_EQ(garbage.m_encryptedData.size(), 1u);
}

// A peer that heard the request answers it under a key pair of its own: the items decipher, but
// they were not made with the login server's key, and only that key's items are deciphered.
TEST(LoginRequests, OnlyItemsMadeWithTheLoginServersKeyAreDeciphered) {
    LoginServerKeys server("DOMAIN1", "10.0.0.1"), peer("PEER", "10.0.0.1");
    for (bool change : {false, true}) {
        const CCoreUser request = Request(server, change ? "bob-new" : nullptr);
        CCoreUser real = Answer(server, request, true, true);
        EXPECT_TRUE(real.EveryItemMadeWith(server.PublicKey())) << change;
        EXPECT_FALSE(real.EveryItemMadeWith(peer.PublicKey())) << change;
        ASSERT_TRUE(real.DecryptFrom(server.PublicKey())) << change;
        EXPECT_EQ(real.m_sPassword, "bob-secret");

        CCoreUser forged;
        forged.m_sName = "bob";
        forged.Fields().m_bLoginOK = true;
        // As many items as the request, each for the sender key of its last.
        for (size_t i = 0; i < request.m_encryptedData.size(); ++i)
            forged.m_encryptedData.push_back(peer.EncipherForSenderOf(request.m_encryptedData.back(), "any"));
        if (change) forged.SetAttachment(kNewPasswordKey, "");
        EXPECT_FALSE(forged.EveryItemMadeWith(server.PublicKey())) << change;
        EXPECT_TRUE(forged.EveryItemMadeWith(peer.PublicKey())) << change;
        CCoreUser copy = forged;
        EXPECT_FALSE(copy.DecryptFrom(server.PublicKey())) << change;
        EXPECT_EQ(copy.m_encryptedData.size(), forged.m_encryptedData.size());
        // Without the key, the peer's items decipher: what a forged success relied on.
        EXPECT_TRUE(forged.Decrypt()) << change;
        EXPECT_EQ(forged.m_sPassword, "any");
    }
    // One exchange login's password under another key spoils the whole answer.
    const CCoreUser request = Request(server);
    CCoreUser mixed = Answer(server, request, true, true);
    mixed.m_mapLogins[12].m_encryptedData = {peer.EncipherForSenderOf(request.m_encryptedData.back(), "exch")};
    EXPECT_FALSE(mixed.EveryItemMadeWith(server.PublicKey()));
    EXPECT_FALSE(mixed.DecryptFrom(server.PublicKey()));
    // A blob that is not whole carries no key.
    CCoreUser cut = Answer(server, request, true, false);
    cut.m_encryptedData[0].resize(10);
    EXPECT_FALSE(cut.EveryItemMadeWith(server.PublicKey()));
}

TEST(LoginRequests, TheFirstRuleThatAppliesDecidesAnAnswer) {
    LoginServerKeys server("DOMAIN1", "10.0.0.1"), peer("PEER", "10.0.0.1");
    // kOtherText: under the server's own key, but not the password asked (what a program that
    // only claims the key gets when its cipher text happens to decipher).
    enum Items { kServers, kGarbage, kPeers, kOtherText };
    struct Case {
        const char* name;
        bool loginOk;
        Items items;
        std::vector<int16_t> keys;
        LoginDecision::Verdict verdict;
        int32_t key;
    };
    const Case cases[] = {
        {"accepted", true, kServers, {}, LoginDecision::kSucceeded, 0},
        {"accepted with both texts: 160 wins", true, kServers, {195, 160, 162}, LoginDecision::kSucceeded, 160},
        {"accepted with the second text", true, kServers, {195}, LoginDecision::kSucceeded, 195},
        {"password changed", true, kServers, {158}, LoginDecision::kPasswordChanged, 0},
        {"accepted but not decipherable: open", true, kGarbage, {160}, LoginDecision::kOpen, 0},
        {"changed but not decipherable: open", true, kGarbage, {158}, LoginDecision::kOpen, 0},
        {"accepted under another key: open", true, kPeers, {160}, LoginDecision::kOpen, 0},
        {"changed under another key: open", true, kPeers, {158}, LoginDecision::kOpen, 0},
        {"accepted with another password: open", true, kOtherText, {160}, LoginDecision::kOpen, 0},
        {"changed with another password: open", true, kOtherText, {158}, LoginDecision::kOpen, 0},
        {"expired beats inactive", false, kServers, {166, 161}, LoginDecision::kPasswordExpired, 161},
        {"change failed", false, kServers, {159, 166}, LoginDecision::kPasswordChangeFailed, 159},
        {"inactive beats too many failures", false, kServers, {167, 166}, LoginDecision::kLoginFailed, 166},
        {"too many failures", false, kServers, {167}, LoginDecision::kLoginFailed, 167},
        {"refused without a reason: open", false, kServers, {160, 195}, LoginDecision::kOpen, 0},
        {"refused, texts not deciphered", false, kGarbage, {166}, LoginDecision::kLoginFailed, 166},
    };
    for (const Case& c : cases) {
        CCoreUser request = Request(server);
        CCoreUser answer = Answer(server, request, c.loginOk, false);
        if (c.items == kGarbage) answer.m_encryptedData = {std::string(40, 'g')};
        if (c.items == kPeers) answer.m_encryptedData = {peer.EncipherForSenderOf(request.m_encryptedData[0], "pw")};
        if (c.items == kOtherText) answer.m_encryptedData = {server.EncipherForSender("bob-secreT")};
        for (int16_t key : c.keys) answer.SetAttachment(key, "text " + std::to_string(key));
        const LoginDecision d = DecideLoginResponse(answer, server.PublicKey(), "bob-secret", "");
        EXPECT_EQ(d.verdict, c.verdict) << c.name;
        EXPECT_EQ(d.key, c.key) << c.name;
        if (c.key != 0) {
            EXPECT_EQ(d.text, "text " + std::to_string(c.key)) << c.name;
        }
        if (c.verdict == LoginDecision::kSucceeded && c.key == 160) {
            EXPECT_EQ(d.notice, "text 162") << c.name;
        }
        if (c.verdict == LoginDecision::kSucceeded) {
            EXPECT_EQ(answer.m_sPassword, "bob-secret") << c.name;
        }
    }
}

TEST(LoginRequests, AChangedPasswordCountsOnlyWithBothPasswordsAsAsked) {
    LoginServerKeys server("DOMAIN1", "10.0.0.1");
    const struct {
        const char* password;
        const char* newPassword;
        LoginDecision::Verdict verdict;
    } cases[] = {
        {"bob-secret", "bob-new", LoginDecision::kPasswordChanged},
        {"bob-secret", "bob-other", LoginDecision::kOpen},
        {"bob-other", "bob-new", LoginDecision::kOpen},
    };
    for (const auto& c : cases) {
        CCoreUser request = Request(server, "bob-new");
        CCoreUser answer = Answer(server, request, true, false);
        answer.SetAttachment(158, "changed");
        const LoginDecision d = DecideLoginResponse(answer, server.PublicKey(), c.password, c.newPassword);
        EXPECT_EQ(d.verdict, c.verdict) << c.password << " " << c.newPassword;
    }
}
