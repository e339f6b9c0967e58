#include "config/ExchangeConfig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "config/AConfig.h"
#include "config/CoreConfig.h"
#include "config/SiteHosts.h"
#include "config/agile/ConfigLoader.h"
#include "config/agile/DataStore.h"
#include "config/agile/ExchangeIdTable.h"
#include "config/xmlhelp/XMLHelp.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/log/RepeatThrottle.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "coreutils/osabstraction/QZCriticalSection.h"
#include "messaging/QZMException.h"

using qz_coreutils_ns::AddressText;

namespace {

using qz_coreutils_ns::QZCriticalSection;
using qz_coreutils_ns::QZCriticalSectionLock;
using qz_log::kSeverityError;
using qz_log::kSeverityInfo;
using qz_log::kSeverityWarning;

constexpr const char* kGuiSubject = "_LOCAL.DODOD.Palvoren2GUI";
constexpr const char* kClientSubject = "_LOCAL.DODOD.Palvoren2Client";
constexpr int kOpenAttempts = 6;  // the first and five retries
constexpr int32_t kRefusalLogSeconds = 10;

struct RefusalLog {
    int32_t last = 0;
    int32_t notLogged = 0;
};

// The kinds of refusal, each logged once per interval.
enum class Refusal {
    kRequestNamesAnotherHost,
    kRequestReplyNotInbox,
    kRequestFromStranger,
    kOfferNotAsked,
    kOfferFromAnotherHost,
    kAskNotLive,
    kAskNotAllowed,
};

struct ExchangeState {
    QZCriticalSection lock{3000};
    std::unique_ptr<qz_stream_ns::DOVmSession> local;
    std::unique_ptr<qz_stream_ns::DOVmSession> remote;
    int32_t nextRequest = 0;
    ExchangeConfigLink link = DefaultExchangeConfigLink();
    // The request this server sent last and has not yet taken a file for.
    bool asked = false;
    uint32_t askedAddress = 0;
    int32_t askedRevision = 0;
    int32_t askedAt = 0;
    // The inbound transfer that was accepted, and the revision it must carry.
    bool receiving = false;
    int32_t receivingRevision = 0;
    // Refusals of each kind are logged once per interval, with the count of those not logged.
    std::map<Refusal, RefusalLog> refusals;
};

ExchangeState& State() {
    static ExchangeState* state = new ExchangeState();  // used by the transfer's callbacks until exit
    return *state;
}

int32_t Now(const ExchangeState& s) {
    return s.link.now ? s.link.now() : static_cast<int32_t>(std::time(nullptr));
}

void LogCore(int32_t severity, uint32_t id, const std::string& text) {
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), severity, id, "%s", text.c_str());
}

// The other lines that a peer's message can cause (a request served, a revision that cannot be
// read, a received file that fails its checks) go through one throttle, by id.
void LogPeerCaused(int32_t severity, uint32_t id, const std::string& text) {
    static qz_log::RepeatThrottle throttle;
    const uint64_t n = throttle.Admit(id);
    if (n == 0) return;
    LogCore(severity, id, text + qz_log::RepeatThrottle::CountNote(n));
}

void LogApp(uint32_t id, const char* text) { qz_log::QZLogger::Log(GetAppLogger(), kSeverityError, id, "%s", text); }

// The host of an address inbox ("_INBOX.<host in hex>.<...>"), in network byte order.
bool InboxAddress(const std::string& subject, uint32_t& address) {
    static constexpr const char* kPrefix = "_INBOX.";
    if (subject.rfind(kPrefix, 0) != 0) return false;
    const char* hex = subject.c_str() + std::strlen(kPrefix);
    char* end = nullptr;
    errno = 0;
    const unsigned long host = std::strtoul(hex, &end, 16);
    if (end == hex || *end != '.' || errno != 0 || host > 0xFFFFFFFFul) return false;
    address = htonl(static_cast<uint32_t>(host));
    return true;
}

