#include "tables/qz_support/QZSupport.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>

#include "config/CoreConfig.h"
#include "core/Header.h"
#include "core/TransactionCodes.h"
#include "coreutils/Directories.h"
#include "coreutils/log/LogLineStream.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/ConfigLookup.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "coreutils/osabstraction/QZCriticalSection.h"
#include "coreutils/osabstraction/QZDate.h"
#include "coreutils/osabstraction/RegistryKey.h"
#include "coreutils/osabstraction/ServiceHelpers.h"
#include "coreutils/osabstraction/SysClock.h"
#include "coreutils/osabstraction/SysFiles.h"
#include "coreutils/osabstraction/SysPaths.h"
#include "coreutils/osabstraction/SysThread.h"
#include "messaging/QZMException.h"
#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/api/DOVmSession.h"
#include "messaging/api/DOVmTimerCallbackBase.h"
#include "tables/qz_ftp/BinaryData.h"

extern char** environ;

namespace qz_support {
namespace {

using qz_log::QZLogger;
using qz_stream_ns::DOVmSession;
using qz_stream_ns::DOVmSubject;

// The longest wait for the script, in minutes; without it CollectionTimings::scriptLimitMs.
constexpr const char* kScriptTimeoutKey = "AConfig.Core.Support.ScriptTimeoutMinutes";
constexpr int32_t kLogInfo = qz_log::kSeverityInfo;
constexpr int32_t kLogError = qz_log::kSeverityError;

void Log(int32_t severity, uint32_t id, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Log(int32_t severity, uint32_t id, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    QZLogger::Log(qz_log::GetCoreLogger(), severity, id, "%s", text);
}

void LogApplication(int32_t severity, uint32_t id, const std::string& text) {
    qz_log::LogLineStream line(true, severity, id);
    line << text;
    line.Flush();
}

// ---- run flag ----

struct RunFlag {
    qz_coreutils_ns::QZCriticalSection lock{3000};
    bool running = false;
    int32_t counter = 0;
};
RunFlag& Flag() {
    static RunFlag flag;
    return flag;
}

bool TrySetCollectLogRunFlag() {
    RunFlag& f = Flag();
    qz_coreutils_ns::QZCriticalSectionLock guard(f.lock);
    if (f.running) {
        Log(kLogInfo, 10136144, "Collect-Log-Transaction could not set run flag; already busy %d", f.counter);
        return false;
    }
    ++f.counter;
    Log(kLogInfo, 10136143, "Collect-Log-Transaction setting run flag %d", f.counter);
    f.running = true;
    return true;
}

void ClearCollectLogRunFlag() {
    RunFlag& f = Flag();
    qz_coreutils_ns::QZCriticalSectionLock guard(f.lock);
    Log(kLogInfo, 10136145, "Collect-Log-Transaction clearing run flag %d", f.counter);
    f.running = false;
}

std::mutex g_settingsLock;
CollectionHooks g_hooks;
CollectionTimings g_timings;

CollectionHooks Hooks() {
    std::lock_guard<std::mutex> guard(g_settingsLock);
    return g_hooks;
}

struct CollectLogArgs {
    int32_t slot = 0;
    int32_t count = 0;
    std::string customerId;
    bool multibroker = false;
};

std::string WithoutTrailingSlash(std::string folder) {
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The PATH element holding marker (without regard to case), cut before or after it.
std::string FindInPath(const std::string& marker, bool includeMarker) {
    std::vector<char> buffer(32768);
    if (qz_coreutils_ns::SysGetEnv("PATH", buffer.data(), buffer.size()) == 0) return std::string();
    const std::string path(buffer.data());
    const size_t at = Lower(path).find(marker);
    if (at == std::string::npos) return std::string();
    const size_t separator = path.rfind(':', at);
    const size_t from = separator == std::string::npos ? 0 : separator + 1;
    const size_t to = includeMarker ? at + marker.size() : at;
    return path.substr(from, to - from);
}

std::string ReadDeploymentBinDirectory() {
    qz_coreutils_ns::RegistryKey key;
    if (key.Open(qz_platform::RegistryHive::CurrentUser, "Software\\Quenmark\\Deployment\\Products\\palvoren",
                 qz_platform::kKeyQueryValue) != 0)
        return std::string();
    std::vector<char> buffer(2048);
    uint32_t size = static_cast<uint32_t>(buffer.size());
    if (key.QueryString("BaseDirectory", buffer.data(), &size) != 0) return std::string();
    return std::string(buffer.data()) + "bin";
}

bool HasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return std::iscntrl(static_cast<unsigned char>(c)); });
}

// A folder from the configuration or the registry: a bad one is not handed to the script.
std::string SafeOrEmpty(const std::string& folder, const char* what) {
    if (folder.empty() || IsSafeFolder(folder)) return folder;
    Log(qz_log::kSeverityWarning, 0, "Collect-Log-Transaction leaves out the %s folder \"%s\": not a safe folder",
        what, folder.c_str());
    return std::string();
}

// ---- the collection state of the running collection ----

class Collection;

class LSInbox : public qz_stream_ns::DOVmCallback {
public:
    explicit LSInbox(Collection& c) : m_collection(c) {}
    void HandleData(DOVmSession&, const DOVmSubject&, qz_stream_ns::DOVmSender*, qz_stream_ns::Streamable* object,
                    const qz_stream_ns::DOVmListenerHandle&) override;
    void CloseReaction() override {}

private:
    Collection& m_collection;
};

class TransferTimeout : public qz_stream_ns::DOVmCallback {
public:
    TransferTimeout(Collection& c, DOVmSession& session, int32_t intervalMs)
        : m_collection(c), m_session(session), m_interval(intervalMs) {
        CreateTimer(m_session, m_interval, false, true);
    }
    void HandleTimer(DOVmSession&, qz_stream_ns::DOVmTimerHandle&) override;
    void RestartTimer() { CreateTimer(m_session, m_interval, false, true); }
    void CloseReaction() override {}

private:
    Collection& m_collection;
    DOVmSession m_session;
    int32_t m_interval;
};

class StartTransfer : public qz_stream_ns::DOVmCallback {
public:
    StartTransfer(Collection& c, DOVmSession& session, int32_t intervalMs) : m_collection(c) {
        CreateTimer(session, intervalMs, false, true);
    }
    void HandleTimer(DOVmSession&, qz_stream_ns::DOVmTimerHandle&) override;
    void CloseReaction() override {}

private:
    Collection& m_collection;
};

class Collection {
public:
    explicit Collection(const CollectLogArgs& args) : m_args(args), m_timings(GetCollectionTimings()) {
        int minutes = 0;
        if (qz_coreutils_ns::ConfigGetInt(kScriptTimeoutKey, &minutes) && minutes > 0 && minutes <= 24 * 60)
            m_timings.scriptLimitMs = static_cast<uint32_t>(minutes) * 60u * 1000u;
    }
    ~Collection() { CloseArchive(); }
    void Run();

