// The GUI's local logon checks end to end: a listening server process whose logons go through
// the stand-in PAM and user database of the test, and the administration GUI in the test
// process. Each check runs on a login thread of its own and is answered with
// QZ_NT_LOGIN_REPLY (exchange: the logon succeeded, requestId: a member of "Administrators").
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/BlindCarrier.h"
#include "core/Header.h"
#include "core/LoginReq.h"
#include "core/TransactionCodes.h"
#include "coreutils/testing/StandInAccounts.h"
#include "plvsource/tests/MainRoadFixture.h"
#include "users/tests/LoginPeers.h"

using namespace palvoren_testing;
using users_test::HeardRecord;
using users_test::RecordingPeer;

namespace {

const std::vector<qz_coreutils_testing::StandInAccount> kAccounts = {
    {"alice", "Alice-Local-41", "palvoren", {"users"}},
    {"bob", "Bob-Local-42", "palvoren", {"users", "Administrators"}},
};

// The turn is a base so that it is taken before the processes start and given back after they stop.
class LocalLogins : private qz_coreutils_testing::StandInAccountsTurn, public MainRoad {
protected:
    void SetUp() override {
        if (!qz_coreutils_testing::StandInAccountsAvailable())
            GTEST_SKIP() << "pam_wrapper, pam_matrix or nss_wrapper is not installed (Debian libpam-wrapper, "
                            "libnss-wrapper): the local logons need them to run without the host's accounts";
        const std::string dir = site.Env().Dir() + "/accounts";
        qz_coreutils_testing::WriteStandInAccounts(dir, kAccounts, {"palvoren"});
        {
            // Only the server process logs on through the stand-ins.
            qz_coreutils_testing::StandInAccountEnvironment accounts(dir);
            MainRoad::SetUp();
        }
        if (HasFatalFailure()) return;
        m_gui = std::make_unique<RecordingPeer>(site.DaemonPort(), std::vector<std::string>{kToGui});
        ASSERT_TRUE(m_gui->Up());
    }

    // Sends the check and waits for its answer: (exchange, requestId) of the reply.
    std::pair<int32_t, int32_t> Check(const char* user, const char* password) {
        qz_core_ns::LoginReq login;
        std::strcpy(login.Fields().traderId, user);
        std::strcpy(login.Fields().passwd, password);
        qz_core_ns::Request request;
        request.SetPayload(&login, true);
        request.header.trnCode() = qz_core_ns::QZ_NT_LOGIN_REQUEST;
        const size_t before = m_gui->Heard(kToGui, qz_core_ns::QZ_NT_LOGIN_REPLY).size();
        m_gui->Send(kGuiCommands, request);
        const auto replies = m_gui->Wait(kToGui, qz_core_ns::QZ_NT_LOGIN_REPLY, before + 1, 10000);
        if (replies.size() <= before) return {-1, -1};
        const qz_core_ns::Header h = replies[before].As<qz_core_ns::Header>();
        return {h.exchange(), h.requestId()};
    }

    std::unique_ptr<RecordingPeer> m_gui;
};

}  // namespace

TEST_F(LocalLogins, LogonsAnswerWhetherTheUserLoggedOnAndIsAnAdministrator) {
    EXPECT_EQ(Check("bob", "Bob-Local-42"), std::make_pair(1, 1));
    EXPECT_EQ(Check("alice", "Alice-Local-41"), std::make_pair(1, 0));
    EXPECT_EQ(Check("bob", "wrong-password"), std::make_pair(0, 0));
    EXPECT_EQ(Check("nobody", "Nobody-Local-43"), std::make_pair(0, 0));
    EXPECT_TRUE(WaitUntil([&] { return PalvorenSite::CountOf(Logs(), "Local Login done, requestslot: ") == 4; }, 5000));
    EXPECT_NE(Logs().find("Local Login for user 'bob' started, requestslot: "), std::string::npos);
    for (const char* secret : {"Bob-Local-42", "Alice-Local-41", "wrong-password", "Nobody-Local-43"})
        EXPECT_EQ((Logs() + site.Output()).find(secret), std::string::npos) << secret;
}

