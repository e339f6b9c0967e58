// Sustained many-client load through one daemon beside a running server: client processes in a
// ring (each publishes at a fixed rate on its own subject and listens to its neighbour's), all
// linked and subscribed a while before they start at one moment, while one more process asks
// the server for its currency table through the client subject at a fixed rate and counts the
// answers.
// It prints what was accepted, delivered and refused, the pool's lowest free buffers and stack
// entries as the daemon logged them, and the resident sizes of the daemon and the server at the
// start, every 10 s and at the end. Exit code 0 when every send was accepted and every accepted
// message delivered, 1 otherwise.
//
//   ring_load_bench [--clients=64] [--rate=200] [--ping-rate=200] [--seconds=60] [--settle=20]
//                   [--port=P] [--daemon-option=--name=value ...] [--logs=FOLDER]
//
// --logs keeps the run's folder (the logs of the daemon, the server and the clients) there.
//
// The daemon runs with its own defaults unless options are given. QZ_OBJECT_NAMESPACE, when set,
// names the objects of the run (else a namespace of the run's own). Stopped by SIGTERM or SIGINT
// it ends its daemon, server and clients and removes the run's objects and folder.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/ProcessBench.h"
#include "core/CoreRegistration.h"
#include "core/Header.h"
#include "core/TransactionCodes.h"
#include "messaging/QZMException.h"
#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/api/DOVmSession.h"
#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/client/QZMInit.h"
#include "platform/Registry.h"
#include "plvsource/tests/PalvorenProcess.h"
#include "stream/DOVmOpaque.h"

using namespace qz_stream_ns;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kUsage =
    "usage: ring_load_bench [--clients=64] [--rate=200] [--ping-rate=200] [--seconds=60] [--settle=20]\n"
    "                       [--port=P] [--daemon-option=--name=value ...] [--logs=FOLDER]\n"
    "Client processes in a ring publish at --rate messages/s each for --seconds after --settle seconds,\n"
    "through one daemon (on --port, else a free port) beside a server that one more client asks for\n"
    "its currency table at --ping-rate; --logs keeps the run's logs in FOLDER. Exit codes: 0 every\n"
    "send accepted and every accepted message delivered (and --help), 1 otherwise, 2 bad arguments or\n"
    "a site that did not come up.\n";

constexpr int kMaxClients = 256;
constexpr char kData = 'd';
constexpr char kProbe = 'p';
constexpr int32_t kProbeCode = -4711;

struct ClientCounts {
    std::atomic<uint32_t> ready;
    std::atomic<uint32_t> done;
    std::atomic<uint64_t> sent;      // accepted sends
    std::atomic<uint64_t> failed;    // refused sends
    std::atomic<uint64_t> received;  // data messages heard
    std::atomic<uint64_t> outOfOrder;
    std::atomic<int64_t> firstFailureMs;  // since the start; -1 none
};

// What the controller and its children share (a file mapped by all).
struct Shared {
    std::atomic<int64_t> startNs;  // steady clock of the common start; 0 until set
    std::atomic<int64_t> stopNs;
    std::atomic<uint32_t> drain;   // set once every sender has stopped
    ClientCounts ring[kMaxClients];
    ClientCounts pinger;
    char firstFailure[256];
};

Shared* MapShared(const std::string& path, bool create) { return bench_process::MapShared<Shared>(path, create); }

using bench_process::Arg;
using bench_process::Env;
using bench_process::Occurrences;
using bench_process::SelfPath;

std::vector<std::string> Args(int argc, char** argv, const char* name) {
    const std::string prefix = std::string("--") + name + "=";
    std::vector<std::string> out;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) out.emplace_back(argv[i] + prefix.size());
    return out;
}

int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

void SleepUntilNs(int64_t ns) {
    std::this_thread::sleep_until(Clock::time_point(std::chrono::nanoseconds(ns)));
}

// VmRSS of the process in kB (0 when it cannot be read).
long RssKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

std::string AllFiles(const std::string& dir) {
    std::string text;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
        if (e.is_regular_file(ec)) text += qz_platform_testing::Slurp(e.path().string());
    return text;
}

// The last value of "<key> N" in the text, or -1.
long LastNumberAfter(const std::string& text, const std::string& key) {
    const size_t at = text.rfind(key);
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + key.size());
}

// ---- the child processes ----

