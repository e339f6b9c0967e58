#include "plvsource/ExchangeLogin.h"

#include <cryptopp/dh.h>
#include <cryptopp/hex.h>
#include <cryptopp/osrng.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "core/DHCipher.h"
#include "core/DHMessages.h"
#include "core/DHParamFileGroups.h"
#include "core/DHParams.h"
#include "core/Header.h"
#include "core/LoginReq.h"
#include "core/TransactionCodes.h"
#include "coreutils/Directories.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "coreutils/osabstraction/SysThread.h"
#include "plvsource/ClientRelay.h"
#include "plvsource/ControlState.h"
#include "plvsource/ListenThread.h"
#include "plvsource/status/ExchangeStatusTable.h"

namespace {

constexpr uint32_t kPasswordLength = sizeof(qz_core_ns::detail::LoginReqBlockCopyableBase::passwd);
constexpr unsigned kEnhancedGroupBits = 512;

// One creation of the parameter file: the thread and what it writes. Written on the listener
// thread before the thread starts and read by it; a new creation starts only after the thread
// of the last one has been let go.
struct DHCreation {
    qz_coreutils_ns::SysThreadContext thread;
    std::string path;
    bool enhanced = false;
    uint32_t now = 0;
};
// Kept until exit: a creation thread may still be writing when the process ends.
DHCreation& Creation() {
    static DHCreation* creation = new DHCreation();
    return *creation;
}

// Used on the listener thread only.
DHThreadTimer* g_timer = nullptr;
int32_t g_timerPeriodMs = kDHThreadTimerPeriodMs;
DHParamClock g_clock = nullptr;

uint32_t Now() { return g_clock != nullptr ? g_clock() : CurrentTime32(); }

// The hosts of the risk servers the GUI's exchange logins went to, the latest last; a site has
// few, the oldest goes past this many.
constexpr size_t kLoginHostsKept = 256;
std::vector<uint32_t> g_loginHosts;

void NoteLoginHost(uint32_t host) {
    const auto it = std::find(g_loginHosts.begin(), g_loginHosts.end(), host);
    if (it != g_loginHosts.end()) g_loginHosts.erase(it);
    if (g_loginHosts.size() >= kLoginHostsKept) g_loginHosts.erase(g_loginHosts.begin());
    g_loginHosts.push_back(host);
}

void LogInfo(uint32_t id, const char* text) {
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, id, "%s", text);
}

// Wipes the password of the login copy when the login's handling ends, whatever the road.
class PasswordWipe {
public:
    explicit PasswordWipe(qz_core_ns::LoginReq& login) : m_login(login) {}
    ~PasswordWipe() { Wipe(); }
    PasswordWipe(const PasswordWipe&) = delete;
    PasswordWipe& operator=(const PasswordWipe&) = delete;
    void Wipe() { CryptoPP::SecureWipeBuffer(reinterpret_cast<uint8_t*>(m_login.Fields().passwd), kPasswordLength); }

private:
    qz_core_ns::LoginReq& m_login;
};

// Starts a creation unless one runs (a login that needs one while it runs joins it), and the
// timer that waits for it unless it exists.
void StartDHCreation(qz_stream_ns::DOVmSession& session, int32_t exchange, uint32_t address) {
    DHCreation& creation = Creation();
    if (creation.thread.threadHandle == nullptr) {
        creation.path = DHParamFilePath();
        creation.enhanced = qz_core_ns::UseEnhancedDHParam();
        creation.now = Now();
        if (qz_coreutils_ns::SysThreadCreate(&creation.thread, &DHCreateThread, nullptr, "DHCreateThread", 0,
                                             __FILE__, __LINE__) != 0) {
            qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 0,
                                  "HandleExchangeLogin: DHCreateThread could not be started");
            creation.thread = qz_coreutils_ns::SysThreadContext();
            return;
        }
    }
    if (g_timer == nullptr) {
        try {
            g_timer = new (std::nothrow) DHThreadTimer(session, exchange, address, g_timerPeriodMs);
        } catch (const std::exception& e) {
            qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 0,
                                  "HandleExchangeLogin: no DHThreadTimer: %s", e.what());
        }
    }
    LogInfo(10136113, "HandleExchangeLogin: Distributing DHParams before logging in!");
}