TEST_F(LocalLogins, TheSixthAttemptOfAUserWithinTheMinuteIsRefusedUnchecked) {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Check("alice", "wrong-password"), std::make_pair(0, 0)) << i;
    // Refused without a logon, even with the right password; logged once.
    EXPECT_EQ(Check("alice", "Alice-Local-41"), std::make_pair(0, 0));
    EXPECT_EQ(Check("alice", "Alice-Local-41"), std::make_pair(0, 0));
    EXPECT_TRUE(WaitUntil(
        [&] { return Logs().find("Local login for user 'alice' refused: more than 5 attempts within 60 s") != std::string::npos; },
        5000));
    EXPECT_EQ(PalvorenSite::CountOf(Logs(), "Local login for user 'alice' refused"), 1);
    EXPECT_TRUE(WaitUntil([&] { return PalvorenSite::CountOf(Logs(), "Local Login done, requestslot: ") == 5; }, 5000));
    EXPECT_EQ(PalvorenSite::CountOf(Logs(), "Local Login for user 'alice' started"), 5);
    // Another user is not held up.
    EXPECT_EQ(Check("bob", "Bob-Local-42"), std::make_pair(1, 1));
    EXPECT_EQ((Logs() + site.Output()).find("Alice-Local-41"), std::string::npos);
}

namespace {

// How often the bytes occur in the shared-memory objects of the namespace (the daemon's pool
// and its banks, the server's and the peers' objects).
size_t OccurrencesInSharedMemory(const std::string& objectNamespace, const std::string& bytes) {
    size_t n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
        if (entry.path().filename().string().rfind(objectNamespace, 0) != 0) continue;
        const std::string content = qz_platform_testing::Slurp(entry.path().string());
        for (size_t at = content.find(bytes); at != std::string::npos; at = content.find(bytes, at + 1)) ++n;
    }
    return n;
}

}  // namespace

// Twenty logons at once, each with a password of its own: once they are answered, none of the
// passwords is left in the pool's buffers, which every process of the host's group can read.
TEST_F(LocalLogins, TwentyConcurrentLogonsLeaveNoPasswordInSharedMemory) {
    constexpr int kLogons = 20;
    std::vector<std::string> secrets;
    for (int i = 0; i < kLogons; ++i) secrets.push_back("Pool-Scan-Secret-" + std::to_string(100 + i) + "-Qx");
    const size_t before = m_gui->Heard(kToGui, qz_core_ns::QZ_NT_LOGIN_REPLY).size();
    for (int i = 0; i < kLogons; ++i) {
        qz_core_ns::LoginReq login;
        std::strcpy(login.Fields().traderId, ("scanuser" + std::to_string(i)).c_str());
        std::strcpy(login.Fields().passwd, secrets[i].c_str());
        qz_core_ns::Request request;
        request.SetPayload(&login, true);
        request.header.trnCode() = qz_core_ns::QZ_NT_LOGIN_REQUEST;
        m_gui->Send(kGuiCommands, request);
    }
    ASSERT_EQ(m_gui->Wait(kToGui, qz_core_ns::QZ_NT_LOGIN_REPLY, before + kLogons, 30000).size(), before + kLogons)
        << Logs();
    ASSERT_TRUE(WaitUntil(
        [&] { return PalvorenSite::CountOf(Logs(), "Local Login done, requestslot: ") == kLogons; }, 10000));
    const std::string objects = site.Env().Namespace();
    ASSERT_FALSE(objects.empty());
    for (const std::string& secret : secrets) EXPECT_EQ(OccurrencesInSharedMemory(objects, secret), 0u) << secret;
    // The scan finds what a message without a secret leaves behind: its subject.
    qz_core_ns::Header plain;
    plain.trnCode() = qz_core_ns::QZ_PING_ALL;
    m_gui->Send("POOL.SCAN.MARKER.4711", plain);
    EXPECT_TRUE(WaitUntil([&] { return OccurrencesInSharedMemory(objects, "POOL.SCAN.MARKER.4711") > 0; }, 5000));
}