// Counts the data messages and probes heard on one subject.
class Counter : public NonSelfDeletingDOVmCallback {
public:
    explicit Counter(ClientCounts* counts) : m_counts(counts) {}
    void HandleData(DOVmSession&, const DOVmSubject&, DOVmSender*, Streamable* object, const DOVmListenerHandle&) override {
        if (auto* opaque = dynamic_cast<DOVmOpaque*>(object)) {
            const std::string& p = opaque->Payload();
            if (p.size() == 9 && p[0] == kData) {
                uint64_t sequence = 0;
                std::memcpy(&sequence, p.data() + 1, sizeof sequence);
                if (sequence != m_next) m_counts->outOfOrder.fetch_add(1);
                m_next = sequence + 1;
                m_counts->received.fetch_add(1);
            } else if (!p.empty() && p[0] == kProbe) {
                m_probed = true;
            }
            return;
        }
        // Anything else on the pinger's inbox is an answer of the server.
        auto* header = dynamic_cast<qz_core_ns::Header*>(object);
        if (header != nullptr && header->trnCode() == kProbeCode) m_probed = true;
        else if (object != nullptr) m_counts->received.fetch_add(1);
    }
    bool Probed() const { return m_probed.load(); }

private:
    ClientCounts* m_counts;
    uint64_t m_next = 0;
    std::atomic<bool> m_probed{false};
};

// Sends a probe on the subject until the listener hears it.
template <class Send>
bool WaitSubscribed(const Counter& counter, Send send) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        send();
        if (qz_platform_testing::WaitUntil([&] { return counter.Probed(); }, 200)) return true;
    }
    return false;
}

void NoteFailure(Shared* shared, ClientCounts* counts, const std::string& what) {
    if (counts->failed.fetch_add(1) == 0)
        counts->firstFailureMs.store((NowNs() - shared->startNs.load()) / 1000000);
    static std::atomic<bool> noted{false};
    if (!noted.exchange(true) && shared->firstFailure[0] == 0)
        std::snprintf(shared->firstFailure, sizeof shared->firstFailure, "%s", what.c_str());
}

// Publishes at the rate from the common start until the common stop; the send loop of a ring
// member and of the pinger.
template <class Send>
void Publish(Shared* shared, ClientCounts* counts, double rate, Send send) {
    const int64_t start = shared->startNs.load();
    const int64_t stop = shared->stopNs.load();
    for (uint64_t k = 0;; ++k) {
        const int64_t due = start + static_cast<int64_t>(1e9 * static_cast<double>(k) / rate);
        if (due >= stop) break;
        SleepUntilNs(due);
        try {
            send(k);
            counts->sent.fetch_add(1);
        } catch (const DOVmException& e) {
            NoteFailure(shared, counts, e.what());
        }
    }
}

