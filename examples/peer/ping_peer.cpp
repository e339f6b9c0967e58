// ping_peer: a peer program of the palvoren server. It starts the core library as the server
// does (QZ::Context), listens on a reply subject of its own, waits until the daemon delivers
// that subject to it, pings the servers on "DODOD.QZ_Ping" and prints every answer.
//   ping_peer [-aconfigpath <folder>]
//   ping_peer --help | -h | --version | -v
// The daemon's port comes from QZM_SMQ_REQUEST_PORT (else 10400), the daemon's object namespace
// from QZ_OBJECT_NAMESPACE (both as the server has them), the service number from the site
// configuration that -aconfigpath (or the registry) names. Exit code 0 when a server answered
// (and for --help and --version, answered on standard output before anything starts), 1 when
// none did within 5 s, 2 when the core library could not start or an argument is not understood
// (standard error says why).
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "config/CoreConfig.h"
#include "config/QZInit.h"
#include "core/Header.h"
#include "core/TransactionCodes.h"
#include "coreutils/Version.h"
#include "coreutils/log/LogFileSetup.h"
#include "coreutils/log/QZLogger.h"
#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/api/DOVmSession.h"
#include "messaging/client/QZMInit.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kProbe = -4711;   // what the peer sends itself to see that it is subscribed
constexpr int32_t kPingReply = 2;   // the transaction code of a server's answer

// Runs on the session's event loop: notes the probe and prints the answers. Each ping goes out
// with a reply subject of its own (the peer's subject and the ping's number), and only the
// answers to the first ping answered are printed, so that a server that answers two pings is
// counted once.
class Replies : public qz_stream_ns::NonSelfDeletingDOVmCallback {
public:
    void HandleData(qz_stream_ns::DOVmSession&, const qz_stream_ns::DOVmSubject& subject, qz_stream_ns::DOVmSender*,
                    qz_stream_ns::Streamable* object, const qz_stream_ns::DOVmListenerHandle&) override {
        const auto* header = dynamic_cast<const qz_core_ns::Header*>(object);
        if (header == nullptr) return;
        std::lock_guard<std::mutex> guard(m_lock);
        if (header->trnCode() == kProbe) {
            m_subscribed = true;
        } else if (header->trnCode() == kPingReply) {
            const std::string text = subject.GetText();
            const std::string ping = text.substr(text.rfind('.') + 1);
            if (m_answeredPing.empty()) m_answeredPing = ping;
            if (ping != m_answeredPing) return;
            in_addr address{};
            address.s_addr = static_cast<uint32_t>(header->requestId());
            std::printf("reply %d: palvoren at %s\n", ++m_replies, inet_ntoa(address));
            std::fflush(stdout);
        }
        m_changed.notify_all();
    }
    // Waits until the predicate holds, at most the time.
    template <class Predicate>
    bool WaitFor(Clock::duration time, Predicate holds) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, time, [&] { return holds(m_subscribed, m_replies); });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_subscribed = false;
    int m_replies = 0;
    std::string m_answeredPing;
};

// The library's lines (the configuration it read, its link to the daemon) go to the site's
// shared log file, "QZ_<yyyy-mm-dd>.log" in the log folder of the configuration (without one,
// "Logfiles/" beside the program), not to the terminal.
void LogToTheSharedLogFile() {
    qz_log::QZLogger* log = GetAppLogger();
    qz_log::SetUpProcessSharedLogFile(log, "QZ", true, log->GetSeverityThreshold(), std::string());
}

