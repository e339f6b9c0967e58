#include "plvsource/GuiCommandListener.h"

#include <cstdint>
#include <exception>
#include <string>

#include "config/CoreConfig.h"
#include "core/BlindCarrier.h"
#include "core/Header.h"
#include "core/RecordSupport.h"
#include "core/TransactionCodes.h"
#include "coreutils/Version.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/AccountChecks.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "coreutils/osabstraction/RegistryKey.h"
#include "coreutils/osabstraction/SysThread.h"
#include "messaging/QZMException.h"
#include "plvsource/ClientRelay.h"
#include "plvsource/ControlState.h"
#include "plvsource/ExchangeLogin.h"
#include "plvsource/ListenThread.h"
#include "plvsource/status/RequestSlotTable.h"
#include "users/LoginAttemptLimiter.h"
#include "users/UserManager.h"

std::unique_ptr<qz_core_ns::LoginReq> PendingClientLogin;

namespace {

constexpr int32_t kGlobalExchange = 79;
constexpr int16_t kLoginFlagsKey = 185;
constexpr int16_t kVersionInfoKey = 194;
constexpr int32_t kLocalLoginAttempts = 5;
constexpr uint32_t kLocalLoginWindowSeconds = 60;

// The one holder of the login threads; each start overwrites it.
qz_coreutils_ns::SysThreadContext g_loginThread;

qz_core_ns::LoginAttemptLimiter& LocalLoginAttempts() {
    static qz_core_ns::LoginAttemptLimiter limiter(kLocalLoginAttempts, kLocalLoginWindowSeconds);
    return limiter;
}

// The login request of an envelope; null when it carries none.
qz_core_ns::LoginReq* LoginOf(const qz_core_ns::Request& request) {
    return dynamic_cast<qz_core_ns::LoginReq*>(request.Payload());
}

// Attachment 185 as an integer (0 when absent; it stays) and attachment 194 as a text.
void ReadLoginAttachments(qz_core_ns::LoginReq& login, int32_t& flags, std::string& versions) {
    flags = 0;
    if (!login.GetIntAttachment(kLoginFlagsKey, flags, false)) flags = 0;
    versions.clear();
    login.GetAttachment(kVersionInfoKey, versions);
}

void AppendVersion(std::string& versions, const std::string& tag, const std::string& vrmf) {
    if (!versions.empty()) versions += ",";
    versions += tag + vrmf;
}

// The simulator's program below the installation folder of the registry.
std::string SimulatorPath() {
    std::string root = "C:\\qz";
    qz_coreutils_ns::RegistryKey key;
    if (key.Open(qz_platform::RegistryHive::LocalMachine, "Software\\Quenmark\\Installation", qz_platform::kKeyRead) == 0) {
        char value[128] = {};
        uint32_t size = sizeof value;
        if (key.QueryString("INSTALLROOT", value, &size) == 0) root = qz_core_ns::detail::FieldText(value, sizeof value);
    }
    return root + "\\qzsim\\QZSimManager.exe";
}

// The local logon's answer to the GUI, under the process lock.
void PublishNtLoginReply(int32_t logonOk, int32_t administrator) {
    qz_core_ns::Header header;
    header.exchange() = logonOk;
    header.requestId() = administrator;
    header.trnCode() = qz_core_ns::QZ_NT_LOGIN_REPLY;
    qz_coreutils_ns::QZCriticalSectionLock guard(GetProcessLock());
    ProtectedSend(10136093, 10136094, [&] { GlobalSession().CreateSender(kGuiSubject, 0).Send(header); });
}

}  // namespace