    void OnStart();
    void OnData(qz_stream_ns::Streamable* object);
    void OnTimeout();

private:
    bool SetUpSession();
    pid_t LaunchCollectScript(const std::vector<std::string>& arguments);
    bool WaitForCollectScript(pid_t pid);
    void SendToGui(int32_t code, uint32_t qzmId);
    void SendHeader(int32_t code, int32_t elements, uint32_t qzmId, const char* qzmFormat);
    bool SendChunk(const std::string& data, bool withReply, int32_t code, uint32_t qzmId);
    void StartSupportTransfer();
    void StopSupportTransfer();
    void CloseArchive() {
        if (m_archiveFile != nullptr) std::fclose(m_archiveFile);
        m_archiveFile = nullptr;
    }

    CollectLogArgs m_args;
    CollectionTimings m_timings;
    bool m_local = true;
    std::string m_logFolder;
    std::string m_archivePath;
    std::FILE* m_archiveFile = nullptr;
    std::unique_ptr<DOVmSession> m_session;
    std::string m_requester;
    DOVmSubject m_inboxSubject;
    std::unique_ptr<LSInbox> m_inbox;
    std::unique_ptr<TransferTimeout> m_timeout;
    std::unique_ptr<StartTransfer> m_starter;
    bool m_ackWithoutArchiveLogged = false;
};

void LSInbox::HandleData(DOVmSession&, const DOVmSubject&, qz_stream_ns::DOVmSender*, qz_stream_ns::Streamable* object,
                         const qz_stream_ns::DOVmListenerHandle&) {
    m_collection.OnData(object);
}
void TransferTimeout::HandleTimer(DOVmSession&, qz_stream_ns::DOVmTimerHandle&) { m_collection.OnTimeout(); }
void StartTransfer::HandleTimer(DOVmSession&, qz_stream_ns::DOVmTimerHandle&) { m_collection.OnStart(); }

bool Collection::SetUpSession() {
    try {
        if (m_local) {
            m_session = std::make_unique<DOVmSession>("CollectLogfiles", CoreConfig::GetMessagingService(0).c_str(),
                                                      CoreConfig::GetDaemonNetworkString(1).c_str(), 0);
        } else {
            m_session = std::make_unique<DOVmSession>("CollectLogfiles", CoreConfig::GetMessagingService(2).c_str(),
                                                      CoreConfig::GetDaemonNetworkString(1).c_str(), 0);
            m_inbox = std::make_unique<LSInbox>(*this);
            m_inboxSubject = m_session->CreateInbox(m_inbox.get()).subject;
        }
        return true;
    } catch (const QZMException& e) {
        Log(kLogError, 10136151, "QZMException: %s", e.what().c_str());
        m_inbox.reset();
        m_session.reset();
        return false;
    }
}

pid_t Collection::LaunchCollectScript(const std::vector<std::string>& arguments) {
    std::string shown;
    for (const std::string& a : arguments) shown += (shown.empty() ? "\"" : " \"") + a + "\"";
    Log(kLogInfo, 10136155, "Launch Collect-Logfile-Script. %s", shown.c_str());
    const std::string output = m_logFolder + "/qzsupport.out";
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    if (out < 0) {
        Log(kLogInfo, 10136156, "Could not launch Collect-Logfile-Script. %s", shown.c_str());
        return -1;
    }
    ::fchmod(out, 0640);
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, out, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so that a script that runs too long goes with its children.
    posix_spawnattr_setpgroup(&attributes, 0);
    short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out);
    if (rc != 0) {
        Log(kLogInfo, 10136156, "Could not launch Collect-Logfile-Script. %s", shown.c_str());
        return -1;
    }
    sched_param idle{};
    if (::sched_setscheduler(pid, SCHED_IDLE, &idle) != 0) ::setpriority(PRIO_PROCESS, pid, 19);
    return pid;
}