// Under the lock.
void LogRefusal(ExchangeState& s, Refusal kind, const std::string& text) {
    RefusalLog& log = s.refusals[kind];
    const int32_t now = Now(s);
    if (log.last != 0 && now - log.last < kRefusalLogSeconds) {
        ++log.notLogged;
        return;
    }
    std::string line = text;
    if (log.notLogged > 0) line += " (" + std::to_string(log.notLogged) + " more refused since the last report)";
    log.last = now;
    log.notLogged = 0;
    LogCore(kSeverityWarning, 0, line);
}

void LogInstallFailure(const std::string& reason) {
    LogPeerCaused(kSeverityError, 10001226, "Updated AConfig file failed: " + reason);
}

int32_t MaxFileSize() {
    int32_t bound = kECDefaultMaxFileSize;
    if (!AConfig().GetInt(kECMaxFileSizeKey, &bound) || bound <= 0) bound = kECDefaultMaxFileSize;
    return bound;
}

// Closes the descriptor and removes the received file on every way out but a successful move.
class ReceivedFile {
public:
    explicit ReceivedFile(std::string path) : m_path(std::move(path)) {}
    ~ReceivedFile() {
        if (m_fd >= 0) ::close(m_fd);
        if (!m_kept) ::unlink(m_path.c_str());
    }
    bool Open() {
        m_fd = ::open(m_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        return m_fd >= 0;
    }
    int Fd() const { return m_fd; }
    void Keep() { m_kept = true; }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_kept = false;
};

bool ReadAll(int fd, size_t size, std::string& text) {
    text.resize(size);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, text.data() + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int Move(const ExchangeState& s, const char* from, const char* to) {
    return s.link.rename ? s.link.rename(from, to) : ::rename(from, to);
}

bool SyncFolderOf(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Keeps the current main file as "<file>.bak": written beside it under a fresh name, synced and
// renamed over the old backup. A missing main file needs no backup.
bool KeepBackup(const ExchangeState& s, const std::string& mainPath, std::string& reason) {
    const int in = ::open(mainPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        if (errno == ENOENT) return true;
        reason = "could not read " + mainPath + " for its backup: " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    std::string text;
    const bool read = ::fstat(in, &st) == 0 && ReadAll(in, static_cast<size_t>(st.st_size), text);
    ::close(in);
    if (!read) {
        reason = "could not read " + mainPath + " for its backup";
        return false;
    }
    const std::string backup = mainPath + ".bak";
    std::string temp = backup + ".XXXXXX";
    const int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        reason = "could not create a backup beside " + mainPath + ": " + std::strerror(errno);
        return false;
    }
    ::fchmod(out, 0660);
    const bool written = WriteAll(out, text) && ::fsync(out) == 0;
    ::close(out);
    if (!written || Move(s, temp.c_str(), backup.c_str()) != 0) {
        reason = "could not write the backup " + backup + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// The revision a file carries when it loads as a configuration; false (reason given) otherwise.
bool TrialRevision(const std::string& path, int32_t& revision, std::string& reason) {
    static std::atomic<int> trials{0};
    AgileNS::DataStore scratch("ExchangeConfigTrial." + std::to_string(::getpid()) + "." +
                               std::to_string(trials.fetch_add(1)));
    AgileNS::ConfigLoader loader(scratch, AgileNS::ConfigSources());
    if (!loader.TrialLoadMainFile(path, scratch)) {
        reason = "it does not load as a configuration";
        return false;
    }
    AgileNS::TaggedValue value;
    int32_t level = 0;
    bool first = false;
    if (!scratch.GetEffectiveValue("AConfig.Meta.RevisionCount", value, level, first) ||
        value.GetKind() != AgileNS::TaggedValue::Kind::Int) {
        reason = "it carries no AConfig.Meta.RevisionCount";
        return false;
    }
    revision = value.IntValue();
    return true;
}

// The whole file of an accepted transfer has arrived as the temporary file: check it and put it
// in place of the main file. Under the exchange lock.
void InstallReceivedFile(ExchangeState& s, int32_t announced) {
    const std::string mainPath = ECFilePath(false);
    const std::string tempPath = ECFilePath(true);
    ReceivedFile received(tempPath);
    bool opened = received.Open();
    for (int attempt = 1; !opened && attempt < kOpenAttempts; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(s.link.openRetryDelayMs));
        opened = received.Open();
    }
    if (!opened) {
        LogCore(kSeverityError, 10001224, "Could not open temporary AConfig file.");
        return;
    }
    struct stat st {};
    if (::fstat(received.Fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
        LogInstallFailure(tempPath + " is not a plain file");
        return;
    }
    // The transfer stops at the bound; a file that reached it another way is refused here.
    const int32_t bound = MaxFileSize();
    if (st.st_size > bound) {
        LogInstallFailure("the file of " + std::to_string(st.st_size) + " bytes is over the bound of " +
                          std::to_string(bound) + " bytes");
        return;
    }
    try {
        std::unique_ptr<qz_xmlhelp_ns::XMLHelp> xml = qz_xmlhelp_ns::XMLHelp::Create("xerces-c");
        xml->LocateDocument(tempPath);
        xml->GetRoot(qz_xmlhelp_ns::kValidateAlways);
    } catch (const qz_xmlhelp_ns::XMLHelp::Ex& e) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), kSeverityError, 10001226,
                              "Updated AConfig file failed. XMLHelp exception: %s", e.what());
        return;
    }
    int32_t revision = 0;
    std::string reason;
    if (!TrialRevision(tempPath, revision, reason)) {
        LogInstallFailure(reason);
        return;
    }
    const int32_t local = ECGetUpdateCounter();
    if (revision != announced) {
        LogInstallFailure("it carries revision " + std::to_string(revision) + ", not the announced " +
                          std::to_string(announced));
        return;
    }
    if (revision <= local) {
        LogInstallFailure("its revision " + std::to_string(revision) + " is not above the local " +
                          std::to_string(local));
        return;
    }
    if (!KeepBackup(s, mainPath, reason)) {
        LogInstallFailure(reason);
        return;
    }
    if (::fsync(received.Fd()) != 0 || Move(s, tempPath.c_str(), mainPath.c_str()) != 0) {
        LogCore(kSeverityError, 10001225, "Could not move temporary updated AConfig file.");
        return;
    }
    received.Keep();
    SyncFolderOf(mainPath);
    if (!ExchangeIdTable::Reload()) {
        LogInstallFailure("the new file is in place but the configuration could not be reloaded");
        return;
    }
    ECBroadcastFileUpdate(kGuiSubject);
    ECBroadcastFileUpdate(kClientSubject);
}

}  // namespace

ExchangeConfigLink DefaultExchangeConfigLink() {
    ExchangeConfigLink link;
    link.now = [] { return static_cast<int32_t>(std::time(nullptr)); };
    link.rename = [](const char* from, const char* to) { return ::rename(from, to); };
    return link;
}

void ECSetLink(ExchangeConfigLink link) {
    ExchangeState& s = State();
    QZCriticalSectionLock guard(s.lock);
    s.link = std::move(link);
}

bool ECInit(const qz_stream_ns::DOVmSession* local, const qz_stream_ns::DOVmSession* remote) {
    ExchangeState& s = State();
    QZCriticalSectionLock guard(s.lock);
    s.local.reset();
    s.remote.reset();
    if (local == nullptr && remote == nullptr) {
        LogApp(10001212, "Exchange Config initialization failed since local and remote session is invalid.");
        return false;
    }
    bool result = true;
    if (local != nullptr) {
        if (local->GetReceiver()) {
            s.local = std::make_unique<qz_stream_ns::DOVmSession>(*local);
        } else {
            LogApp(10001213, "Exchange Config initialization failed; invalid local session.");
            result = false;
        }
    }
    if (remote == nullptr) return result;
    if (!remote->GetReceiver()) {
        LogApp(10001214, "Exchange Config initialization failed; invalid remote session.");
        return false;
    }
    s.remote = std::make_unique<qz_stream_ns::DOVmSession>(*remote);
    if (!s.link.initFileTransfer || s.link.initFileTransfer(*s.remote) == -1) {
        LogApp(10001215, "Exchange Config initialization failed; FTP startup failed.");
        return false;
    }
    return result;
}

void ECRelease() {
    ExchangeState& s = State();
    QZCriticalSectionLock guard(s.lock);
    s.local.reset();
    s.remote.reset();
    s.receiving = false;
    s.asked = false;
}

int32_t ECGetUpdateCounter() {
    int32_t revision = -1;
    if (!AConfig().GetInt("AConfig.Meta.RevisionCount", &revision)) {
        revision = -1;
        LogPeerCaused(kSeverityWarning, 10001216, "ECGetUpdateCounter failed.");
    }
    return revision;
}

bool ECRequestFile(const std::string& subject, const std::string& replySubject, uint32_t address, int32_t revision) {
    ExchangeState& s = State();
    QZCriticalSectionLock guard(s.lock);
    if (!s.remote) {
        LogCore(kSeverityError, 10001217, "Failed to request file; remote session in Exchange Config is invalid.");
        return false;
    }
    const int32_t now = Now(s);
    if (now <= s.nextRequest) return true;
    s.nextRequest = now + kECRequestIntervalSeconds;
    // Only a Palv server that the status table knows as live, on a host the site allows, is asked.
    if (!s.link.isLivePalvServer || !s.link.isLivePalvServer(address)) {
        LogRefusal(s, Refusal::kAskNotLive,
                   "Not requesting AConfig file " + std::to_string(revision) + " from " + AddressText(address) +
                       ": no live Palv server at that address");
        return false;
    }
    std::string why;
    if (!SiteAllowsHost(kECServersKey, address, why)) {
        LogRefusal(s, Refusal::kAskNotAllowed,
                   "Not requesting AConfig file " + std::to_string(revision) + " from " + AddressText(address) +
                       ": " + why);
        return false;
    }
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), kSeverityInfo, 10001218,
                          "Requesting AConfig file %d from Palvserver %s ( replacing %d ).", revision,
                          AddressText(address).c_str(), ECGetUpdateCounter());
    try {
        if (!s.link.publishRequest) throw QZMException("no request publisher installed");
        s.link.publishRequest(*s.remote, subject, replySubject, ThisHostAddress());
    } catch (const QZMException& e) {
        LogCore(kSeverityError, 10001219, "Failed to request AConfig file. QZM Exception: " + e.what());
        return false;
    }
    s.asked = true;
    s.askedAddress = address;
    s.askedRevision = revision;
    s.askedAt = now;
    return true;
}