bool HandleGlobalLogin(const qz_core_ns::Request& request) {
    try {
        qz_core_ns::LoginReq* login = LoginOf(request);
        if (login == nullptr) return false;
        int32_t flags = 0;
        std::string versions;
        ReadLoginAttachments(*login, flags, versions);
        if (login->Fields().cltAddress == 0) return false;
        AppendVersion(versions, "PalvorenVRMF=", qz_coreutils_ns::Version(nullptr).GetVRMF());
        if (versions.find("PalvorenMFCVRMF=") == std::string::npos && CoreConfig::IsSimLocal()) {
            const std::string simulator = SimulatorPath();
            AppendVersion(versions, "QZSIMVRMF=", qz_coreutils_ns::Version(simulator.c_str()).GetVRMF());
        }
        const auto& f = login->Fields();
        const std::string user = qz_core_ns::detail::FieldText(f.traderId);
        std::string password = qz_core_ns::detail::FieldText(f.passwd);
        qz_core_ns::GetUserManager()->RequestLogin(user.c_str(), password.c_str(), nullptr, flags, versions.c_str());
        std::fill(password.begin(), password.end(), '\0');
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool HandlePasswordChange(const qz_core_ns::Request& request) {
    qz_core_ns::LoginReq* received = LoginOf(request);
    if (received == nullptr) return false;
    qz_core_ns::LoginReq login(*received);
    int32_t flags = 0;
    std::string versions;
    ReadLoginAttachments(login, flags, versions);
    AppendVersion(versions, "PalvorenVRMF=", qz_coreutils_ns::Version(nullptr).GetVRMF());
    const auto& f = login.Fields();
    const std::string user = qz_core_ns::detail::FieldText(f.traderId);
    std::string password = qz_core_ns::detail::FieldText(f.passwd);
    std::string newPassword = qz_core_ns::detail::FieldText(f.chgPasswd);
    qz_core_ns::GetUserManager()->RequestLogin(user.c_str(), password.c_str(), newPassword.c_str(), flags,
                                               versions.c_str());
    std::fill(password.begin(), password.end(), '\0');
    std::fill(newPassword.begin(), newPassword.end(), '\0');
    return true;
}

int LoginThread(void* argument) {
    const auto slot = static_cast<int32_t>(reinterpret_cast<intptr_t>(argument));
    palvoren_status::RequestSlotTable& slots = palvoren_status::GetRequestSlotTable();
    qz_core_ns::Request request;
    std::string replySubject;
    if (slots.GetRequest(slot, request, replySubject) == 0) return 0;
    qz_core_ns::LoginReq* login = LoginOf(request);
    const std::string user = login != nullptr ? qz_core_ns::detail::FieldText(login->Fields().traderId) : std::string();
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10136092, "Local Login for user '%s' started, requestslot: %d",
                          user.c_str(), slot);
    int32_t logonOk = 0;
    int32_t administrator = 0;
    if (login != nullptr) {
        std::string password = qz_core_ns::detail::FieldText(login->Fields().passwd);
        logonOk = qz_coreutils_ns::CheckWindowsLogon(user.c_str(), password.c_str());
        administrator = qz_coreutils_ns::IsWindowsAdministrator(user.c_str(), password.c_str());
        std::fill(password.begin(), password.end(), '\0');
    }
    PublishNtLoginReply(logonOk, administrator);
    slots.ReleaseRequest(slot);
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityInfo, 10136095, "Local Login done, requestslot: %d", slot);
    return 0;
}

void LSPalvGUI::DeliverPendingClientLogin() {
    std::unique_ptr<qz_core_ns::LoginReq> login = std::move(PendingClientLogin);
    if (!login) return;
    try {
        qz_core_ns::Request request(login.get());
        request.header.trnCode() = qz_core_ns::QZ_SETUP_REQUEST;
        GlobalSession().CreateSender(kGuiSubject, 0).Send(request);
    } catch (const QZMException& e) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136058, "QZMException: %s",
                              e.what().c_str());
    } catch (const std::exception& e) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136059, "Exception: %s", e.what());
    }
}