bool Collection::WaitForCollectScript(pid_t pid) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timings.scriptLimitMs);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) return true;
        if (std::chrono::steady_clock::now() >= limit) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            Log(kLogError, 0, "Collect-Logfile-Script did not end within %u s; its processes were stopped",
                m_timings.scriptLimitMs / 1000);
            return false;
        }
        if (!m_local) SendHeader(qz_core_ns::QZ_LOGS_BEGIN, kKeepAliveElements, 10136157, "QZMException:. %s");
        qz_coreutils_ns::SysSleep(m_timings.keepAliveMs);
    }
}

void Collection::SendToGui(int32_t code, uint32_t qzmId) {
    if (!m_session) return;
    try {
        qz_core_ns::Header header;
        header.trnCode() = code;
        m_session->CreateSender(kGuiSubject, 0).Send(header);
    } catch (const QZMException& e) {
        Log(kLogError, qzmId, "QZMException:. %s", e.what().c_str());
    }
}

void Collection::SendHeader(int32_t code, int32_t elements, uint32_t qzmId, const char* qzmFormat) {
    try {
        qz_core_ns::Header header;
        header.trnCode() = code;
        header.nElements() = elements;
        m_session->CreateSenderFromString(m_requester, 0).SendWithReply(header, m_inboxSubject);
    } catch (const QZMException& e) {
        Log(kLogError, qzmId, qzmFormat, e.what().c_str());
    }
}

