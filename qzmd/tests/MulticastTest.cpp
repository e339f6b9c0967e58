// Two hosts on one machine: two network namespaces joined by a veth pair, made inside a user
// namespace, each with its own daemon and client process. Publishing in A reaches the
// subscribers of A and B in order and whole; B's raw capture checks A's packets byte for byte;
// sequences dropped once by B's daemon are repaired (recoverable) or lost (unrecoverable), and
// A's raw capture of the NAKs that come shows the recoverable stream's drops asked for and the
// unrecoverable stream's never; a request from B with its address inbox as reply is answered
// from A.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/api/DOVmSession.h"
#include "messaging/client/Publisher.h"
#include "messaging/client/QZMReceiver.h"
#include "messaging/client/QZMInit.h"
#include "messaging/testing/DaemonProcess.h"
#include "messaging/testing/TwoHosts.h"
#include "stream/DOVmOpaque.h"

namespace {

using namespace qz_stream_ns;
using qz_platform_testing::Slurp;
using qz_platform_testing::WaitUntil;

constexpr const char* kAddressA = "10.77.0.1";
constexpr const char* kAddressB = "10.77.0.2";
constexpr const char* kGroup = "239.77.0.1";
constexpr int kRecords = 1000;
constexpr int kUnrecoverable = 100;
constexpr int kThreads = 2, kPerThread = 150;  // 3000-byte records sent by two threads at once
const std::string kEnd = "end-of-test";

void WriteFile(const std::string& path, const std::string& text) { qzm_testing::WriteWhole(path, text); }

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// RFC 1071 over network-order words.
uint16_t ReferenceChecksum(const uint8_t* p, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i < n; i += 2) sum += static_cast<uint32_t>(p[i]) << 8 | (i + 1 < n ? p[i + 1] : 0);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

// Hears a subject: every opaque payload in order; answers with the reply address when asked.
class Hearer : public NonSelfDeletingDOVmCallback {
public:
    void HandleData(DOVmSession&, const DOVmSubject&, DOVmSender* reply, Streamable* object,
                    const DOVmListenerHandle&) override {
        auto* opaque = dynamic_cast<DOVmOpaque*>(object);
        if (opaque == nullptr) return;
        if (answer) {
            if (reply != nullptr) reply->Send(DOVmOpaque("answer", 6));
            return;
        }
        std::lock_guard<std::mutex> g(lock);
        heard.push_back(opaque->Payload());
    }
    std::vector<std::string> Heard() {
        std::lock_guard<std::mutex> g(lock);
        return heard;
    }
    bool HasEnd() {
        std::lock_guard<std::mutex> g(lock);
        return !heard.empty() && heard.back() == kEnd;
    }
    // A dropped-data notice: the daemon lost data of the subject.
    void OnDataDropped(qzm::client::cSubscriber*, qz_smq_ns::PoolSlotHandle&) override {
        std::lock_guard<std::mutex> g(lock);
        ++notices;
    }
    size_t Notices() {
        std::lock_guard<std::mutex> g(lock);
        return notices;
    }
    bool answer = false;
    size_t notices = 0;
    std::mutex lock;
    std::vector<std::string> heard;
};

// Until its receive loop runs a session's queue takes nothing: a publisher counts a queue that
// is not yet active as served and the message is not kept for it.
bool WaitForReceiveLoop(DOVmSession& session) {
    return WaitUntil([&] { return session.GetReceiver()->IsReaderAlive(); }, 10000);
}

std::string Record(int i) { return "record " + std::to_string(i); }

// A record of several packets from one of the threads: its number at the front, the thread's
// own letter after it.
std::string ThreadRecord(int thread, int i) {
    std::string text = std::to_string(thread) + " " + std::to_string(i) + " ";
    text.resize(3000, static_cast<char>('a' + thread));
    return text;
}

// "ok" or what is wrong with the records of the threads: each one whole, in the order its
// thread sent them.
std::string CheckThreads(const std::vector<std::string>& heard) {
    if (heard.size() != static_cast<size_t>(kThreads * kPerThread)) return "heard " + std::to_string(heard.size());
    int next[kThreads] = {};
    for (const std::string& h : heard) {
        const int thread = h.empty() ? -1 : h[0] - '0';
        if (thread < 0 || thread >= kThreads || h != ThreadRecord(thread, next[thread]))
            return "record " + std::to_string(&h - heard.data()) + " is not whole or out of order: " + h.substr(0, 12);
        ++next[thread];
    }
    return "ok";
}

// "ok" or what is wrong with the records heard on the recoverable subject: every one once, in
// order, in B and by A's own subscriber alike (the ones forwarded while the stream resolved too).
std::string CheckRecoverable(const std::vector<std::string>& heard) {
    if (heard.size() != static_cast<size_t>(kRecords) + 2) {
        std::set<std::string> got(heard.begin(), heard.end());
        std::string missing;
        for (int i = 0; i < kRecords && missing.size() < 80; ++i)
            if (got.count(Record(i)) == 0) missing += " " + std::to_string(i);
        return "heard " + std::to_string(heard.size()) + " messages, missing" + missing;
    }
    for (int i = 0; i < kRecords; ++i)
        if (heard[static_cast<size_t>(i)] != Record(i)) return "message " + std::to_string(i) + " is " + heard[i];
    if (heard[kRecords] != std::string(3000, 'z')) return "the 3000-byte record is not whole";
    return "ok";
}

// The packets of A's stream on the subject captured in B: each header checked.
std::string CheckCapture(int fd, const std::string& paramsLine) {
    std::istringstream in(paramsLine);
    std::string gsiHex;
    unsigned sport = 0, dport = 0;
    in >> gsiHex >> sport >> dport;
    std::map<uint32_t, std::vector<uint8_t>> packets;  // by sequence, ODATA of the stream
    std::vector<std::vector<uint8_t>> spms;             // its source path messages, as they came
    uint8_t d[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, d, sizeof d, MSG_DONTWAIT);
        if (n <= 0) break;
        const size_t ihl = static_cast<size_t>(d[0] & 0x0F) * 4;
        if (static_cast<size_t>(n) < ihl + 24) continue;
        const uint8_t* p = d + ihl;
        char gsi[13];
        std::snprintf(gsi, sizeof gsi, "%02x%02x%02x%02x%02x%02x", p[8], p[9], p[10], p[11], p[12], p[13]);
        if (gsi != gsiHex || (p[0] << 8 | p[1]) != static_cast<int>(sport)) continue;
        if (p[4] == 0) spms.emplace_back(p, static_cast<const uint8_t*>(d) + n);
        if (p[4] != 4) continue;
        packets[static_cast<uint32_t>(p[16] << 24 | p[17] << 16 | p[18] << 8 | p[19])] =
            std::vector<uint8_t>(p, static_cast<const uint8_t*>(d) + n);
    }
    if (packets.size() < static_cast<size_t>(kRecords)) return "captured " + std::to_string(packets.size()) + " packets";
    uint32_t expect = packets.begin()->first;
    if (expect != 0) return "first sequence " + std::to_string(expect);
    bool odd = false;
    for (const auto& [seq, pk] : packets) {
        // Sequences dropped by B's daemon still arrive in the capture, once.
        if (seq != expect) return "sequence " + std::to_string(seq) + " after " + std::to_string(expect - 1);
        ++expect;
        const uint8_t* p = pk.data();
        const size_t tsdu = static_cast<size_t>(p[14] << 8 | p[15]);
        if ((p[2] << 8 | p[3]) != static_cast<int>(dport)) return "destination port";
        if (p[5] != 0) return "options";
        if (tsdu != pk.size() - 24) return "TSDU length " + std::to_string(tsdu) + " of " + std::to_string(pk.size());
        const uint32_t trail = static_cast<uint32_t>(p[20] << 24 | p[21] << 16 | p[22] << 8 | p[23]);
        if (trail != 0) return "trailing edge " + std::to_string(trail);  // nothing was forgotten yet
        std::vector<uint8_t> copy = pk;
        copy[6] = copy[7] = 0;
        if (ReferenceChecksum(copy.data(), copy.size()) != (p[6] << 8 | p[7])) return "checksum of " + std::to_string(seq);
        odd |= tsdu % 2 == 1;
    }
    if (!odd) return "no odd-length TSDU";
    // The source path messages: 36 bytes to the stream's port, in order, each with the stream's
    // trailing edge (nothing was forgotten yet) and a leading edge among the sequences sent.
    if (spms.empty()) return "no source path message";
    auto word = [](const uint8_t* at) { return static_cast<uint32_t>(at[0] << 24 | at[1] << 16 | at[2] << 8 | at[3]); };
    uint32_t spmSequence = 0;
    for (const std::vector<uint8_t>& spm : spms) {
        const uint8_t* p = spm.data();
        if (spm.size() != 36 || (p[2] << 8 | p[3]) != static_cast<int>(dport) || p[5] != 0 || p[14] != 0 || p[15] != 0)
            return "source path message of " + std::to_string(spm.size()) + " bytes";
        std::vector<uint8_t> copy = spm;
        copy[6] = copy[7] = 0;
        if (ReferenceChecksum(copy.data(), copy.size()) != (p[6] << 8 | p[7])) return "checksum of an SPM";
        if (&spm != &spms.front() && word(p + 16) != spmSequence + 1) return "SPM sequence " + std::to_string(word(p + 16));
        spmSequence = word(p + 16);
        if (word(p + 20) != 0) return "SPM trailing edge " + std::to_string(word(p + 20));
        if (word(p + 24) >= expect) return "SPM leading edge " + std::to_string(word(p + 24));
        if (p[28] != 0 || p[29] != 1 || std::memcmp(p + 32, p + 8, 4) != 0) return "SPM path address";
    }
    return "ok";
}

