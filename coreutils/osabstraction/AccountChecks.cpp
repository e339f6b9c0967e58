#include "coreutils/osabstraction/AccountChecks.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/ConfigLookup.h"
#include "platform/LastError.h"

namespace qz_coreutils_ns {

namespace {

// The reasons of a failed logon, in the numbering the callers know.
constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorLogonFailure = 1326;
constexpr uint32_t kErrorAccountRestriction = 1327;
constexpr uint32_t kErrorPasswordExpired = 1330;
constexpr uint32_t kErrorNoneMapped = 1332;
constexpr uint32_t kErrorAccountExpired = 1793;
constexpr uint32_t kErrorPasswordMustChange = 1907;

// The token's group list: it holds fewer than this many bytes of group ids.
constexpr size_t kGroupListBytes = 2048;

void LogCode(uint32_t messageId, const char* format, uint32_t code) {
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, messageId, format, static_cast<int>(code));
}

// A logon field of kLogonFieldSize characters, wiped when it goes.
class LogonField {
public:
    LogonField() = default;
    ~LogonField() { ::explicit_bzero(m_text, sizeof m_text); }
    LogonField(const LogonField&) = delete;
    LogonField& operator=(const LogonField&) = delete;

    // False, keeping nothing, for a text that does not fit (kLogonFieldSize characters or more).
    bool Assign(const char* text) {
        const char* source = text != nullptr ? text : "";
        const size_t length = ::strnlen(source, kLogonFieldSize);
        if (length >= kLogonFieldSize) return false;
        std::memcpy(m_text, source, length);
        m_text[length] = '\0';
        return true;
    }
    const char* Text() const { return m_text; }

private:
    char m_text[kLogonFieldSize] = {};
};

// What the conversation answers: the user name to a visible prompt, the password to a hidden one.
struct Answers {
    const char* userName;
    const char* password;
};

void FreeReplies(pam_response* replies, int count) {
    for (int i = 0; i < count; ++i) {
        if (replies[i].resp == nullptr) continue;
        ::explicit_bzero(replies[i].resp, std::strlen(replies[i].resp));
        std::free(replies[i].resp);
    }
    std::free(replies);
}

int Converse(int count, const pam_message** messages, pam_response** responses, void* data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG || data == nullptr) return PAM_CONV_ERR;
    const auto* answers = static_cast<const Answers*>(data);
    auto* replies = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (replies == nullptr) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const char* answer = nullptr;
        switch (messages[i]->msg_style) {
            case PAM_PROMPT_ECHO_OFF: answer = answers->password; break;
            case PAM_PROMPT_ECHO_ON: answer = answers->userName; break;
            case PAM_ERROR_MSG:
            case PAM_TEXT_INFO: continue;
            default: FreeReplies(replies, count); return PAM_CONV_ERR;
        }
        // PAM frees the answers it is given.
        replies[i].resp = ::strdup(answer);
        if (replies[i].resp == nullptr) {
            FreeReplies(replies, count);
            return PAM_BUF_ERR;
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
}

// One PAM transaction, ended when it goes.
class PamTransaction {
public:
    PamTransaction(const std::string& service, const char* userName, const pam_conv* conversation)
        : m_result(::pam_start(service.c_str(), userName, conversation, &m_handle)) {}
    ~PamTransaction() {
        if (m_handle != nullptr) ::pam_end(m_handle, m_result);
    }
    PamTransaction(const PamTransaction&) = delete;
    PamTransaction& operator=(const PamTransaction&) = delete;