bool Collection::SendChunk(const std::string& data, bool withReply, int32_t code, uint32_t qzmId) {
    try {
        qz_core_ns::BinaryData block;
        block.m_cHeader.trnCode() = code;
        block.m_sData = data;
        qz_stream_ns::DOVmSender sender = m_session->CreateSenderFromString(m_requester, 0);
        if (withReply)
            sender.SendWithReply(block, m_inboxSubject);
        else
            sender.Send(block);
        return true;
    } catch (const QZMException& e) {
        Log(kLogError, qzmId, "QZMException: %s", e.what().c_str());
        return false;
    }
}

void Collection::StartSupportTransfer() {
    try {
        m_starter = std::make_unique<StartTransfer>(*this, *m_session, m_timings.startDelayMs);
    } catch (const QZMException& e) {
        Log(kLogError, 10136151, "QZMException: %s", e.what().c_str());
        return;
    }
    qz_stream_ns::ProcessEventsIfSession(m_session.get());
    // The loop has ended: nothing of the transfer runs any more.
    m_starter.reset();
    m_timeout.reset();
    m_inbox.reset();
}

void Collection::StopSupportTransfer() {
    if (m_inbox) m_inbox->Close();
    if (m_timeout) m_timeout->CancelTimer();
    if (m_starter) m_starter->CancelTimer();
    if (m_session) m_session->Stop();
}

void Collection::OnStart() {
    m_archiveFile = std::fopen(m_archivePath.c_str(), "rb");
    if (m_archiveFile == nullptr) {
        StopSupportTransfer();
        return;
    }
    struct stat info {};
    int32_t size = 0;
    if (::fstat(::fileno(m_archiveFile), &info) == 0) size = static_cast<int32_t>(static_cast<uint32_t>(info.st_size));
    try {
        m_timeout = std::make_unique<TransferTimeout>(*this, *m_session, m_timings.transferTimeoutMs);
    } catch (const QZMException& e) {
        Log(kLogError, 10136164, "QZMException: %s", e.what().c_str());
    }
    SendHeader(qz_core_ns::QZ_LOGS_BEGIN, ArchiveSizeKB(size), 10136164, "QZMException: %s");
}

void Collection::OnData(qz_stream_ns::Streamable* object) {
    auto* header = dynamic_cast<qz_core_ns::Header*>(object);
    if (header == nullptr) {
        Log(kLogError, 10136160, "Unexpected object type");
        return;
    }
    if (header->trnCode() != qz_core_ns::QZ_LOGS_ACK) {
        Log(kLogError, 10136200, "Unexpected trnCode");
        return;
    }
    if (m_archiveFile == nullptr) {
        // An answer to a keep-alive, or one after the last chunk.
        if (!m_ackWithoutArchiveLogged)
            Log(kLogInfo, 0, "Collect-Log-Transaction dropped a QZ_LOGS_ACK: no archive is being sent");
        m_ackWithoutArchiveLogged = true;
        return;
    }
    std::string data(kChunkSize, '\0');
    const size_t read = std::fread(data.data(), 1, kChunkSize, m_archiveFile);
    data.resize(read);
    if (read == kChunkSize) {
        if (m_timeout) m_timeout->RestartTimer();
        SendChunk(data, true, qz_core_ns::QZ_LOGS_REPLY, 10136161);
        return;
    }
    SendChunk(data, true, qz_core_ns::QZ_LOGS_REPLY, 10136162);
    SendChunk(std::string(), false, qz_core_ns::QZ_LOGS_END, 10136163);
    CloseArchive();
    StopSupportTransfer();
}