int Ping() {
    LogToTheSharedLogFile();
    // The services of the site, as the server reads them.
    const std::string service = CoreConfig::GetMessagingService(0);
    const uint16_t number = static_cast<uint16_t>(std::atoi(service.c_str()));
    qz_stream_ns::DOVmSession session("ping_peer", service.c_str(), "", 0);
    Replies replies;
    // Replies go to subjects of this peer alone.
    const std::string inbox = "PINGPEER." + std::to_string(::getpid());
    session.CreateListenerForService((inbox + ".>").c_str(), number, &replies);
    std::thread loop([&session] { session.ProcessEvents(); });

    // The daemon takes subscriptions in the background: a probe tells when it delivers them.
    const qz_stream_ns::DOVmSubject probeSubject(inbox + ".probe", number);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    bool subscribed = false;
    while (!subscribed && Clock::now() < deadline) {
        qz_core_ns::Header probe;
        probe.trnCode() = kProbe;
        qz_stream_ns::DOVmSender(probeSubject).Send(probe);
        subscribed = replies.WaitFor(std::chrono::milliseconds(100), [](bool s, int) { return s; });
    }
    int result = 1;
    if (subscribed) {
        // A ping no server heard is lost: a server that links to a new daemon (after the daemon's
        // restart) subscribes again only seconds later. An unanswered ping is sent again every
        // half second of the wait.
        deadline = Clock::now() + std::chrono::seconds(5);
        for (int n = 1; result != 0 && Clock::now() < deadline; ++n) {
            qz_core_ns::Header ping;
            ping.trnCode() = qz_core_ns::QZ_PING_ALL;
            const qz_stream_ns::DOVmSubject reply(inbox + "." + std::to_string(n), number);
            qz_stream_ns::DOVmSender(qz_stream_ns::DOVmSubject("DODOD.QZ_Ping", number)).SendWithReply(ping, reply);
            const Clock::duration wait = std::min<Clock::duration>(std::chrono::milliseconds(500), deadline - Clock::now());
            if (replies.WaitFor(wait, [](bool, int count) { return count > 0; })) result = 0;
        }
        // Every ping listener of every server answers: a moment for the others.
        if (result == 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (result != 0) std::fprintf(stderr, "ping_peer: no server answered on DODOD.QZ_Ping within 5 s\n");
    session.Stop();
    loop.join();
    return result;
}

constexpr const char* kUsage =
    "usage: ping_peer [-aconfigpath <folder>]\n"
    "Pings the palvoren servers of the site on \"DODOD.QZ_Ping\" and prints \"reply N: palvoren at\n"
    "<address>\" for every answer. The daemon's port comes from QZM_SMQ_REQUEST_PORT (default 10400),\n"
    "its object namespace from QZ_OBJECT_NAMESPACE, the service number from the aconfig.xml of\n"
    "<folder> (else of the registry value FileLocation). ping_peer --version prints its version.\n"
    "Exit codes: 0 a server answered (and --help, --version), 1 none did within 5 s, 2 the core\n"
    "library could not start or an argument is not understood (standard error says why).\n";

// The command line: nothing, or the configuration folder's option ("-aconfigpath <folder>", the
// folder also right after the option). 0 or 2 when the program ends here, -1 to go on.
int ReadArguments(int argc, char** argv) {
    const std::string option = "-aconfigpath";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (argc == 2 && (a == "--help" || a == "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argc == 2 && (a == "--version" || a == "-v")) {
            std::printf("ping_peer %s (compiled %s %s)\n", qz_coreutils_ns::Version(nullptr).GetVRMF().c_str(),
                        __DATE__, __TIME__);
            return 0;
        }
        if (a == option && i + 1 < argc) {
            ++i;
            continue;
        }
        if (a.size() > option.size() && a.compare(0, option.size(), option) == 0) continue;
        std::fprintf(stderr, "ping_peer: the argument \"%s\" is not understood\n%s", a.c_str(), kUsage);
        return 2;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (const int ended = ReadArguments(argc, argv); ended >= 0) return ended;
    try {
        QZ::Context core("PINGPEER");
        return Ping();
    } catch (const std::exception& e) {
        // Why the core library could not link to the daemon: none on the port, or another
        // object namespace.
        const std::string why = qzm::client::DaemonLinkFailure();
        std::fprintf(stderr, "ping_peer: %s%s%s\n", e.what(), why.empty() ? "" : ": ", why.c_str());
        return 2;
    }
}
