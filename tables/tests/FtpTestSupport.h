#pragma once
// File-transfer tests: an engine of the test process on the stand-in daemon with its event loop
// on a thread, the events its callback reports, and the ftp_peer program as the far side.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/BlindCarrier.h"
#include "core/Header.h"
#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/api/DOVmSession.h"
#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/testing/DaemonProcess.h"
#include "platform/testing/TestEnvironment.h"
#include "tables/qz_ftp/BinaryData.h"
#include "tables/qz_ftp/QZFTP.h"

namespace ftp_test {

using qz_platform_testing::ChildProcess;
using qz_platform_testing::Slurp;
using qz_platform_testing::TestEnvironment;
using qz_platform_testing::WaitUntil;

inline const std::string kFtpPeer = QZ_TEST_BINARY_DIR "/tables/ftp_peer";
inline constexpr int32_t kProbe = -4711;

// One callback event of a transfer.
struct Event {
    int32_t code = 0;
    int32_t requestId = 0;
    int32_t exchange = 0;
    int32_t nElements = 0;
    int32_t trnNumber = 0;
    bool operator==(const Event&) const = default;
};

inline std::vector<int32_t> Codes(const std::vector<Event>& events) {
    std::vector<int32_t> out;
    for (const Event& e : events) out.push_back(e.code);
    return out;
}
// Waits until the events that events() gives hold one of the code.
template <class Source>
bool WaitForCode(Source events, int32_t code, int timeoutMs) {
    return WaitUntil(
        [&] {
            for (const Event& e : events())
                if (e.code == code) return true;
            return false;
        },
        timeoutMs);
}

// The events of the engine of this process. The callback is a plain function, so the record
// is process-wide; a test can make the callback stall at one event until it lets it go.
class EventRecord {
public:
    static EventRecord& Get() {
        static EventRecord record;
        return record;
    }
    static int32_t Callback(int32_t code, int32_t requestId, int32_t exchange, qz_stream_ns::Streamable* record,
                            int32_t) {
        Event e{code, requestId, exchange, 0, 0};
        if (auto* reply = dynamic_cast<qz_core_ns::Reply*>(record)) {
            e.nElements = reply->header.nElements();
            e.trnNumber = reply->header.trnNumber();
        } else if (auto* block = dynamic_cast<qz_core_ns::BinaryData*>(record)) {
            e.nElements = block->m_cHeader.nElements();
        }
        EventRecord& self = Get();
        std::unique_lock<std::mutex> guard(self.m_lock);
        self.m_events.push_back(e);
        if (static_cast<int>(self.m_events.size()) == self.m_stallAt) {
            self.m_stalled = true;
            self.m_changed.wait(guard, [&] { return !self.m_stalled; });
        }
        return 0;
    }
    std::vector<Event> Events() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }
    bool WaitFor(int32_t code, int timeoutMs = 5000) {
        return WaitForCode([this] { return Events(); }, code, timeoutMs);
    }
    void StallAt(int eventNumber) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stallAt = eventNumber;
    }
    bool IsStalled() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_stalled;
    }
    void Release() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stalled = false;
        m_stallAt = -1;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
    int m_stallAt = -1;
    bool m_stalled = false;
};

// Subjects that only this test process uses.
inline std::string OwnSubject(const std::string& what) {
    static std::atomic<int> n{0};
    return "FTPTEST." + std::to_string(::getpid()) + "." + what + "." + std::to_string(n++);
}

// The engine of the test process: its inbox on a subject of its own, a listener on its own
// request subject (requests heard there are accepted as the test says), the event loop on a
// thread.
class EngineHost {
public:
    using OnRequest = std::function<void(qz_core_ns::CQZFTP_Ex& engine, const qz_stream_ns::DOVmSubject& replyTo,
                                         const qz_core_ns::Header& request)>;

    // The inbox on the subject given, or on one of its own when none is.
    EngineHost(uint16_t port, int32_t timeoutMs, const std::string& inboxSubject = std::string()) {
        QZMInitSettings settings;
        settings.usRequestPort = port;
        m_up = m_facade.Init(&settings);
        if (!m_up) return;
        m_session = std::make_unique<qz_stream_ns::DOVmSession>("ftptest", "0", "", 0);
        qz_core_ns::CQZFTP_Ex::Options options;
        options.timeoutMs = timeoutMs;
        options.inboxSubject = inboxSubject.empty() ? OwnSubject("inbox") : inboxSubject;
        m_inbox = options.inboxSubject;
        m_engine = std::make_unique<qz_core_ns::CQZFTP_Ex>(options);
        m_up = m_engine->Init(*m_session) == 0;
        m_requests = OwnSubject("requests");
        m_session->CreateListener(m_requests.c_str(), &m_listener);
        // Requests also reach the host on an address inbox of its own.
        m_requestInbox = m_session->CreateInbox(&m_listener).subject.GetText();
        m_loop = std::thread([this] { m_session->ProcessEvents(); });
        m_up = m_up && WaitHeard();
    }
    ~EngineHost() {
        EventRecord::Get().Release();
        if (m_session) m_session->Stop();
        if (m_loop.joinable()) m_loop.join();
        if (m_engine) m_engine->Shutdown();
        m_listener.Close();
        m_engine.reset();
        m_session.reset();
        if (m_facade.Holds()) m_facade.Release();
    }
    bool Up() const { return m_up; }
    qz_core_ns::CQZFTP_Ex& Engine() { return *m_engine; }
    // The session whose event loop runs on the host's thread.
    qz_stream_ns::DOVmSession& Session() { return *m_session; }
    const std::string& Inbox() const { return m_inbox; }
    const std::string& Requests() const { return m_requests; }
    // The address inbox on which requests reach the host too.
    const std::string& RequestInbox() const { return m_requestInbox; }
    // Every record heard on the request subject but the probes.
    uint64_t HeardCount() const { return m_heardCount.load(); }
    void OnRequestHeard(OnRequest f) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_onRequest = std::move(f);
    }
    // A request to the peer's request subject, from this process's engine.
    int32_t Request(int32_t direction, const std::string& peerRequests, const std::string& file, int32_t mode) {
        qz_core_ns::Reply envelope;
        envelope.header.trnCode() = 18590;
        return m_engine->Request(direction, qz_stream_ns::DOVmSubject(peerRequests, 0), envelope, file.c_str(),
                                 &EventRecord::Callback, 0, mode);
    }