void Collection::OnTimeout() {
    Log(kLogInfo, 10136173, "Collect-Log-Transaction timed out");
    CloseArchive();
    StopSupportTransfer();
}

void Collection::Run() {
    Log(kLogInfo, 10136147, "Collect-Log-Transaction started %d", m_args.slot);
    // The requester is taken out of its slot at once, so that the slot is freed also when a
    // folder is missing and the collection ends without an answer.
    const CollectionHooks hooks = Hooks();
    m_local = m_args.slot == 0;
    if (!m_local && hooks.takeRequester) m_requester = hooks.takeRequester(m_args.slot);
    WriteSysEnvFile();
    m_logFolder = WithoutTrailingSlash(qz_coreutils_ns::GetLogfileDirectory());
    if (m_logFolder.empty()) {
        Log(kLogInfo, 10136148, "Could not get Logfiles directory");
        return;
    }
    const bool sim = CoreConfig::IsSimLocal();
    CollectFolders folders;
    folders.log = m_logFolder;
    folders.bin = FindBinDirectory();
    if (folders.bin.empty() || !IsUsableBinDirectory(folders.bin)) {
        Log(kLogInfo, 10136149, "Could not get qz\\bin directory");
        return;
    }
    folders.config = WithoutTrailingSlash(qz_coreutils_ns::GetConfigDirectory());
    if (folders.config.empty()) {
        Log(kLogInfo, 10136150, "Could not get Config directory");
        return;
    }
    if (sim) {
        // Without the simulation sub-folder; this platform keeps "/" as its separator.
        auto strip = [](std::string& f) {
            if (f.size() > 4 && Lower(f.substr(f.size() - 4)) == "/sim") f.resize(f.size() - 4);
        };
        strip(folders.log);
        strip(folders.config);
    }
    folders.log = SafeOrEmpty(folders.log, "log-file");
    folders.config = SafeOrEmpty(folders.config, "configuration");
    folders.dat = SafeOrEmpty(WithoutTrailingSlash(qz_coreutils_ns::GetDatfileDirectory()), "data-file");
    folders.audit = SafeOrEmpty(WithoutTrailingSlash(qz_coreutils_ns::GetAuditfileDirectory()), "audit-file");
    folders.palvConfig =
        SafeOrEmpty(WithoutTrailingSlash(qz_coreutils_ns::GetPalvConfigDirectory()), "Palv-server configuration");
    folders.qvConfig =
        SafeOrEmpty(ReadConfigDirFromRegistry("Software\\Quenmark\\QVConfigDir", "QVConfigDir"), "QV configuration");
    folders.zqConfig =
        SafeOrEmpty(ReadConfigDirFromRegistry("Software\\Quenmark\\ZQConfigDir", "ZQConfigDir"), "ZQ configuration");
    if (folders.log.empty()) {
        Log(kLogInfo, 10136148, "Could not get Logfiles directory");
        return;
    }
    m_logFolder = folders.log;
    const std::string prefix = FindOptGatePrefix();
    const bool snapshot = hooks.versionSnapshot && hooks.versionSnapshot(m_logFolder, m_args.customerId, m_args.multibroker);
    if (!snapshot) LogApplication(kLogError, 10136056, "Failed to get server info from palvoren hub");

    qz_coreutils_ns::QZDate date;
    qz_coreutils_ns::GetLocalDate(date);
    uint32_t address = 0;
    qz_coreutils_ns::SysGetIPAddress(&address, std::string());
    char dotted[32];
    std::snprintf(dotted, sizeof(dotted), "%u.%u.%u.%u", address & 0xFF, (address >> 8) & 0xFF,
                  (address >> 16) & 0xFF, address >> 24);
    m_archivePath = m_logFolder + "/" + dotted + "__" + qz_coreutils_ns::FormatDateWithDots(date) + "__clt.zip";
    const std::vector<std::string> arguments =
        BuildScriptArguments(folders, m_archivePath, IsSafeFolder(prefix) ? prefix : std::string(), m_args.count);

    if (!m_local) {
        if (m_requester.empty() || !hooks.isTrustedRequester || !hooks.isTrustedRequester(m_requester)) {
            Log(qz_log::kSeverityWarning, 0,
                "Collect-Log-Transaction refused: the requester \"%s\" is no inbox of this host or of a live server",
                m_requester.c_str());
            Log(kLogInfo, 10136152, "Collect-Log-Transaction stopped %d ", m_args.slot);
            return;
        }
    }
    const bool session = SetUpSession();
    try {
        RemoveZipTempFiles(m_logFolder);
        const pid_t pid = session || m_local ? LaunchCollectScript(arguments) : -1;
        const bool ended = pid > 0 && WaitForCollectScript(pid);
        if (ended) {
            ::chmod(m_archivePath.c_str(), 0640);
            if (m_local)
                SendToGui(qz_core_ns::QZ_LOGS_END, 10136158);
            else
                StartSupportTransfer();
        } else if (m_local) {
            SendToGui(qz_core_ns::QZ_LOGS_FAILURE, 10136159);
        }
        RemoveZipTempFiles(m_logFolder);
    } catch (const QZMException& e) {
        Log(kLogError, 10136151, "QZMException: %s", e.what().c_str());
    }
    m_inbox.reset();
    m_session.reset();
    Log(kLogInfo, 10136152, "Collect-Log-Transaction stopped %d ", m_args.slot);
}