bool ECAcceptsRequest(int32_t requester, const std::string& replyAddress, uint32_t sendingHost) {
    ExchangeState& s = State();
    std::function<bool(uint32_t)> isLiveServer;
    {
        QZCriticalSectionLock guard(s.lock);
        isLiveServer = s.link.isLiveServer;
    }
    // The file goes to the host the request came from, never to the one a text in it names: only
    // when the two agree, when that host is this one or a server the status table knows as live,
    // and only to an inbox of that host.
    const uint32_t from = SendingHostOf(sendingHost);
    const uint32_t named = static_cast<uint32_t>(requester);
    uint32_t inboxHost = 0;
    const char* refusal = nullptr;
    Refusal kind = Refusal::kRequestFromStranger;
    if (named != from) {
        refusal = "it came from another host";
        kind = Refusal::kRequestNamesAnotherHost;
    } else if (!InboxAddress(replyAddress, inboxHost) || inboxHost != from) {
        refusal = "its reply address is no inbox of that host";
        kind = Refusal::kRequestReplyNotInbox;
    } else if (from != ThisHostAddress() && (!isLiveServer || !isLiveServer(from))) {
        refusal = "neither this host nor a live server";
    }
    if (refusal == nullptr) return true;
    QZCriticalSectionLock guard(s.lock);
    LogRefusal(s, kind,
               "Refusing request for AConfig file from " + AddressText(named) + " (sent from " + AddressText(from) +
                   ", reply address " + replyAddress + "): " + refusal);
    return false;
}

