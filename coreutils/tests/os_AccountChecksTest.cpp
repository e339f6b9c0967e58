// Account checks tried as a new user of the host would meet them: the logons run in a child
// program (account_probe) under a stand-in PAM (pam_wrapper with pam_matrix, whose password
// file the test writes) and a stand-in user and group database (nss_wrapper), so nothing of
// the machine's own accounts is used.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "coreutils/testing/StandInAccounts.h"
#include "platform/testing/TestEnvironment.h"

using qz_platform_testing::ChildProcess;
using qz_platform_testing::Slurp;
using qz_platform_testing::TestEnvironment;

namespace {

const std::string kProbe = QZ_TEST_BINARY_DIR "/coreutils/account_probe";
const std::string kLong31(31, 'n');
const std::string kLong32(32, 'n');
const std::string kSecret31 = "S3cret-of-thirty-one-characters";
const std::string kSecret32 = "S3cret-of-thirty-two-characters!";

using Account = qz_coreutils_testing::StandInAccount;

const std::vector<Account> kAccounts = {
    {"alice", "alice-pass-1", "palvoren", {"users"}},
    {"bob", "b0b-Secret!", "palvoren", {"users", "Administrators"}},
    {"carol", "carol-pass-3", "palvoren", {"users", "administrators"}},
    {"dave", "dave-pass-4", "elsewhere", {"users", "Administrators"}},
    {"erin", "erin-alt-pass", "palvoren_alt", {"users"}},
    {kLong31, kSecret31, "palvoren", {"users"}},
    {kLong32, "long-name-pass", "palvoren", {"users"}},
    {"frank", kSecret32, "palvoren", {"users"}},
};

class AccountChecks : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qz_coreutils_testing::StandInAccountsAvailable())
            GTEST_SKIP() << "pam_wrapper, pam_matrix or nss_wrapper is not installed (Debian libpam-wrapper, "
                            "libnss-wrapper): the account checks need them to run without the host's accounts";
        qz_coreutils_testing::WriteStandInAccounts(m_env.Dir(), kAccounts, {"palvoren", "palvoren_alt"});
    }

    // Runs the probe with the checks (op, user, password) and returns its output.
    std::string Run(const std::vector<std::string>& checks, const std::string& service = "") {
        const std::string dir = m_env.Dir();
        qz_coreutils_testing::StandInAccountEnvironment accounts(dir);
        std::vector<std::string> argv{kProbe};
        if (!service.empty()) argv.push_back("--service=" + service);
        argv.insert(argv.end(), checks.begin(), checks.end());
        const std::string out = dir + "/probe.out";
        std::filesystem::remove(out);
        ChildProcess probe(argv, out);
        int status = 0;
        EXPECT_TRUE(probe.Wait(20000, &status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << Slurp(out);
        return Slurp(out);
    }

    static std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
        return lines;
    }

    TestEnvironment m_env;
};

const Account& Named(const std::string& name) {
    for (const Account& a : kAccounts)
        if (a.name == name) return a;
    throw std::logic_error(name);
}

}  // namespace

TEST_F(AccountChecks, LogonAndAdministratorChecksFollowPasswordsServicesAndTheExactGroupName) {
    struct {
        const char* op;
        std::string user;
        std::string password;
        int expected;
        const char* why;
    } cases[] = {
        {"check", "alice", Named("alice").password, 1, "a valid user"},
        {"admin", "alice", Named("alice").password, 0, "outside the group"},
        {"check", "bob", Named("bob").password, 1, "a member of Administrators"},
        {"admin", "bob", Named("bob").password, 1, "a member of Administrators"},
        {"check", "bob", "b0b-secret!", 0, "a wrong password"},
        {"admin", "bob", "b0b-secret!", 0, "a wrong password"},
        {"admin", "carol", Named("carol").password, 0, "a member of administrators only"},
        {"check", "dave", Named("dave").password, 0, "allowed on another PAM service only"},
        {"check", "erin", Named("erin").password, 0, "allowed on another PAM service only"},
        {"check", "mallory", "guess", 0, "unknown"},
        {"check", kLong31, kSecret31, 1, "31 characters of name and password"},
        {"check", kLong32, Named(kLong32).password, 0, "a name of 32 characters"},
        {"check", "frank", kSecret32, 0, "a password of 32 characters"},
        {"check", "alice", "", 0, "an empty password"},
    };
    std::vector<std::string> args;
    for (const auto& c : cases) args.insert(args.end(), {c.op, c.user, c.password});
    const std::string output = Run(args);

    std::vector<std::string> results;
    for (const std::string& line : Lines(output, ""))
        if (line.rfind("check ", 0) == 0 || line.rfind("admin ", 0) == 0) results.push_back(line);
    size_t row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.user + ": " + c.why);
        ASSERT_LT(row, results.size());
        EXPECT_EQ(results[row++], std::string(c.op) + " " + c.user + " " + std::to_string(c.expected));
    }

    // One "LogonUser failed" per refused logon, with the reason's code; the unknown name is
    // also reported by the account look-up. Nothing else is logged.
    std::map<std::string, int> logged;
    for (const std::string& line : Lines(output, "LOG|")) ++logged[line];
    const std::map<std::string, int> expected = {
        {"2|10000346|LogonUser failed [1326]", 4},  // two wrong passwords, the unknown name, the empty password
        {"2|10000346|LogonUser failed [1327]", 2},  // the other services
        {"2|10000346|LogonUser failed [87]", 2},    // refused before PAM is asked
        {"2|10000345|LookupAccountName failed [1332]", 1},
    };
    EXPECT_EQ(logged, expected);

    // No password, nor half of one, appears in anything the checks wrote.
    for (const auto& c : cases) {
        if (c.password.size() < 4) continue;
        EXPECT_EQ(output.find(c.password), std::string::npos) << c.password;
        EXPECT_EQ(output.find(c.password.substr(0, c.password.size() / 2)), std::string::npos) << c.password;
    }
}

TEST_F(AccountChecks, TheLogonsUseThePamServiceOfTheSetting) {
    const std::vector<std::string> checks = {"check", "erin", Named("erin").password, "check", "alice",
                                             Named("alice").password};
    EXPECT_EQ(Lines(Run(checks, "palvoren_alt"), "check "), (std::vector<std::string>{"erin 1", "alice 0"}));
    EXPECT_EQ(Lines(Run(checks), "check "), (std::vector<std::string>{"erin 0", "alice 1"}));
}