// The NAKs captured in A: "x <sequences asked for of the recoverable stream> u <NAKs for the
// unrecoverable stream>".
std::string CheckNaks(int fd, const qzm::pgm::PGMStreamParams& x, const qzm::pgm::PGMStreamParams& u) {
    std::set<uint32_t> asked;
    size_t unrecoverable = 0;
    uint8_t d[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, d, sizeof d, MSG_DONTWAIT);
        if (n <= 0) break;
        const size_t ihl = static_cast<size_t>(d[0] & 0x0F) * 4;
        if (static_cast<size_t>(n) < ihl + 20 || d[ihl + 4] != 8) continue;
        const uint8_t* p = d + ihl;
        // A NAK goes to the data's source port.
        const uint16_t port = static_cast<uint16_t>(p[2] << 8 | p[3]);
        const uint32_t sequence = static_cast<uint32_t>(p[16] << 24 | p[17] << 16 | p[18] << 8 | p[19]);
        if (std::memcmp(p + 8, x.gsi, 6) == 0 && port == x.sourcePort) asked.insert(sequence);
        if (std::memcmp(p + 8, u.gsi, 6) == 0 && port == u.sourcePort) ++unrecoverable;
    }
    std::string text = "x";
    for (uint32_t q : asked) text += " " + std::to_string(q);
    return text + " u " + std::to_string(unrecoverable);
}