private:
    bool WaitHeard() {
        return WaitUntil(
            [&] {
                qz_core_ns::Header probe;
                probe.trnCode() = kProbe;
                qz_stream_ns::DOVmSender(qz_stream_ns::DOVmSubject(m_requests, 0)).Send(probe);
                return WaitUntil([&] { return m_probeHeard.load(); }, 100);
            },
            5000);
    }

    class Listener : public qz_stream_ns::NonSelfDeletingDOVmCallback {
    public:
        explicit Listener(EngineHost& host) : m_host(host) {}
        void HandleData(qz_stream_ns::DOVmSession&, const qz_stream_ns::DOVmSubject&, qz_stream_ns::DOVmSender* reply,
                        qz_stream_ns::Streamable* object, const qz_stream_ns::DOVmListenerHandle&) override {
            const qz_core_ns::Header* header = dynamic_cast<qz_core_ns::Header*>(object);
            if (auto* carrier = dynamic_cast<qz_core_ns::BlindCarrierMessage*>(object)) header = &carrier->header;
            if (header != nullptr && header->trnCode() == kProbe) {
                m_host.m_probeHeard = true;
                return;
            }
            ++m_host.m_heardCount;
            if (header == nullptr) return;
            OnRequest f;
            {
                std::lock_guard<std::mutex> guard(m_host.m_lock);
                f = m_host.m_onRequest;
            }
            if (f) f(*m_host.m_engine, reply != nullptr ? reply->GetSubject() : qz_stream_ns::DOVmSubject(), *header);
        }

    private:
        EngineHost& m_host;
    };

    qz_stream_ns::detail::DOVmFiniHelper m_facade;
    bool m_up = false;
    std::unique_ptr<qz_stream_ns::DOVmSession> m_session;
    std::unique_ptr<qz_core_ns::CQZFTP_Ex> m_engine;
    std::string m_inbox;
    std::string m_requests;
    std::string m_requestInbox;
    Listener m_listener{*this};
    std::atomic<bool> m_probeHeard{false};
    std::atomic<uint64_t> m_heardCount{0};
    std::mutex m_lock;
    OnRequest m_onRequest;
    std::thread m_loop;
};

// The far side: ftp_peer in a process group of its own, writing its events to a file.
class PeerProcess {
public:
    PeerProcess(const TestEnvironment& env, uint16_t port, const std::vector<std::string>& args) {
        static int n = 0;
        const std::string tag = "peer" + std::to_string(n++);
        m_events = env.Dir() + "/" + tag + ".events";
        m_inbox = OwnSubject(tag + "inbox");
        m_requests = OwnSubject(tag + "requests");
        std::vector<std::string> argv{kFtpPeer, "--port=" + std::to_string(port), "--events=" + m_events,
                                      "--inbox=" + m_inbox, "--requests=" + m_requests};
        argv.insert(argv.end(), args.begin(), args.end());
        m_child = std::make_unique<ChildProcess>(argv, env.Dir() + "/" + tag + ".out");
    }
    bool WaitReady(int timeoutMs = 8000) { return WaitLine("READY", timeoutMs); }
    bool WaitLine(const std::string& prefix, int timeoutMs = 5000) {
        return WaitUntil([&] { return !LinesWith(prefix).empty(); }, timeoutMs);
    }
    std::vector<std::string> LinesWith(const std::string& prefix) const {
        std::vector<std::string> out;
        std::istringstream in(Slurp(m_events));
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }
    std::vector<Event> Events() const {
        std::vector<Event> out;
        for (const std::string& line : LinesWith("EVENT ")) {
            std::istringstream in(line.substr(6));
            Event e;
            in >> e.code >> e.requestId >> e.exchange >> e.nElements >> e.trnNumber;
            out.push_back(e);
        }
        return out;
    }
    bool WaitEvent(int32_t code, int timeoutMs = 5000) {
        return WaitForCode([this] { return Events(); }, code, timeoutMs);
    }
    // The number after "ACCEPT " or "REQUEST ".
    int32_t Result(const std::string& what) const {
        const auto lines = LinesWith(what + " ");
        return lines.empty() ? 0 : std::stoi(lines.front().substr(what.size() + 1));
    }
    const std::string& Inbox() const { return m_inbox; }
    const std::string& Requests() const { return m_requests; }
    void Kill() { m_child->Kill(); }

private:
    std::string m_events;
    std::string m_inbox;
    std::string m_requests;
    std::unique_ptr<ChildProcess> m_child;
};

// A file of the test folder with the given bytes.
inline std::string WriteFile(const TestEnvironment& env, const std::string& name, const std::string& bytes) {
    const std::string path = env.Dir() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

inline std::string Bytes(size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return out;
}

}  // namespace ftp_test