// Clears the run flag however the thread body ends.
struct RunFlagClearer {
    ~RunFlagClearer() { ClearCollectLogRunFlag(); }
};

int CollectLogfilesMain(void* argument) {
    RunFlagClearer clearer;
    std::unique_ptr<CollectLogArgs> args(static_cast<CollectLogArgs*>(argument));
    try {
        Collection collection(*args);
        collection.Run();
    } catch (const std::exception& e) {
        Log(kLogError, 10136151, "QZMException: %s", e.what());
    }
    return 0;
}

}  // namespace

void InstallCollectionHooks(CollectionHooks hooks) {
    std::lock_guard<std::mutex> guard(g_settingsLock);
    g_hooks = std::move(hooks);
}

void SetCollectionTimings(const CollectionTimings& timings) {
    std::lock_guard<std::mutex> guard(g_settingsLock);
    g_timings = timings;
}

CollectionTimings GetCollectionTimings() {
    std::lock_guard<std::mutex> guard(g_settingsLock);
    return g_timings;
}

bool IsCollectLogRunning(bool log) {
    RunFlag& f = Flag();
    qz_coreutils_ns::QZCriticalSectionLock guard(f.lock);
    if (log) {
        if (f.running)
            Log(kLogInfo, 10136141, "Collect-Log-Transaction checking run flag; already busy %d", f.counter);
        else
            Log(kLogInfo, 10136142, "Collect-Log-Transaction checking run flag; available %d", f.counter);
    }
    return f.running;
}

bool StartLogfileCollection(int32_t count, std::pair<std::string, bool> customer, int32_t slot) {
    if (!TrySetCollectLogRunFlag()) return false;
    auto* args = new CollectLogArgs{slot, count, std::move(customer.first), customer.second};
    qz_coreutils_ns::SysThreadContext context;
    if (qz_coreutils_ns::SysThreadCreate(&context, &CollectLogfilesMain, args, "CollectLogfiles", 1, "qz_support",
                                         __LINE__) != 0) {
        delete args;
        Log(qz_log::kSeverityWarning, 10136146, "Unable to create the logfile collection thread");
        ClearCollectLogRunFlag();
        return false;
    }
    return true;
}

bool WaitForCollectionIdle(int32_t timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (IsCollectLogRunning(false)) {
        if (std::chrono::steady_clock::now() >= end) return false;
        qz_coreutils_ns::SysSleep(10);
    }
    return true;
}

int32_t ArchiveSizeKB(int32_t size) { return size / 1024 + ((size % 1024) + 500) / 1024; }