// ---- the two hosts ----

void RunHostB(const std::string& dir) {
    qz_platform_testing::TestEnvironment env;
    const uint16_t port = qzmd_testing::FreePort();
    const int capture = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, 113);
    ASSERT_GE(capture, 0);
    const int big = 16 << 20;
    ::setsockopt(capture, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    ::setsockopt(capture, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    qzmd_testing::Daemon daemon(env, port, "qzmdB",
                                {std::string("--multicast-interface=") + kAddressB, std::string("--multicast-group=") + kGroup,
                                 "--pgm-drop=5,41,300"});
    ASSERT_TRUE(daemon.Up()) << Slurp(env.Dir() + "/qzmdB.out");
    ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
    std::string result;
    {
        detail::DOVmFiniHelper core;
        QZMInitSettings settings;
        settings.usRequestPort = port;
        ASSERT_TRUE(core.Init(&settings));
        Hearer x, u, t, inbox;
        {
            DOVmSession session("hostB", "0", "", 0);
            session.CreateListener("DODOD.X", &x);
            session.CreateListener("DODOD.U", &u);
            session.CreateListener("DODOD.T", &t);
            const DOVmListenerHandle own = session.CreateInbox(&inbox);
            std::thread loop([&session] { session.ProcessEvents(); });
            ASSERT_TRUE(WaitForReceiveLoop(session));
            WriteFile(dir + "/B.ready", "ready");
            WaitUntil([&] { return x.HasEnd() && u.HasEnd() && t.Heard().size() >= kThreads * kPerThread; }, 30000);
            DOVmSender(DOVmSubject("DODOD.REQ", 0)).SendWithReply(DOVmOpaque("question", 8), own.subject);
            WaitUntil([&] { return !inbox.Heard().empty(); }, 10000);
            session.Stop();
            loop.join();
            result += "x " + CheckRecoverable(x.Heard()) + "\n";
            const auto uh = u.Heard();
            result += "u " + std::to_string(uh.size()) + " " + (uh.empty() ? "-" : uh.back()) + "\n";
            result += "inbox " + std::string(own.subject.GetText()) + " " +
                      (inbox.Heard().empty() ? "-" : inbox.Heard().front()) + "\n";
            result += "threads " + CheckThreads(t.Heard()) + "\n";
            result += "notices x " + std::to_string(x.Notices()) + " u " + std::to_string(u.Notices()) + "\n";
        }
        x.Close();
        u.Close();
        t.Close();
        inbox.Close();
    }
    WaitUntil([&] { return Exists(dir + "/A.params"); }, 5000);
    result += "capture " + CheckCapture(capture, Slurp(dir + "/A.params")) + "\n";
    ::close(capture);
    daemon.Stop();
    WriteFile(dir + "/B.log", daemon.LogText());
    WriteFile(dir + "/B.result", result);
}

void RunHostA(const std::string& dir) {
    qz_platform_testing::TestEnvironment env;
    const uint16_t port = qzmd_testing::FreePort();
    const int capture = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, 113);
    ASSERT_GE(capture, 0);
    qzmd_testing::Daemon daemon(env, port, "qzmdA",
                                {std::string("--multicast-interface=") + kAddressA, std::string("--multicast-group=") + kGroup,
                                 "--pgm-resolve-delay-ms=100"});
    ASSERT_TRUE(daemon.Up()) << Slurp(env.Dir() + "/qzmdA.out");
    ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
    std::string result;
    {
        detail::DOVmFiniHelper core;
        QZMInitSettings settings;
        settings.usRequestPort = port;
        ASSERT_TRUE(core.Init(&settings));
        Hearer local, answerer;
        answerer.answer = true;
        {
            DOVmSession session("hostA", "0", "", 0);
            session.CreateListener("DODOD.X", &local);
            session.CreateListener("DODOD.REQ", &answerer);
            std::thread loop([&session] { session.ProcessEvents(); });
            ASSERT_TRUE(WaitForReceiveLoop(session));
            ASSERT_TRUE(WaitUntil([&] { return Exists(dir + "/B.ready"); }, 20000));
            DOVmSender x(DOVmSubject("DODOD.X", 0));
            DOVmSender u(DOVmSubject("DODOD.U", 0), true);
            qzm::pgm::cPGMPublisher* pgm = x.Publisher()->MulticastPart();
            ASSERT_NE(pgm, nullptr);
            // The daemon handles its requests 100 ms late: the first records are forwarded, the
            // twelfth waits for the pending ones, and the rest go direct once they are handled.
            for (int i = 0; i < kRecords; ++i) {
                const std::string text = Record(i);
                x.Send(DOVmOpaque(text.data(), text.size()));
                if (i < kUnrecoverable) u.Send(DOVmOpaque(text.data(), text.size()));
            }
            const std::string z(3000, 'z');
            x.Send(DOVmOpaque(z.data(), z.size()));
            x.Send(DOVmOpaque(kEnd.data(), kEnd.size()));
            u.Send(DOVmOpaque(kEnd.data(), kEnd.size()));
            // One publisher, two threads sending at once, forwarded and then direct.
            std::vector<std::thread> senders;
            for (int thread = 0; thread < kThreads; ++thread)
                senders.emplace_back([thread] {
                    DOVmSender t(DOVmSubject("DODOD.T", 0));
                    for (int i = 0; i < kPerThread; ++i) {
                        const std::string text = ThreadRecord(thread, i);
                        t.Send(DOVmOpaque(text.data(), text.size()));
                    }
                });
            for (std::thread& s : senders) s.join();
            // The statistics record is the process's one for the streams' destination port: the
            // packets that the three publishers sent themselves.
            DOVmSender t(DOVmSubject("DODOD.T", 0));
            const uint32_t own = pgm->Counters().sentPackets.load() +
                                 u.Publisher()->MulticastPart()->Counters().sentPackets.load() +
                                 t.Publisher()->MulticastPart()->Counters().sentPackets.load();
            const auto& params = pgm->Params();
            char line[64];
            std::snprintf(line, sizeof line, "%02x%02x%02x%02x%02x%02x %u %u", params.gsi[0], params.gsi[1],
                          params.gsi[2], params.gsi[3], params.gsi[4], params.gsi[5], params.sourcePort,
                          params.destinationPort);
            WriteFile(dir + "/A.params", line);
            result += std::string("resolved ") + (pgm->IsResolved() ? "1" : "0") + " direct " +
                      std::to_string(pgm->SendCount()) + " sent " + std::to_string(pgm->Counters().sentPackets.load()) +
                      " stats " +
                      (pgm->StreamStats() != nullptr ? std::to_string(pgm->StreamStats()->sentPackets) : "none") +
                      " own " + std::to_string(own) + "\n";
            WaitUntil([&] { return local.HasEnd(); }, 10000);
            result += "local " + CheckRecoverable(local.Heard()) + "\n";
            // Serve B's request until B has its results.
            WaitUntil([&] { return Exists(dir + "/B.result"); }, 60000);
            result += "naks " + CheckNaks(capture, pgm->Params(), u.Publisher()->MulticastPart()->Params()) + "\n";
            session.Stop();
            loop.join();
        }
        local.Close();
        answerer.Close();
    }
    ::close(capture);
    daemon.Stop();
    WriteFile(dir + "/A.log", daemon.LogText());
    WriteFile(dir + "/A.result", result);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

}  // namespace