void LSPalvGUI::StartLocalLogin(const qz_core_ns::Request& request, const std::string& replySubject) {
    const qz_core_ns::LoginReq* login = LoginOf(request);
    const std::string user = login != nullptr ? qz_core_ns::detail::FieldText(login->Fields().traderId) : std::string();
    const qz_core_ns::LoginAttemptLimiter::Result attempt = LocalLoginAttempts().Attempt(user, CurrentTime32());
    if (attempt != qz_core_ns::LoginAttemptLimiter::kAllowed) {
        if (attempt == qz_core_ns::LoginAttemptLimiter::kRefusedFirst)
            qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityWarning, 0,
                                  "Local login for user '%s' refused: more than %d attempts within %u s", user.c_str(),
                                  kLocalLoginAttempts, kLocalLoginWindowSeconds);
        PublishNtLoginReply(0, 0);
        return;
    }
    // A full slot table answers at once instead of starting a thread without a request.
    const int32_t slot = palvoren_status::GetRequestSlotTable().AddRequest(request, replySubject);
    if (slot == 0) {
        PublishNtLoginReply(0, 0);
        return;
    }
    if (qz_coreutils_ns::SysThreadCreate(&g_loginThread, &LoginThread, reinterpret_cast<void*>(static_cast<intptr_t>(slot)),
                                         "LoginThread", 1, __FILE__, __LINE__) != 0) {
        palvoren_status::GetRequestSlotTable().ReleaseRequest(slot);
        PublishNtLoginReply(0, 0);
    }
}

void LSPalvGUI::HandleMessage(const ListenerMessage& message) {
    qz_stream_ns::Streamable* const record = message.record;
    LastActivityTime.store(CurrentTime32());
    m_iLine = __LINE__;
    const qz_stream_ns::DOVmSubject replySubject = ReplySubjectOf(message.reply);
    DeliverPendingClientLogin();
    const uint16_t classCode = ClassCodeOf(record);
    if (classCode == kRequestClassCode) {
        const auto* request = dynamic_cast<const qz_core_ns::Request*>(record);
        if (request == nullptr) return;
        const qz_core_ns::Header& header = request->header;
        m_iLine = __LINE__;
        switch (header.trnCode()) {
            case qz_core_ns::QZ_LOGIN_REQUEST:
                // The universal login of exchange 79 is the user manager's.
                if (header.exchange() == kGlobalExchange) {
                    HandleGlobalLogin(*request);
                } else {
                    HandleExchangeLogin(message.reply, message.session, *request);
                }
                break;
            case qz_core_ns::QZ_LOGIN_CHANGE_PASSWORD:
                HandlePasswordChange(*request);
                break;
            case qz_core_ns::QZ_NT_LOGIN_REQUEST:
                StartLocalLogin(*request, SubjectText(replySubject));
                break;
            case qz_core_ns::QZ_PROC_STAT_REQUEST:
            case qz_core_ns::QZ_PROC_STAT_DUMP: {
                std::string subject = std::string(kPalvServersSubject) + qz_coreutils_ns::IdToCachedText(header.exchange());
                if (subject.back() == '.') subject += "0";
                ProtectedSend(10136061, 10136062,
                              [&] { message.session.CreateSender(subject.c_str(), 0).Send(*request); });
                break;
            }
            case qz_core_ns::QZ_FILTER_GW:
                RebuildServerStatusListeners();
                break;
            default:
                break;
        }
        return;
    }
    if (classCode == kReplyClassCode) {
        const auto* reply = dynamic_cast<const qz_core_ns::Reply*>(record);
        m_iLine = __LINE__;
        if (reply != nullptr && reply->header.trnCode() == qz_core_ns::QZ_EXCHANGE_LOGIN)
            ForwardMessage(message.session, kClientBroadcastSubject, *reply, replySubject);
        return;
    }
    if (classCode != kHeaderClassCode) return;
    const auto* header = dynamic_cast<const qz_core_ns::Header*>(record);
    if (header == nullptr) return;
    m_iLine = __LINE__;
    switch (header->trnCode()) {
        case qz_core_ns::QZ_COMM_RESTART:
            // The GUI gives the wait in milliseconds.
            RestartDelay.store(header->requestId() * 1000);
            ShutdownComponents();
            break;
        case qz_core_ns::QZ_GLOBAL_EXIT:
            ShutdownComponents();
            break;
        default:
            break;
    }
}
