// The far side of the file-transfer tests: a process of its own with one engine on the stand-in
// daemon. It accepts a request heard on its request subject, or sends one, or injects a block
// into another engine's inbox, and writes what happens to its events file, one line each:
// As a blaster it publishes --blocks binary blocks of 4096 bytes to --peer, one way, each
// time it hears a header on its request subject.
//   READY                       its subjects are heard
//   ACCEPT <result> | REQUEST <result>
//   EVENT <code> <requestId> <exchange> <nElements> <trnNumber>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/BlindCarrier.h"
#include "core/Header.h"
#include "core/TransactionCodes.h"
#include "messaging/QZMException.h"
#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/api/DOVmSession.h"
#include "messaging/client/DOVmFiniHelper.h"
#include "tables/qz_ftp/BinaryData.h"
#include "tables/qz_ftp/QZFTP.h"

namespace {

using namespace qz_core_ns;

constexpr int32_t kProbe = -4711;

std::map<std::string, std::string> g_args;
FILE* g_events = nullptr;
std::mutex g_eventsLock;
std::atomic<int> g_eventCount{0};
std::atomic<bool> g_probeHeard{false};
int g_pauseAfter = -1;
int g_pauseMs = 0;

std::string Arg(const std::string& name, const std::string& fallback = std::string()) {
    const auto it = g_args.find(name);
    return it == g_args.end() ? fallback : it->second;
}
int IntArg(const std::string& name, int fallback) {
    const std::string text = Arg(name);
    return text.empty() ? fallback : std::atoi(text.c_str());
}

void Line(const std::string& text) {
    std::lock_guard<std::mutex> guard(g_eventsLock);
    std::fprintf(g_events, "%s\n", text.c_str());
    std::fflush(g_events);
}

int32_t OnTransferEvent(int32_t code, int32_t requestId, int32_t exchange, qz_stream_ns::Streamable* record, int32_t) {
    int32_t nElements = 0;
    int32_t trnNumber = 0;
    if (auto* reply = dynamic_cast<Reply*>(record)) {
        nElements = reply->header.nElements();
        trnNumber = reply->header.trnNumber();
    } else if (auto* block = dynamic_cast<BinaryData*>(record)) {
        nElements = block->m_cHeader.nElements();
        trnNumber = block->m_cHeader.trnNumber();
    }
    Line("EVENT " + std::to_string(code) + " " + std::to_string(requestId) + " " + std::to_string(exchange) + " " +
         std::to_string(nElements) + " " + std::to_string(trnNumber));
    // A stalled peer: the engine's event loop stops here for a while (or for good).
    if (++g_eventCount == g_pauseAfter) {
        if (g_pauseMs <= 0) {
            for (;;) ::pause();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(g_pauseMs));
    }
    return 0;
}

// Hears the requests to accept and the probes that tell when the daemon delivers.
class RequestListener : public qz_stream_ns::NonSelfDeletingDOVmCallback {
public:
    explicit RequestListener(CQZFTP_Ex& engine) : m_engine(engine) {}
    void HandleData(qz_stream_ns::DOVmSession&, const qz_stream_ns::DOVmSubject&, qz_stream_ns::DOVmSender* reply,
                    qz_stream_ns::Streamable* object, const qz_stream_ns::DOVmListenerHandle&) override {
        const Header* header = dynamic_cast<Header*>(object);
        if (auto* carrier = dynamic_cast<BlindCarrierMessage*>(object)) header = &carrier->header;
        if (header == nullptr) return;
        if (header->trnCode() == kProbe) {
            g_probeHeard = true;
            return;
        }
        if (Arg("role") == "blast") {
            BinaryData block;
            block.m_cHeader.trnCode() = QZ_FTP_REPLY;
            block.m_sData.assign(kFtpBinaryBlockSize, 'b');
            qz_stream_ns::DOVmSender sender(qz_stream_ns::DOVmSubject(Arg("peer"), 0));
            for (int i = IntArg("blocks", 1); i > 0; --i) sender.Send(block);
            return;
        }
        if (Arg("role") != "accept" || reply == nullptr) return;
        const qz_stream_ns::DOVmSubject replySubject = reply->GetSubject();
        const int32_t result = m_engine.Accept(IntArg("direction", 1), replySubject, *header, Arg("file").c_str(),
                                               &OnTransferEvent, 0, IntArg("mode", 0),
                                               static_cast<uint64_t>(IntArg("max-bytes", 0)));
        Line("ACCEPT " + std::to_string(result));
    }

private:
    CQZFTP_Ex& m_engine;
};

bool WaitHeard(const std::string& subject) {
    for (int i = 0; i < 250 && !g_probeHeard; ++i) {
        Header probe;
        probe.trnCode() = kProbe;
        try {
            qz_stream_ns::DOVmSender(qz_stream_ns::DOVmSubject(subject, static_cast<uint16_t>(IntArg("service", 0))))
                .Send(probe);
        } catch (const QZMException&) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return g_probeHeard;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const size_t eq = a.find('=');
        if (a.rfind("--", 0) == 0 && eq != std::string::npos) g_args[a.substr(2, eq - 2)] = a.substr(eq + 1);
    }
    g_events = std::fopen(Arg("events").c_str(), "a");
    if (g_events == nullptr) return 2;
    g_pauseAfter = IntArg("pause-after", -1);
    g_pauseMs = IntArg("pause-ms", 0);
    if (const int limit = IntArg("fsize-limit", 0); limit > 0) {
        // Writes past the limit fail (EFBIG) instead of ending the process.
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit r{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        ::setrlimit(RLIMIT_FSIZE, &r);
    }

    QZMInitSettings settings;
    settings.usRequestPort = static_cast<uint16_t>(IntArg("port", 0));
    qz_stream_ns::detail::DOVmFiniHelper facade;
    if (!facade.Init(&settings)) return 3;
    int status = 0;
    {
        qz_stream_ns::DOVmSession session("ftppeer", "0", "", 0);
        const std::string requests = Arg("requests");
        CQZFTP_Ex::Options options;
        options.timeoutMs = IntArg("timeout", kFtpTimeoutMs);
        options.inboxSubject = Arg("inbox");
        CQZFTP_Ex engine(options);
        RequestListener listener(engine);
        // The daemon takes subscriptions in order: once the request subject is heard, so is the
        // engine's inbox.
        if (engine.Init(session) != 0) status = 4;
        // The request subject on the service its requests come back on (--service), 0 by default.
        session.CreateListenerForService(requests.c_str(), static_cast<uint16_t>(IntArg("service", 0)), &listener);
        std::thread loop([&] { session.ProcessEvents(); });
        if (status == 0 && !WaitHeard(requests)) status = 5;
        if (status == 0) Line("READY");

        const std::string role = Arg("role");
        if (status == 0 && role == "request") {
            Reply envelope;
            envelope.header.trnCode() = IntArg("trncode", 18590);
            envelope.header.exchange() = IntArg("exchange", 0);
            const int32_t result =
                engine.Request(IntArg("direction", 1), qz_stream_ns::DOVmSubject(Arg("peer"), 0), envelope,
                               Arg("file").c_str(), &OnTransferEvent, 0, IntArg("mode", 0));
            Line("REQUEST " + std::to_string(result));
        } else if (status == 0 && role == "inject") {
            // A block that names the transfer but comes from someone else.
            BinaryData block;
            block.m_cHeader.trnCode() = QZ_FTP_REPLY;
            block.m_cHeader.requestId() = IntArg("request-id", 0);
            block.m_sData = Arg("data", "INJECTED");
            qz_stream_ns::DOVmSender(qz_stream_ns::DOVmSubject(Arg("peer"), 0))
                .SendWithReply(block, engine.GetInboxSubject());
            Line("INJECTED");
        }
        // Runs until the test ends the process group.
        for (;;) ::pause();
        session.Stop();
        loop.join();
    }
    return status;
}