TEST(MulticastHost, Role) {
    const std::string role = qzm_testing::EnvText("MC_ROLE");
    if (role.empty()) GTEST_SKIP() << "a host of the two-host multicast test";
    ::alarm(90);
    if (role == "A") RunHostA(qzm_testing::EnvText("MC_DIR"));
    else RunHostB(qzm_testing::EnvText("MC_DIR"));
}

TEST(MulticastTwoHosts, PublishRepairLossWireBytesAndAnAnswerAcrossHosts) {
    qz_platform_testing::TestEnvironment env;
    const std::string dir = env.Dir();
    const qzm_testing::TwoHostsResult hosts =
        qzm_testing::RunTwoHosts(dir, "10.77.0", "MulticastHost.Role", "MC_ROLE", "MC_DIR", 120000);
    if (hosts.skipped) GTEST_SKIP() << hosts.output;
    ASSERT_TRUE(hosts.ended) << "the hosts did not end in time";
    const std::string& outputs = hosts.output;
    ASSERT_TRUE(hosts.passed) << outputs;
    const auto a = Lines(Slurp(dir + "/A.result"));
    const auto b = Lines(Slurp(dir + "/B.result"));
    const std::string logA = Slurp(dir + "/A.log"), logB = Slurp(dir + "/B.log");
    ASSERT_EQ(a.size(), 3u) << outputs;
    ASSERT_EQ(b.size(), 6u) << outputs;
    // Forwarded first, then direct: some messages went each way.
    unsigned resolved = 0, direct = 0, sent = 0, stats = 0, own = 0;
    ASSERT_EQ(std::sscanf(a[0].c_str(), "resolved %u direct %u sent %u stats %u own %u", &resolved, &direct, &sent,
                          &stats, &own),
              5)
        << a[0];
    // The packets the publishers sent themselves are counted in the statistics record too.
    EXPECT_GT(sent, 0u);
    EXPECT_EQ(stats, own) << a[0];
    EXPECT_EQ(resolved, 1u);
    EXPECT_GT(direct, 0u);
    EXPECT_LT(direct, static_cast<unsigned>(kRecords + 2)) << "nothing was forwarded";
    EXPECT_EQ(a[1], "local ok") << outputs << logA;
    // Recoverable: the dropped sequences were asked for and repaired; everything arrived in order.
    EXPECT_EQ(b[0], "x ok") << logB;
    EXPECT_NE(logA.find("repaired sequence 5 "), std::string::npos) << logA;
    // Unrecoverable: the message of the dropped sequence is lost, counted and logged; later ones arrive.
    // Sequences 5 and 41 of its 101 packets were dropped: two records fewer.
    EXPECT_EQ(b[1], "u " + std::to_string(kUnrecoverable + 1 - 2) + " " + kEnd) << logB;
    EXPECT_NE(logB.find("lost, not recoverable"), std::string::npos) << logB;
    // B asked A for the recoverable stream's drops, and never for the unrecoverable stream's
    // (its trailing edge is past each of its packets). B's daemon counted the lost records as
    // lost messages.
    const std::string naks = a[2];
    EXPECT_NE(naks.find(" 5 "), std::string::npos) << naks;
    EXPECT_NE(naks.find(" 41 "), std::string::npos) << naks;
    EXPECT_NE(naks.find(" 300 "), std::string::npos) << naks;
    EXPECT_EQ(naks.substr(naks.size() - 4), " u 0") << naks;
    const size_t closed = logB.rfind("PGM receive side closed:");
    ASSERT_NE(closed, std::string::npos) << logB;
    EXPECT_NE(logB.find(" lost-messages 2 ", closed), std::string::npos) << logB.substr(closed, 400);
    // B's request with its address inbox as reply was answered from A.
    EXPECT_EQ(b[2].rfind("inbox _INBOX.", 0), 0u) << b[2];
    EXPECT_EQ(b[2].substr(b[2].size() - 7), " answer") << b[2];
    // Records of several packets sent on one publisher by two threads at once arrive whole.
    EXPECT_EQ(b[3], "threads ok") << logB;
    EXPECT_EQ(b[5], "capture ok") << outputs;
    // The listener of the unrecoverable stream was told of each of its two losses (a message
    // came between them); the recoverable stream's were repaired and told nothing.
    EXPECT_EQ(b[4], "notices x 0 u 2") << logB;
}
