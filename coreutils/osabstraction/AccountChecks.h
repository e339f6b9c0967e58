#pragma once
// Whether a user name and password log on to this host, and whether that user belongs to the
// group "Administrators". Logons go through PAM (the service named by the configuration key
// below); group membership comes from the system's group database.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace qz_coreutils_ns {

// The PAM service of the logons, and the one used when the key is absent.
inline constexpr const char* kLogonServiceKey = "AConfig.Core.LogonPamService";
inline constexpr const char* kDefaultLogonService = "palvoren";
// The group whose members count as administrators (exact letter case).
inline constexpr const char* kAdministratorsGroup = "Administrators";
// User names and passwords are held in fields of this size: 31 characters at most.
inline constexpr size_t kLogonFieldSize = 32;

// What a successful logon gives: the account it was made for. Closing it is destroying it.
class LogonToken {
public:
    LogonToken(std::string userName, bool hasPrimaryGroup, gid_t primaryGroup)
        : m_userName(std::move(userName)), m_hasPrimaryGroup(hasPrimaryGroup), m_primaryGroup(primaryGroup) {}
    const std::string& UserName() const { return m_userName; }
    // The account's groups, by name, from the group database; false (logged) when the list
    // cannot be read or would not fit the group list's 2048 bytes.
    bool GroupNames(std::vector<std::string>* names) const;

private:
    std::string m_userName;
    bool m_hasPrimaryGroup;
    gid_t m_primaryGroup;
};

// Logs the user on (PAM authentication and account check); null when the logon fails, with
// "LogonUser failed [%d]" (10000346) on the core logger and the reason's code as the thread's
// last error (1326 a wrong name or password, 1327 an account restriction, 1793 an expired
// account, 1330 an expired password, 1907 a password that must change, 87 an empty name or a
// name or password of 32 characters or more, which is refused before PAM is asked). A name the user database
// does not know is logged "LookupAccountName failed [%d]" (10000345) and the logon is still
// tried. No password, nor any part of one, is ever logged; the copies made here are wiped
// after use (the one handed to PAM is PAM's to free).
std::unique_ptr<LogonToken> LogonWindowsUser(const char* userName, const char* password);

// 1 when the logon succeeds, else 0.
int CheckWindowsLogon(const char* userName, const char* password);

// 1 when the user logs on and is a member of the group "Administrators", else 0. A failure to
// read the group list is logged "GetTokenInformation failed [%d]" (10000347).
int IsWindowsAdministrator(const char* userName, const char* password);

}  // namespace qz_coreutils_ns