std::string FindBinDirectory() {
    if (qz_coreutils_ns::IsUpdaterServiceInstalled()) return ReadDeploymentBinDirectory();
    return FindInPath("/qz/bin", true);
}

std::string FindOptGatePrefix() { return FindInPath("/opt/gate", false); }

std::string ReadConfigDirFromRegistry(const char* keyName, const char* valueName) {
    qz_coreutils_ns::RegistryKey key;
    if (key.Open(qz_platform::RegistryHive::LocalMachine, keyName, qz_platform::kKeyQueryValue) != 0)
        return std::string();
    char buffer[512] = {};
    uint32_t size = sizeof(buffer);
    uint32_t type = 0;
    if (key.QueryString(valueName, buffer, &size, &type) != 0) return std::string();
    if (type == qz_platform::kRegExpandSz) return qz_coreutils_ns::SysExpandEnvironmentStrings(buffer);
    return buffer;
}

bool IsSafeFolder(const std::string& folder) {
    if (folder.empty() || folder.front() != '/' || HasControlCharacter(folder)) return false;
    return qz_coreutils_ns::SysDirectoryExists(folder.c_str());
}

bool IsUsableBinDirectory(const std::string& folder) {
    if (!IsSafeFolder(folder)) return false;
    struct stat info {};
    const std::string script = folder + "/" + kCollectScriptName;
    if (::lstat(script.c_str(), &info) != 0) return errno == ENOENT;
    if (!S_ISREG(info.st_mode)) return false;
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 && (info.st_mode & S_IXUSR) != 0;
}

std::vector<std::string> BuildScriptArguments(const CollectFolders& folders, const std::string& archive,
                                              const std::string& gatePrefix, int32_t count) {
    std::vector<std::string> arguments{folders.bin + "/" + kCollectScriptName,
                                       archive,
                                       folders.log,
                                       folders.dat,
                                       folders.config,
                                       folders.audit,
                                       folders.palvConfig,
                                       folders.qvConfig,
                                       folders.zqConfig,
                                       folders.bin};
    if (!gatePrefix.empty()) {
        arguments.emplace_back("-m");
        arguments.push_back(gatePrefix);
    }
    if (count != 0) {
        arguments.emplace_back("-d");
        arguments.push_back(std::to_string(count));
    }
    return arguments;
}

void RemoveZipTempFiles(const std::string& folder) {
    qz_coreutils_ns::FilteredDirectoryIterator files(folder, "zia\\d*");
    std::string name;
    while (files.Next(name)) {
        const std::string path = folder + "/" + name;
        if (!qz_coreutils_ns::SysRemoveFile(path.c_str()))
            LogApplication(kLogError, 0, "While collecting logs, could not delete the file: " + path);
    }
}

void WriteSysEnvFile() {
    const std::string folder = WithoutTrailingSlash(qz_coreutils_ns::GetLogfileDirectory());
    if (folder.empty()) {
        Log(kLogInfo, 10136153, "Could not find Logfile-Dir");
        return;
    }
    std::ofstream file(folder + "/SysEnv.txt", std::ios::out | std::ios::trunc);
    if (!file) {
        Log(kLogInfo, 10136154, "Could not open Environment file");
        return;
    }
    qz_coreutils_ns::RegistryKey key;
    if (key.Open(qz_platform::RegistryHive::LocalMachine, "SYSTEM\\ControlSet001\\Control\\Session Manager\\Environment",
                 qz_platform::kKeyQueryValue) != 0)
        return;
    for (const char* name : {"Path", "GW_ADDR", "GW_ADDR_SIM", "GW_ADDR_PROD"}) {
        std::vector<char> buffer(4096, '\0');
        uint32_t size = static_cast<uint32_t>(buffer.size());
        if (key.QueryString(name, buffer.data(), &size) != 0) continue;
        file << name << ":\n" << buffer.data() << "\n";
    }
}

}  // namespace qz_support