int32_t ECHandleFileRequest(int32_t requester, const std::string& replyAddress, uint32_t sendingHost) {
    ExchangeState& s = State();
    std::unique_ptr<qz_stream_ns::DOVmSession> remote;
    ExchangeConfigLink link;
    {
        QZCriticalSectionLock guard(s.lock);
        if (!s.remote) {
            LogCore(kSeverityError, 10001220,
                    "Failed to handle file request; remote session in Exchange Config is invalid.");
            return -2;
        }
        remote = std::make_unique<qz_stream_ns::DOVmSession>(*s.remote);
        link = s.link;
    }
    // Checked again: the status table may have changed while the request waited.
    if (!ECAcceptsRequest(requester, replyAddress, sendingHost)) return -2;
    const int32_t revision = ECGetUpdateCounter();
    char line[128];
    std::snprintf(line, sizeof line, "Handling request for AConfig file ( Revision %d ) from %s", revision,
                  AddressText(SendingHostOf(sendingHost)).c_str());
    LogPeerCaused(kSeverityInfo, 10001221, line);
    if (!link.sendFile) return -2;
    return link.sendFile(*remote, replyAddress, requester, ECFilePath(false));
}

int32_t ECReceiveFileUpdate(const std::string& replyAddress, uint32_t sendingHost,
                            const std::function<int32_t(const ECOfferAnswer& answer)>& answer) {
    ExchangeState& s = State();
    ECOfferAnswer offer;
    offer.temporaryPath = ECFilePath(true);
    {
        QZCriticalSectionLock guard(s.lock);
        // The offer must come from the host asked (as the messaging layer tells it, not as the
        // reply address names it) and name an inbox of that host.
        const uint32_t from = SendingHostOf(sendingHost);
        uint32_t inboxHost = 0;
        const bool inbox = InboxAddress(replyAddress, inboxHost);
        if (!s.asked || Now(s) - s.askedAt > kECOfferWindowSeconds) {
            LogRefusal(s, Refusal::kOfferNotAsked,
                       "Refusing AConfig file offered from " + replyAddress + ": no request of it is pending");
        } else if (from != s.askedAddress || !inbox || inboxHost != s.askedAddress) {
            LogRefusal(s, Refusal::kOfferFromAnotherHost,
                       "Refusing AConfig file offered from " + replyAddress + " (sent from " + AddressText(from) +
                           "): it was asked of " + AddressText(s.askedAddress));
        } else {
            offer.take = true;
            offer.maxBytes = MaxFileSize();
            s.asked = false;  // one file per request
            s.receiving = true;
            s.receivingRevision = s.askedRevision;
        }
    }
    // The peer is answered outside the lock: a refusal reports to ECFileTransferEvent at once.
    const int32_t result = answer(offer);
    if (!offer.take) return result == 0 ? -10 : result;
    if (result != 0) {
        QZCriticalSectionLock guard(s.lock);
        s.receiving = false;
    }
    return result;
}