    // The password is checked, then the account (expiry, restrictions); empty passwords never pass.
    int LogOn() {
        if (m_result != PAM_SUCCESS) return m_result;
        m_result = ::pam_authenticate(m_handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
        if (m_result == PAM_SUCCESS) m_result = ::pam_acct_mgmt(m_handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
        return m_result;
    }

private:
    pam_handle_t* m_handle = nullptr;
    int m_result;
};

uint32_t LogonErrorCode(int pamResult) {
    switch (pamResult) {
        case PAM_ACCT_EXPIRED: return kErrorAccountExpired;
        case PAM_AUTHTOK_EXPIRED: return kErrorPasswordExpired;
        case PAM_NEW_AUTHTOK_REQD: return kErrorPasswordMustChange;
        case PAM_PERM_DENIED: return kErrorAccountRestriction;
        default: return kErrorLogonFailure;
    }
}

std::string LogonService() {
    std::string service;
    if (!ConfigGetString(kLogonServiceKey, &service) || service.empty()) service = kDefaultLogonService;
    return service;
}

// The account's primary group from the user database; false (logged) when it is not known there.
bool LookUpAccount(const char* userName, gid_t* primaryGroup) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    int rc;
    while ((rc = ::getpwnam_r(userName, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    const bool known = rc == 0 && found != nullptr;
    if (known) *primaryGroup = found->pw_gid;
    ::explicit_bzero(buffer.data(), buffer.size());  // the entry's password field included
    // Some databases report a name they do not know as an error of their own.
    const bool notFound = rc == 0 || rc == ENOENT || rc == ESRCH || rc == EBADF || rc == EPERM;
    if (!known)
        LogCode(10000345, "LookupAccountName failed [%d]", notFound ? kErrorNoneMapped : qz_platform::ErrorFromErrno(rc));
    return known;
}

std::string GroupName(gid_t group) {
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* found = nullptr;
    int rc;
    while ((rc = ::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    return rc == 0 && found != nullptr && found->gr_name != nullptr ? found->gr_name : "";
}

}  // namespace

bool LogonToken::GroupNames(std::vector<std::string>* names) const {
    constexpr int kCapacity = static_cast<int>(kGroupListBytes / sizeof(gid_t));
    constexpr gid_t kNoGroup = static_cast<gid_t>(-1);
    std::vector<gid_t> groups(kCapacity);
    int count = kCapacity;
    const gid_t primary = m_hasPrimaryGroup ? m_primaryGroup : kNoGroup;
    if (::getgrouplist(m_userName.c_str(), primary, groups.data(), &count) < 0 ||
        static_cast<size_t>(count) * sizeof(gid_t) >= kGroupListBytes) {
        LogCode(10000347, "GetTokenInformation failed [%d]", kErrorInsufficientBuffer);
        return false;
    }
    names->clear();
    for (int i = 0; i < count; ++i) {
        if (groups[i] == kNoGroup) continue;
        std::string name = GroupName(groups[i]);
        if (!name.empty()) names->push_back(std::move(name));
    }
    return true;
}

std::unique_ptr<LogonToken> LogonWindowsUser(const char* userName, const char* password) {
    LogonField user, secret;
    if (userName == nullptr || *userName == '\0' || !user.Assign(userName) || !secret.Assign(password)) {
        qz_platform::SetLastError(qz_platform::kErrorInvalidParameter);
        LogCode(10000346, "LogonUser failed [%d]", qz_platform::kErrorInvalidParameter);
        return nullptr;
    }
    gid_t primaryGroup = 0;
    const bool known = LookUpAccount(user.Text(), &primaryGroup);
    Answers answers{user.Text(), secret.Text()};
    const pam_conv conversation{&Converse, &answers};
    PamTransaction transaction(LogonService(), user.Text(), &conversation);
    const int result = transaction.LogOn();
    if (result != PAM_SUCCESS) {
        const uint32_t code = LogonErrorCode(result);
        qz_platform::SetLastError(code);
        LogCode(10000346, "LogonUser failed [%d]", code);
        return nullptr;
    }
    qz_platform::SetLastError(qz_platform::kErrorSuccess);
    return std::make_unique<LogonToken>(user.Text(), known, primaryGroup);
}

int CheckWindowsLogon(const char* userName, const char* password) {
    return LogonWindowsUser(userName, password) != nullptr ? 1 : 0;
}

int IsWindowsAdministrator(const char* userName, const char* password) {
    std::unique_ptr<LogonToken> token = LogonWindowsUser(userName, password);
    if (!token) return 0;
    std::vector<std::string> groups;
    const bool read = token->GroupNames(&groups);
    token.reset();
    if (!read) return 0;
    int result = 0;
    for (const std::string& group : groups)  // every group is looked at
        if (group == kAdministratorsGroup) result = 1;
    return result;
}

}  // namespace qz_coreutils_ns