// QZ_LOGIN_REJECT to the GUI and then to the clients, with the GUI's reply address.
void RejectLogin(qz_stream_ns::DOVmSession& session, qz_core_ns::Reply& answer, PasswordWipe& wipe,
                 const qz_stream_ns::DOVmSubject& replySubject) {
    wipe.Wipe();
    answer.header.trnCode() = qz_core_ns::QZ_LOGIN_REJECT;
    ForwardMessage(session, kGuiSubject, answer, replySubject);
    ForwardMessage(session, kClientBroadcastSubject, answer, replySubject);
}

bool HasPeerParams(int32_t exchange, uint32_t address) {
    uint8_t key[qz_core_ns::kDHPublicKeyCapacity];
    char params[qz_core_ns::kDHParamTextCapacity];
    uint32_t keyLength = 0, paramLength = 0;
    return qz_core_ns::FindPeerDHParams(exchange, address, key, &keyLength, params, &paramLength) == 1;
}

// The hexadecimal DER text of a new safe-prime group: p, q = (p - 1) / 2, g.
std::string GenerateEnhancedGroup() {
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::DH dh;
    dh.AccessGroupParameters().GenerateRandomWithKeySize(rng, kEnhancedGroupBits);
    std::string hex;
    CryptoPP::HexEncoder encoder(new CryptoPP::StringSink(hex), true);
    dh.GetGroupParameters().DEREncode(encoder);
    encoder.MessageEnd();
    return hex;
}

// The text under a temporary name beside the path, then renamed over it.
bool ReplaceFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + "." + std::to_string(::getpid()) + ".tmp";
    ::unlink(temporary.c_str());  // a leftover of an interrupted run, never followed
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0660);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0660) == 0;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

}  // namespace

std::string DHParamFilePath() { return std::string(qz_coreutils_ns::GetConfigDirectory()) + kDHParamFileName; }

bool WriteDHParamFile(const std::string& path, bool enhanced, uint32_t now) {
    const std::string text =
        enhanced ? GenerateEnhancedGroup() : qz_core_ns::DHParamFileGroup(now % qz_core_ns::kDHParamFileGroupCount);
    return ReplaceFile(path, text);
}

int DHCreateThread(void*) {
    const DHCreation& creation = Creation();
    try {
        if (!WriteDHParamFile(creation.path, creation.enhanced, creation.now))
            qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityWarning, 0,
                                  "DHCreateThread: the parameter file %s could not be written: %s",
                                  creation.path.c_str(), std::strerror(errno));
    } catch (const std::exception& e) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 0,
                              "DHCreateThread: no Diffie Hellman group made: %s", e.what());
    }
    return static_cast<int>(kDHCreateThreadExitCode);
}

bool CheckDHCreationDone() {
    DHCreation& creation = Creation();
    if (creation.thread.threadHandle == nullptr) return false;
    uint32_t code = qz_coreutils_ns::kSysStillActive;
    qz_coreutils_ns::SysThreadJoin(&creation.thread, &code, 0);
    if (code != kDHCreateThreadExitCode) return false;
    qz_coreutils_ns::SysThreadJoinAndClose(&creation.thread, nullptr, 0);
    BroadcastDHParams();
    return true;
}