void ECFileTransferEvent(int32_t code) {
    ExchangeState& s = State();
    std::function<int()> processNext;
    {
        QZCriticalSectionLock guard(s.lock);
        processNext = s.link.processNextPending;
        switch (code) {
            case kECRequestTimeout:
            case kECFtpFailed:
                // The transfer says why (a file over the size bound is stopped there).
                if (s.receiving)
                    LogInstallFailure(code == kECFtpFailed ? "its transfer failed" : "its transfer timed out");
                s.receiving = false;
                break;
            case kECFtpAccept:
                break;
            case kECFtpEnd:
                // The end of a file this server sent needs nothing more.
                if (s.receiving) {
                    s.receiving = false;
                    InstallReceivedFile(s, s.receivingRevision);
                }
                break;
            default:
                return;
        }
    }
    if (processNext) processNext();
}

bool ECBroadcastFileUpdate(const std::string& subject) {
    ExchangeState& s = State();
    QZCriticalSectionLock guard(s.lock);
    if (!s.local || subject.empty()) {
        LogCore(kSeverityError, 10001222, "Failed to broadcast file update; local session in Exchange Config is invalid.");
        return false;
    }
    try {
        if (!s.link.publishNotice) throw QZMException("no notice publisher installed");
        s.link.publishNotice(*s.local, subject);
    } catch (const QZMException& e) {
        LogCore(kSeverityError, 10001223,
                "QZM exception when trying to broadcast file update on subject " + subject + ": " + e.what());
        return false;
    }
    return true;
}

bool ECInboxHost(const std::string& subject, uint32_t* host) { return InboxAddress(subject, *host); }

std::string ECFilePath(bool temporary) {
    std::string path;
    AConfig().GetConfigFilePath(&path);
    return temporary ? path + "_tmp" : path;
}
