#pragma once
// Accounts of the host as a test's child process meets them: a stand-in PAM (pam_wrapper with
// its pam_matrix module, whose password file the test writes) and a stand-in user and group
// database (nss_wrapper), so that nothing of the machine's own accounts is used. The including
// test target defines QZ_PAM_WRAPPER_LIB, QZ_NSS_WRAPPER_LIB and QZ_PAM_MATRIX_MODULE (empty
// when the Debian packages libpam-wrapper and libnss-wrapper are not installed).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qz_coreutils_testing {

struct StandInAccount {
    std::string name;
    std::string password;
    std::string service;  // the PAM service the password is good for
    std::vector<std::string> groups;
};

inline bool StandInAccountsAvailable() {
    return !std::string(QZ_PAM_WRAPPER_LIB).empty() && !std::string(QZ_NSS_WRAPPER_LIB).empty() &&
           !std::string(QZ_PAM_MATRIX_MODULE).empty();
}

// The password file, the user and group databases and a PAM configuration for each service
// below the folder; PAM's fallback service "other" knows nobody.
inline void WriteStandInAccounts(const std::string& dir, const std::vector<StandInAccount>& accounts,
                                 const std::vector<std::string>& services) {
    std::filesystem::create_directories(dir + "/pam.d");
    std::ofstream passdb(dir + "/passdb"), passwd(dir + "/passwd"), group(dir + "/group");
    std::map<std::string, std::vector<std::string>> members;
    int uid = 1001;
    for (const StandInAccount& a : accounts) {
        passdb << a.name << ":" << a.password << ":" << a.service << "\n";
        passwd << a.name << ":x:" << uid << ":" << uid << "::/nonexistent:/bin/false\n";
        group << a.name << ":x:" << uid << ":\n";
        for (const auto& g : a.groups) members[g].push_back(a.name);
        ++uid;
    }
    int gid = 2000;
    for (const auto& [name, list] : members) {
        group << name << ":x:" << gid++ << ":";
        for (size_t i = 0; i < list.size(); ++i) group << (i ? "," : "") << list[i];
        group << "\n";
    }
    std::ofstream(dir + "/nobody");
    std::vector<std::pair<std::string, std::string>> files{{"other", "nobody"}};
    for (const std::string& service : services) files.emplace_back(service, "passdb");
    for (const auto& [service, users] : files) {
        std::ofstream file(dir + "/pam.d/" + service);
        for (const char* kind : {"auth", "account", "password", "session"})
            file << kind << " required " << QZ_PAM_MATRIX_MODULE << " passdb=" << dir << "/" << users << "\n";
    }
}

// An environment variable set for the object's lifetime, restored after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_old) {
            ::setenv(m_name, m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// While it lives, the processes the test starts log on through the stand-ins of the folder.
class StandInAccountEnvironment {
public:
    explicit StandInAccountEnvironment(const std::string& dir)
        : m_preload("LD_PRELOAD", std::string(QZ_PAM_WRAPPER_LIB) + ":" + QZ_NSS_WRAPPER_LIB),
          m_pam("PAM_WRAPPER", "1"),
          m_pamDir("PAM_WRAPPER_SERVICE_DIR", dir + "/pam.d"),
          // The sanitizer build cannot load PAM with RTLD_DEEPBIND; Debian's pam_wrapper 1.1.4
          // reads the switch under uid_wrapper's name.
          m_deepBind("PAM_WRAPPER_DISABLE_DEEPBIND", "1"),
          m_deepBindAsRead("UID_WRAPPER_DISABLE_DEEPBIND", "1"),
          m_passwd("NSS_WRAPPER_PASSWD", dir + "/passwd"),
          m_group("NSS_WRAPPER_GROUP", dir + "/group"),
          m_asanOptions("ASAN_OPTIONS", AsanOptions()) {}

private:
    static std::string AsanOptions() {
        const char* asan = std::getenv("ASAN_OPTIONS");
        return std::string(asan != nullptr ? asan : "") + (asan != nullptr && *asan ? ":" : "") +
               "verify_asan_link_order=0";
    }

    ScopedEnv m_preload, m_pam, m_pamDir, m_deepBind, m_deepBindAsRead, m_passwd, m_group, m_asanOptions;
};

}  // namespace qz_coreutils_testing