void BroadcastDHParams() {
    qz_core_ns::DHAgreement file;
    if (file.LoadDomainFile(DHParamFilePath()) != 0 || file.DomainText().size() > qz_core_ns::kDHParamTextCapacity) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityDebug, 10136127, "%s",
                              "BroadcastDHParams: Loading the DH Parameter file failed!");
        return;
    }
    qz_core_ns::DHParam params;
    auto& b = params.BlockData();
    b.iPGParamsLen = static_cast<int32_t>(file.DomainText().size());
    std::memcpy(b.szPGParams, file.DomainText().data(), file.DomainText().size());
    qz_core_ns::Reply reply(&params);
    reply.header.trnCode() = qz_core_ns::QZ_DH_PARAMS;
    const std::string subject = std::string(kPalvServersSubject) + qz_coreutils_ns::IdToCachedText(0);
    ProtectedSend(10136128, 10136129, [&] { GlobalSession().CreateSenderFromString(subject, 0).Send(reply); });
}

int HandleExchangeLogin(qz_stream_ns::DOVmSender* reply, qz_stream_ns::DOVmSession& session,
                        const qz_core_ns::Request& request) {
    const qz_stream_ns::DOVmSubject replySubject = ReplySubjectOf(reply);
    const auto* received = dynamic_cast<const qz_core_ns::LoginReq*>(request.Payload());
    if (received == nullptr) {
        qz_core_ns::Header header(request.header);
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityWarning, 0,
                              "HandleExchangeLogin: login request of exchange %d without a login, dropped",
                              header.exchange());
        return 0;
    }
    qz_core_ns::LoginReq login(*received);
    PasswordWipe wipe(login);
    qz_core_ns::Reply answer(&login);
    static_cast<qz_core_ns::Header&>(answer.header) = request.header;
    const int32_t exchange = answer.header.exchange();
    palvoren_status::ExchangeStatusTable& table = palvoren_status::GetExchangeStatusTable();

    uint32_t address = login.Fields().srvAddress;
    if (address == 0) address = table.FirstServerAddress(exchange);
    if (!HasPeerParams(exchange, address)) StartDHCreation(session, exchange, address);

    std::string server;
    if (!table.FindServerName(exchange, kPalvServerService, address, server) &&
        !table.FindLowestServer(exchange, address, server)) {
        RejectLogin(session, answer, wipe, replySubject);
        return 0;
    }
    // Only enciphered: without agreed parameters for that server the login is not sent at all.
    if (!HasPeerParams(exchange, address) || !login.EncryptBuffer(exchange, address, login.Fields().passwd,
                                                                   static_cast<int32_t>(kPasswordLength))) {
        qz_core_ns::PublishDHInit(session, server);
        RejectLogin(session, answer, wipe, replySubject);
        return 0;
    }
    wipe.Wipe();
    qz_core_ns::Request forwarded(&login);
    static_cast<qz_core_ns::Header&>(forwarded.header) = request.header;
    ProtectedSend(10136114, 10136115, [&] {
        const qz_stream_ns::DOVmSubject inbox(OwnInboxSubject(), session.GetServiceNumber());
        GlobalSession().CreateSenderFromString(server, 0).SendWithReply(forwarded, inbox);
    });
    // Its answer is taken from that risk server's host only.
    NoteLoginHost(address);
    return 1;
}

bool ExchangeLoginWentToHost(uint32_t host) {
    return std::find(g_loginHosts.begin(), g_loginHosts.end(), host) != g_loginHosts.end();
}

DHThreadTimer::DHThreadTimer(qz_stream_ns::DOVmSession& session, int32_t exchange, uint32_t address,
                             int32_t periodMs)
    : m_iExchange(exchange), m_iAddress(address) {
    CreateTimer(session, periodMs, true, true);
}

void DHThreadTimer::HandleTimer(qz_stream_ns::DOVmSession&, qz_stream_ns::DOVmTimerHandle&) {
    if (!CheckDHCreationDone()) return;
    if (g_timer == this) g_timer = nullptr;
    Close();
}

DHThreadTimer* PendingDHThreadTimer() { return g_timer; }

void DeleteDHThreadTimer() {
    delete g_timer;
    g_timer = nullptr;
}

void SetDHParamClock(DHParamClock clock) { g_clock = clock; }

void SetDHThreadTimerPeriod(int32_t periodMs) { g_timerPeriodMs = periodMs; }