// Waits for the controller's start (both times are set together).
void WaitStart(Shared* shared) {
    while (shared->startNs.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    SleepUntilNs(shared->startNs.load());
}

int RunChild(const std::string& role) {
    Shared* shared = MapShared(Env("RING_SHARED"), false);
    if (shared == nullptr) return 2;
    const int index = std::atoi(Env("RING_INDEX").c_str());
    const int clients = std::atoi(Env("RING_CLIENTS").c_str());
    const double rate = std::strtod(Env("RING_RATE").c_str(), nullptr);
    ClientCounts* counts = role == "ping" ? &shared->pinger : &shared->ring[index];
    qz_core_ns::RegisterCoreRecordClasses();
    detail::DOVmFiniHelper core;
    QZMInitSettings settings;
    settings.usRequestPort = static_cast<uint16_t>(std::atoi(Env("QZM_SMQ_REQUEST_PORT").c_str()));
    if (!core.Init(&settings)) return 3;
    int rc = 0;
    {
        DOVmSession session(role == "ping" ? "ringping" : "ring", "0", "", 0);
        Counter counter(counts);
        const std::string heard = role == "ping" ? "RINGPING." + std::to_string(::getpid())
                                                 : "RING." + std::to_string((index + clients - 1) % clients);
        const DOVmListenerHandle handle = session.CreateListenerForService(heard.c_str(), 0, &counter);
        std::thread loop([&session] { session.ProcessEvents(); });
        const DOVmSubject heardSubject(heard, 0);
        const bool subscribed = handle.registration != nullptr && WaitSubscribed(counter, [&] {
            if (role == "ping") {
                qz_core_ns::Header probe;
                probe.trnCode() = kProbeCode;
                DOVmSender(heardSubject).Send(probe);
            } else {
                DOVmSender(heardSubject).Send(DOVmOpaque(&kProbe, 1));
            }
        });
        if (!subscribed) {
            rc = 4;
        } else {
            counts->ready.store(1);
            WaitStart(shared);
            if (role == "ping") {
                DOVmSender client(DOVmSubject("_LOCAL.DODOD.Client2Palvoren", 0));
                qz_core_ns::Header request;
                request.trnCode() = qz_core_ns::QZ_CURRTBL_REQUEST;
                Publish(shared, counts, rate, [&](uint64_t k) {
                    request.requestId() = static_cast<int32_t>(k);
                    client.SendWithReply(request, heardSubject);
                });
            } else {
                DOVmSender own(DOVmSubject("RING." + std::to_string(index), 0));
                char payload[9] = {kData};
                Publish(shared, counts, rate, [&](uint64_t k) {
                    std::memcpy(payload + 1, &k, sizeof k);
                    own.Send(DOVmOpaque(payload, sizeof payload));
                });
            }
            counts->done.store(1);
            // Stays until the controller has collected what arrived.
            while (shared->drain.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        session.Stop();
        loop.join();
        counter.Close();
    }
    core.Release();
    return rc;
}

// ---- the controller ----

struct Sizes {
    long daemon = 0;
    long server = 0;
};

int RunController(int argc, char** argv) {
    const int clients = std::atoi(Arg(argc, argv, "clients", "64").c_str());
    const double rate = std::strtod(Arg(argc, argv, "rate", "200").c_str(), nullptr);
    const double pingRate = std::strtod(Arg(argc, argv, "ping-rate", "200").c_str(), nullptr);
    const int seconds = std::atoi(Arg(argc, argv, "seconds", "60").c_str());
    const int settle = std::atoi(Arg(argc, argv, "settle", "20").c_str());
    const std::vector<std::string> daemonOptions = Args(argc, argv, "daemon-option");
    const std::string keep = Arg(argc, argv, "logs", "");
    if (clients < 2 || clients > kMaxClients || rate <= 0 || pingRate <= 0 || seconds < 1 || settle < 0) {
        std::fprintf(stderr, "bad arguments\n");
        return 2;
    }
    const std::string given = Env("QZ_OBJECT_NAMESPACE");
    qz_platform_testing::TestEnvironment env;
    if (!given.empty()) {
        ::setenv("QZ_OBJECT_NAMESPACE", given.c_str(), 1);
        qz_platform_testing::end_on_signal::AddObjectPrefix(given);
    }
    const uint16_t port = static_cast<uint16_t>(std::atoi(Arg(argc, argv, "port", "0").c_str()));
    const uint16_t daemonPort = port != 0 ? port : qzmd_testing::FreePort();
    const std::string dir = env.Dir();
    const std::string configDir = dir + "/config", logDir = dir + "/logs", clientLogs = dir + "/clientlogs";
    for (const std::string& d : {configDir, logDir, clientLogs}) std::filesystem::create_directories(d);
    std::ofstream(configDir + "/aconfig.xml") << palvoren_testing::ConfigFile(logDir, configDir);
    qz_platform::RegKey logger;
    logger.Create(qz_platform::RegistryHive::LocalMachine, "SOFTWARE\\Quenmark\\QZLogger", qz_platform::kKeyAllAccess);
    logger.SetDword("DecreaseLoggingPerformance", 1);
    ::setenv("QZM_SMQ_REQUEST_PORT", std::to_string(daemonPort).c_str(), 1);
    ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
    ::setenv("QZM_LOG_PATH", clientLogs.c_str(), 1);

    const std::string daemonLog = dir + "/qzmd.log";
    std::vector<std::string> daemonArgs{QZ_TEST_BINARY_DIR "/qzmd/qzmd", "--port=" + std::to_string(daemonPort),
                                        "--log=" + daemonLog};
    daemonArgs.insert(daemonArgs.end(), daemonOptions.begin(), daemonOptions.end());
    qz_platform_testing::ChildProcess daemon(daemonArgs, dir + "/qzmd.out");
    if (!qz_platform_testing::WaitUntil([&] { return qz_platform_testing::Slurp(daemonLog).find("listening on") != std::string::npos; },
                                        30000)) {
        std::fprintf(stderr, "the daemon did not come up:\n%s\n", qz_platform_testing::Slurp(dir + "/qzmd.out").c_str());
        return 2;
    }
    qz_platform_testing::ChildProcess server({palvoren_testing::kPalvoren, "NOSVC", "-SLEEP", "0", "-aconfigpath", configDir},
                                             dir + "/palvoren.out");
    const auto appLog = [&] {
        std::string text;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(logDir, ec))
            if (e.path().filename().string().rfind("PALVOREN_", 0) == 0) text += qz_platform_testing::Slurp(e.path().string());
        return text;
    };
    if (!qz_platform_testing::WaitUntil([&] { return appLog().find("[LOCAL_DAEMON]") != std::string::npos; }, 60000)) {
        std::fprintf(stderr, "the server did not come up:\n%s\n", qz_platform_testing::Slurp(dir + "/palvoren.out").c_str());
        return 2;
    }

    const std::string sharedPath = dir + "/shared";
    Shared* shared = MapShared(sharedPath, true);
    if (shared == nullptr) return 2;
    ::setenv("RING_SHARED", sharedPath.c_str(), 1);
    ::setenv("RING_CLIENTS", std::to_string(clients).c_str(), 1);
    std::vector<std::unique_ptr<qz_platform_testing::ChildProcess>> children;
    for (int i = 0; i <= clients; ++i) {
        const bool pinger = i == clients;
        ::setenv("RING_ROLE", pinger ? "ping" : "ring", 1);
        ::setenv("RING_INDEX", std::to_string(i).c_str(), 1);
        ::setenv("RING_RATE", std::to_string(pinger ? pingRate : rate).c_str(), 1);
        children.push_back(std::make_unique<qz_platform_testing::ChildProcess>(
            std::vector<std::string>{SelfPath()}, dir + "/child" + std::to_string(i) + ".out"));
    }
    ::unsetenv("RING_ROLE");
    const auto allReady = [&] {
        for (int i = 0; i < clients; ++i)
            if (shared->ring[i].ready.load() == 0) return false;
        return shared->pinger.ready.load() != 0;
    };
    if (!qz_platform_testing::WaitUntil(allReady, 180000)) {
        std::fprintf(stderr, "not every client subscribed in time\n");
        return 2;
    }
    Sizes atStart{RssKb(daemon.Pid()), RssKb(server.Pid())};
    for (int i = 0; i <= clients; ++i) (i == clients ? shared->pinger : shared->ring[i]).firstFailureMs.store(-1);
    const int64_t start = NowNs() + static_cast<int64_t>(settle) * 1000000000;
    shared->stopNs.store(start + static_cast<int64_t>(seconds) * 1000000000);
    shared->startNs.store(start);
    std::printf("%d clients at %.0f/s and a pinger at %.0f/s linked and subscribed; publishing starts in %d s for %d s\n",
                clients, rate, pingRate, settle, seconds);
    const auto wall = [] {
        const std::time_t now = std::time(nullptr);
        char text[16];
        std::strftime(text, sizeof text, "%H:%M:%S", std::localtime(&now));
        return std::string(text);
    };
    std::printf("start: rss daemon %ld kB, server %ld kB (%s)\n", atStart.daemon, atStart.server, wall().c_str());
    std::fflush(stdout);
    SleepUntilNs(start);
    std::printf("   0 s: publishing starts (%s)\n", wall().c_str());
    for (int t = 10; t < seconds; t += 10) {
        SleepUntilNs(start + static_cast<int64_t>(t) * 1000000000);
        uint64_t sent = 0, failed = 0;
        for (int i = 0; i < clients; ++i) sent += shared->ring[i].sent.load(), failed += shared->ring[i].failed.load();
        std::printf("%4d s: rss daemon %ld kB, server %ld kB; ring sent %llu, failed %llu; pings failed %llu (%s)\n", t,
                    RssKb(daemon.Pid()), RssKb(server.Pid()), static_cast<unsigned long long>(sent),
                    static_cast<unsigned long long>(failed),
                    static_cast<unsigned long long>(shared->pinger.failed.load()), wall().c_str());
        std::fflush(stdout);
    }
    const auto allDone = [&] {
        for (int i = 0; i < clients; ++i)
            if (shared->ring[i].done.load() == 0) return false;
        return shared->pinger.done.load() != 0;
    };
    qz_platform_testing::WaitUntil(allDone, seconds * 1000 + 60000);
    Sizes atEnd{RssKb(daemon.Pid()), RssKb(server.Pid())};
    const auto allIn = [&] {
        for (int i = 0; i < clients; ++i)
            if (shared->ring[i].received.load() < shared->ring[(i + clients - 1) % clients].sent.load()) return false;
        return shared->pinger.received.load() >= shared->pinger.sent.load();
    };
    qz_platform_testing::WaitUntil(allIn, 30000);
    shared->drain.store(2);
    for (auto& c : children) {
        int status = 0;
        if (!c->Wait(30000, &status)) c->Kill();
    }
    server.Signal(SIGTERM);
    int status = 0;
    if (!server.Wait(30000, &status)) server.Kill();
    daemon.Signal(SIGTERM);
    if (!daemon.Wait(30000, &status)) daemon.Kill();

    uint64_t sent = 0, failed = 0, received = 0, outOfOrder = 0;
    int64_t firstFailure = -1;
    for (int i = 0; i < clients; ++i) {
        const ClientCounts& c = shared->ring[i];
        sent += c.sent.load();
        failed += c.failed.load();
        received += c.received.load();
        outOfOrder += c.outOfOrder.load();
        if (c.firstFailureMs.load() >= 0 && (firstFailure < 0 || c.firstFailureMs.load() < firstFailure))
            firstFailure = c.firstFailureMs.load();
    }
    const ClientCounts& p = shared->pinger;
    const std::string daemonText = qz_platform_testing::Slurp(daemonLog);
    const std::string logs = AllFiles(clientLogs) + AllFiles(logDir) + daemonText;
    std::printf("ring: %llu messages accepted, %llu delivered, %llu out of order, %llu sends failed (first at %lld ms)\n",
                static_cast<unsigned long long>(sent), static_cast<unsigned long long>(received),
                static_cast<unsigned long long>(outOfOrder), static_cast<unsigned long long>(failed),
                static_cast<long long>(firstFailure));
    std::printf("pinger: %llu requests accepted, %llu answered, %llu sends failed (first at %lld ms)\n",
                static_cast<unsigned long long>(p.sent.load()), static_cast<unsigned long long>(p.received.load()),
                static_cast<unsigned long long>(p.failed.load()), static_cast<long long>(p.firstFailureMs.load()));
    if (shared->firstFailure[0] != 0) std::printf("first failure: %s\n", shared->firstFailure);
    std::printf("pool: lowest free buffers %ld, lowest free stack entries %ld\n",
                LastNumberAfter(daemonText, "lowest free buffers "), LastNumberAfter(daemonText, "lowest free stack entries "));
    std::printf("log lines: %zu \"failed to duplicate\", %zu \"out of buffers\", %zu \"slow consumer\", %zu pool running low\n",
                Occurrences(logs, "failed to duplicate"), Occurrences(logs, "out of buffers"),
                Occurrences(logs, "slow consumer"), Occurrences(daemonText, "is running low"));
    if (!keep.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(keep, ec);
        std::filesystem::copy(dir, keep, std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) std::fprintf(stderr, "cannot keep the logs in %s: %s\n", keep.c_str(), ec.message().c_str());
    }
    for (size_t at = daemonText.find("is running low"); at != std::string::npos; at = daemonText.find("is running low", at + 1)) {
        const size_t from = daemonText.rfind('\n', at), to = daemonText.find('\n', at);
        std::printf("daemon: %s\n", daemonText.substr(from == std::string::npos ? 0 : from + 1, to == std::string::npos ? std::string::npos : to - from - 1).c_str());
    }
    std::printf("end: rss daemon %ld kB (%+ld), server %ld kB (%+ld)\n", atEnd.daemon, atEnd.daemon - atStart.daemon,
                atEnd.server, atEnd.server - atStart.server);
    if (!given.empty()) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec))
            if (e.path().filename().string().rfind(given, 0) == 0) std::filesystem::remove(e.path(), ec);
    }
    const bool whole = failed == 0 && p.failed.load() == 0 && received == sent && outOfOrder == 0 &&
                       p.received.load() == p.sent.load();
    return whole ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string role = Env("RING_ROLE");
    if (!role.empty()) return RunChild(role);
    const int ended = bench_process::CheckOptions(
        argc, argv, kUsage, {"clients", "rate", "ping-rate", "seconds", "settle", "port", "daemon-option", "logs"});
    if (ended >= 0) return ended;
    return RunController(argc, argv);
}
