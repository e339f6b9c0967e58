// Two hosts on one machine (two network namespaces joined by a veth pair, each with its own
// daemon): a publisher in B sends numbered records at a steady rate to a subscriber in A while
// a third program in B sends raw PGM datagrams at A's daemon, first random bytes and bit-flipped
// copies of the fuzz corpus's packets, then packets shaped as B's own stream (its GSI and ports,
// ODATA, RDATA, NAK, NCF and SPM with random sequence numbers and valid checksums) and streams
// of random GSIs. Every record must reach A once and in order or be counted lost by A's daemon,
// the records sent after the forgery must arrive, and A's daemon must stay within its memory.
// Reading the stream off the link, the forger also sends a pair of packets far ahead with a
// trailing edge of its own, packets at the stream's next sequences before the source's own, and
// NAKs at B from 50,000 forged source addresses; A's subscriber counts the dropped-data notices
// it gets.
//
// The environment can make the run longer (scripts/pgm_forged_runs.sh): FM_RECORDS, FM_RATE
// (records a second), FM_FORGE_AT (the record at which the forger starts), FM_RANDOM_MS and
// FM_SHAPED_MS (how long each kind is sent), FM_FORGE_RATE (datagrams a second), FM_CAPTURE (a
// file for the PGM traffic seen at A), FM_REPAIR_STORE (the packets B's store keeps a stream),
// FM_STREAMS (the forged streams of the kinds held and streams), FM_HELD_EVERY (the packets
// between the gaps of the kind held), FM_DROP_A (sequences A's daemon drops once, as if lost),
// FM_KEEP (a folder that keeps the hosts' logs and results).
// FM_KINDS lists the kinds the forger sends, each with its ms; the kind quiet sends nothing.
// FM_KEYS_A and FM_KEYS_B name the site keys each host's daemon is given, in order ("new",
// "old", comma-separated; none: no key); the forger has none.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/api/DOVmSession.h"
#include "messaging/client/Publisher.h"
#include "messaging/client/QZMInit.h"
#include "messaging/client/QZMReceiver.h"
#include "messaging/pgm/PGMSender.h"
#include "messaging/testing/DaemonProcess.h"
#include "messaging/testing/TwoHosts.h"
#include "qzmd/PGMManager.h"
#include "qzmd/tests/PGMTestWire.h"
#include "stream/DOVmOpaque.h"

namespace {

using namespace qz_stream_ns;
using qz_platform_testing::Slurp;
using qz_platform_testing::WaitUntil;
using qzm::pgm::InternetChecksum;

constexpr const char* kAddressA = "10.77.0.1";
constexpr const char* kAddressB = "10.77.0.2";
constexpr const char* kGroup = "239.77.0.1";
const std::string kEnd = "end-of-run";
constexpr size_t kPGMTagOptions = 24;  // OPT_LENGTH and the tag option of a site key's packets

int EnvNumber(const char* name, int fallback) {
    const std::string v = qzm_testing::EnvText(name);
    return v.empty() ? fallback : std::atoi(v.c_str());
}

// The daemon's --multicast-key-file options of a host: the keys its variable names, files of
// the run's folder.
std::vector<std::string> KeyArguments(const std::string& dir, const char* variable) {
    std::vector<std::string> arguments;
    std::istringstream in(qzm_testing::EnvText(variable));
    for (std::string name; std::getline(in, name, ',');)
        if (!name.empty()) arguments.push_back("--multicast-key-file=" + dir + "/key." + name);
    return arguments;
}

// The keys of a run, "new" and "old": 32 random bytes each, readable by the user alone.
void WriteKeys(const std::string& dir) {
    std::random_device random;
    for (const char* name : {"new", "old"}) {
        std::string key(32, '\0');
        for (char& c : key) c = static_cast<char>(random());
        const std::string path = dir + "/key." + name;
        qzm_testing::WriteWhole(path, key);
        ::chmod(path.c_str(), 0600);
    }
}

struct Plan {
    int records = EnvNumber("FM_RECORDS", 2000);
    int rate = EnvNumber("FM_RATE", 250);
    int forgeAt = EnvNumber("FM_FORGE_AT", 250);
    int forgeRate = EnvNumber("FM_FORGE_RATE", 5000);
    // What the forger sends, in turn, and for how many ms each.
    std::vector<std::pair<std::string, int>> kinds;
    Plan() {
        std::istringstream in(qzm_testing::EnvText("FM_KINDS"));
        for (std::string item; std::getline(in, item, ',');) {
            const size_t colon = item.find(':');
            if (colon != std::string::npos) kinds.emplace_back(item.substr(0, colon), std::atoi(item.c_str() + colon + 1));
        }
        if (kinds.empty()) kinds = {{"random", EnvNumber("FM_RANDOM_MS", 2500)}, {"shaped", EnvNumber("FM_SHAPED_MS", 3000)}};
    }
    // NAKs at B's daemon come from A: the forger of a plan with them runs in A.
    bool ForgesFromA() const {
        return std::any_of(kinds.begin(), kinds.end(),
                           [](const auto& k) { return k.first == "nak" || k.first == "spoofed-naks"; });
    }
    int ForgeMs() const {
        int ms = 0;
        for (const auto& k : kinds) ms += k.second;
        return ms;
    }
    // The records sent while the forger sends kind i: [first, end).
    std::pair<int, int> RecordsOf(size_t i) const {
        int from = 0;
        for (size_t k = 0; k < i; ++k) from += kinds[k].second;
        return {forgeAt + from * rate / 1000, forgeAt + (from + kinds[i].second) * rate / 1000};
    }
};

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

uint32_t Net(const char* dotted) {
    in_addr a{};
    ::inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

// The resident set of a process in kB (or another figure of its status: "VmHWM", its most),
// 0 when it cannot be read.
long RssKb(pid_t pid, const std::string& field = "VmRSS") {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    return 0;
}

// Hears the records subject: the numbers of the publisher's records in arrival order, and
// whatever else arrived (the forger's own messages).
class Counter : public NonSelfDeletingDOVmCallback {
public:
    void HandleData(DOVmSession&, const DOVmSubject&, DOVmSender*, Streamable* object,
                    const DOVmListenerHandle&) override {
        auto* opaque = dynamic_cast<DOVmOpaque*>(object);
        std::lock_guard<std::mutex> g(lock);
        if (opaque == nullptr) {
            ++other;
            return;
        }
        const std::string text = opaque->Payload();
        if (text == kEnd) ended = true;
        else if (text.rfind("record ", 0) == 0) numbers.push_back(std::atoi(text.c_str() + 7));
        else ++other;
    }
    // A dropped-data notice: the daemon lost or replaced data of the subject.
    void OnDataDropped(qzm::client::cSubscriber*, qz_smq_ns::PoolSlotHandle&) override {
        std::lock_guard<std::mutex> g(lock);
        ++notices;
    }
    std::mutex lock;
    std::vector<int> numbers;
    uint64_t other = 0, notices = 0;
    bool ended = false;
};

// ---- the forger ----

using qzmd_testing::WireMessage;

void Put16(uint8_t* p, uint16_t v) { p[0] = static_cast<uint8_t>(v >> 8), p[1] = static_cast<uint8_t>(v); }
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void Seal(std::vector<uint8_t>& pgm) {
    pgm[6] = pgm[7] = 0;
    const uint16_t sum = InternetChecksum(pgm.data(), pgm.size());
    std::memcpy(&pgm[6], &sum, 2);
}

struct Stream {
    uint8_t gsi[6];
    uint16_t sourcePort, destinationPort;
};

// ODATA or RDATA of a stream with random sequence and trailing edge, checksum valid.
std::vector<uint8_t> ForgedData(std::mt19937& rng, const Stream& s, uint8_t type, uint64_t n) {
    std::string tsdu;
    if (rng() % 2 == 0) {
        tsdu = WireMessage("DODOD.F", "forged " + std::to_string(n));
    } else {
        tsdu.resize(rng() % 1400);
        for (char& c : tsdu) c = static_cast<char>(rng());
    }
    std::vector<uint8_t> p(24 + tsdu.size(), 0);
    Put16(&p[0], s.sourcePort);
    Put16(&p[2], s.destinationPort);
    p[4] = type;
    std::memcpy(&p[8], s.gsi, 6);
    Put16(&p[14], static_cast<uint16_t>(tsdu.size()));
    Put32(&p[16], static_cast<uint32_t>(rng()));
    Put32(&p[20], static_cast<uint32_t>(rng()));
    std::memcpy(p.data() + 24, tsdu.data(), tsdu.size());
    Seal(p);
    return p;
}

// NAK or NCF of a stream for a random sequence, checksum valid.
std::vector<uint8_t> ForgedNak(std::mt19937& rng, const Stream& s, uint8_t type) {
    std::vector<uint8_t> p(36, 0);
    const bool nak = type == 8;
    Put16(&p[0], nak ? s.destinationPort : s.sourcePort);
    Put16(&p[2], nak ? s.sourcePort : s.destinationPort);
    p[4] = type;
    std::memcpy(&p[8], s.gsi, 6);
    Put32(&p[16], static_cast<uint32_t>(rng()));
    p[21] = 1;
    const uint32_t source = Net(kAddressB), group = Net(kGroup);
    std::memcpy(&p[24], &source, 4);
    p[29] = 1;
    std::memcpy(&p[32], &group, 4);
    Seal(p);
    return p;
}

// A source path message of a stream with random sequence and edges, checksum valid.
std::vector<uint8_t> ForgedSpm(std::mt19937& rng, const Stream& s) {
    std::vector<uint8_t> p(36, 0);
    Put16(&p[0], s.sourcePort);
    Put16(&p[2], s.destinationPort);
    std::memcpy(&p[8], s.gsi, 6);
    for (int at = 16; at < 28; at += 4) Put32(&p[at], static_cast<uint32_t>(rng()));
    p[29] = 1;
    const uint32_t source = Net(kAddressB);
    std::memcpy(&p[32], &source, 4);
    Seal(p);
    return p;
}

// The PGM part of a corpus datagram.
std::vector<uint8_t> CorpusPacket(const std::string& name) {
    const std::string bytes = Slurp(std::string(QZ_TEST_SOURCE_DIR) + "/qzmd/tests/fuzz/corpus/" + name);
    if (bytes.size() <= 20) return {};
    return std::vector<uint8_t>(bytes.begin() + 20, bytes.end());
}

uint32_t Word(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// What a host on the link sees of B's stream: the packets leaving B, read off B's end of the
// pair (a tap of every protocol: only those see what leaves), and the leading and trailing
// edges of the stream's own data among them (the forger's own packets left out).
class Snoop {
public:
    Snoop(const Stream& own, const char* interface) : m_own(own) {
        m_fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL));
        sockaddr_ll at{};
        at.sll_family = AF_PACKET;
        at.sll_protocol = htons(ETH_P_ALL);
        at.sll_ifindex = static_cast<int>(::if_nametoindex(interface));
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Snoop() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool Open() const { return m_fd >= 0; }
    // Reads what came; true once the stream's data has been seen.
    bool Read() {
        uint8_t d[65536];
        for (;;) {
            const ssize_t n = ::recv(m_fd, d, sizeof d, 0);
            if (n <= 0) break;
            const size_t ihl = static_cast<size_t>(d[0] & 0x0F) * 4;
            if (static_cast<size_t>(n) < ihl + 24 || d[0] >> 4 != 4 || d[9] != 113) continue;
            const uint8_t* p = d + ihl;
            if ((p[4] != 4 && p[4] != 5) || std::memcmp(p + 8, m_own.gsi, 6) != 0 ||
                (p[0] << 8 | p[1]) != m_own.sourcePort)
                continue;
            const uint32_t sequence = Word(p + 16);
            if (forged.count(sequence) != 0 || (m_seen && static_cast<int32_t>(sequence - m_lead) <= 0)) continue;
            m_seen = true;
            m_lead = sequence;
            m_trail = Word(p + 20);
        }
        return m_seen;
    }
    // Waits up to ms for a packet on the link.
    void Wait(int ms) const {
        pollfd p{m_fd, POLLIN, 0};
        ::poll(&p, 1, ms);
    }
    uint32_t Lead() const { return m_lead; }
    uint32_t Trail() const { return m_trail; }
    std::set<uint32_t> forged;  // the sequences of the data packets the forger sent

private:
    Stream m_own;
    int m_fd = -1;
    bool m_seen = false;
    uint32_t m_lead = 0, m_trail = 0;
};

// An ODATA of a stream at a sequence of the forger's choice.
std::vector<uint8_t> DataOf(const Stream& s, uint32_t sequence, uint32_t trail, const std::string& tsdu) {
    std::vector<uint8_t> p(24 + tsdu.size(), 0);
    Put16(&p[0], s.sourcePort);
    Put16(&p[2], s.destinationPort);
    p[4] = 4;
    std::memcpy(&p[8], s.gsi, 6);
    Put16(&p[14], static_cast<uint16_t>(tsdu.size()));
    Put32(&p[16], sequence);
    Put32(&p[20], trail);
    std::memcpy(p.data() + 24, tsdu.data(), tsdu.size());
    Seal(p);
    return p;
}

// An ODATA of the stream at a sequence of the forger's choice: a message of another subject.
std::vector<uint8_t> ShapedData(const Stream& s, uint32_t sequence, uint32_t trail, uint64_t n) {
    return DataOf(s, sequence, trail, WireMessage("DODOD.G", "forged " + std::to_string(n)));
}

// Streams of B's host shaped as B's own (its GSI, group and destination port, source ports
// after B's), each started by two packets that open messages, its next sequence and trailing
// edge.
struct ForgedStream {
    Stream s;
    uint32_t next = 0, trail = 0;
    uint64_t sent = 0;
};
std::vector<ForgedStream> ForgedStreams(std::mt19937& rng, const Stream& own, int count) {
    std::vector<ForgedStream> streams(static_cast<size_t>(std::max(count, 1)));
    for (size_t k = 0; k < streams.size(); ++k) {
        streams[k].s = own;
        streams[k].s.sourcePort = static_cast<uint16_t>(own.sourcePort + 1 + k);
        streams[k].next = streams[k].trail = static_cast<uint32_t>(rng());
    }
    return streams;
}

// Held ahead of gaps that are never filled: after its two first packets a stream skips a
// sequence, and again every FM_HELD_EVERY (128) packets; the rest, messages of 32,000 bytes,
// follow on one from the other (each confirms the one before), with the trailing edge of its
// first packet (all of it repairable), so that what follows a gap waits until the gap is given
// up.
std::vector<uint8_t> HeldData(ForgedStream& f) {
    static const std::string big = WireMessage("DODOD.G", std::string(32000, 'h'));
    static const uint64_t every = static_cast<uint64_t>(std::max(EnvNumber("FM_HELD_EVERY", 128), 1));
    if (f.sent >= 2 && (f.sent - 2) % every == 0) ++f.next;
    ++f.sent;
    return DataOf(f.s, f.next++, f.trail, f.sent <= 2 ? WireMessage("DODOD.G", "forged") : big);
}

// A NAK of B's stream for a sequence B sent lately (or is about to), to B's daemon.
std::vector<uint8_t> NakNear(std::mt19937& rng, const Stream& s, uint32_t lead) {
    std::vector<uint8_t> p = ForgedNak(rng, s, 8);
    Put32(&p[16], lead + 64 - rng() % 4096);
    Seal(p);
    return p;
}

// A source path message of the stream with edges at random inside the window around its leading
// edge: half of them with the trailing edge one past the leading edge (nothing repairable), the
// others up to 8192 behind; its own sequence at random.
std::vector<uint8_t> SpmNear(std::mt19937& rng, const Stream& s, uint32_t lead) {
    std::vector<uint8_t> p = ForgedSpm(rng, s);
    const uint32_t forgedLead = lead + rng() % 16384 - 8192;
    const uint32_t trail = forgedLead + 1 - (rng() % 2 == 0 ? 0 : rng() % 8192);
    Put32(&p[20], trail);
    Put32(&p[24], forgedLead);
    Seal(p);
    return p;
}

// Sends PGM packets with a source address of its choice: the n-th from 10.77.(1 + n / 250 %
// 200).(1 + n % 250), 50,000 addresses in turn (IP header written here; the kernel fills in
// its length, identification and checksum).
class SpoofedSender {
public:
    SpoofedSender() : m_fd(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW)) {}
    ~SpoofedSender() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool Open() const { return m_fd >= 0; }
    bool Send(const std::vector<uint8_t>& pgm, uint64_t n, const sockaddr_in& to) {
        std::vector<uint8_t> d(20 + pgm.size(), 0);
        d[0] = 0x45;
        d[8] = 16;   // TTL
        d[9] = 113;  // PGM
        const uint32_t from = htonl(0x0A4D0000u | static_cast<uint32_t>(1 + n / 250 % 200) << 8 |
                                    static_cast<uint32_t>(1 + n % 250));
        std::memcpy(&d[12], &from, 4);
        std::memcpy(&d[16], &to.sin_addr.s_addr, 4);
        std::memcpy(d.data() + 20, pgm.data(), pgm.size());
        return ::sendto(m_fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0;
    }

private:
    int m_fd = -1;
};

void RunForger(const std::string& dir) {
    const Plan plan;
    std::istringstream params(Slurp(dir + "/B.params"));
    Stream own{};
    unsigned g[6] = {}, sport = 0, dport = 0;
    params >> std::hex >> g[0] >> g[1] >> g[2] >> g[3] >> g[4] >> g[5] >> std::dec >> sport >> dport;
    ASSERT_TRUE(params) << Slurp(dir + "/B.params");
    for (int i = 0; i < 6; ++i) own.gsi[i] = static_cast<uint8_t>(g[i]);
    own.sourcePort = static_cast<uint16_t>(sport);
    own.destinationPort = static_cast<uint16_t>(dport);
    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, 113);
    ASSERT_GE(fd, 0);
    in_addr out{};
    out.s_addr = Net(kAddressB);
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out);
    // In A (NAKs at B) the stream is read off A's end of the pair as it comes in.
    Snoop snoop(own, plan.ForgesFromA() ? "qzha" : "qzhb");
    ASSERT_TRUE(snoop.Open()) << std::strerror(errno);
    const std::vector<uint8_t> odata = CorpusPacket("odata"), nak = CorpusPacket("nak");
    ASSERT_FALSE(odata.empty());
    ASSERT_FALSE(nak.empty());
    std::mt19937 rng(20240613);
    sockaddr_in group{}, hostA{}, hostB{};
    group.sin_family = hostA.sin_family = hostB.sin_family = AF_INET;
    group.sin_addr.s_addr = Net(kGroup);
    hostA.sin_addr.s_addr = Net(kAddressA);
    hostB.sin_addr.s_addr = Net(kAddressB);
    std::vector<ForgedStream> streams = ForgedStreams(rng, own, EnvNumber("FM_STREAMS", 4));
    std::map<std::string, uint64_t> sent;
    uint64_t bytes = 0;  // of the PGM packets sent
    using Clock = std::chrono::steady_clock;
    SpoofedSender spoofed;
    uint32_t nextAfter = 0;  // the kind next: the packet of the stream it last forged after
    ASSERT_TRUE(spoofed.Open()) << std::strerror(errno);
    ASSERT_TRUE(WaitUntil([&] { return snoop.Read(); }, 10000)) << "the stream's packets are not seen on the link";
    const auto start = Clock::now();
    for (const auto& [kind, kindMs] : plan.kinds) {
        const auto kindStart = Clock::now();
        const auto end = kindStart + std::chrono::milliseconds(kindMs);
        uint64_t& count = sent[kind];
        const uint64_t before = count;  // a kind may come twice
        while (Clock::now() < end) {
            std::vector<uint8_t> p;
            bool unicast = false;
            int perSecond = plan.forgeRate;
            snoop.Read();
            if (kind == "random") {
                switch (rng() % 3) {
                    case 0:
                        p.resize(rng() % 1500);
                        for (uint8_t& b : p) b = static_cast<uint8_t>(rng());
                        break;
                    default: {
                        p = rng() % 2 == 0 ? odata : nak;
                        const int flips = 1 + static_cast<int>(rng() % 4);
                        for (int f = 0; f < flips; ++f) p[rng() % p.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                        unicast = p[4] == 8;
                    }
                }
            } else if (kind == "shaped") {
                Stream s = own;
                const uint32_t pick = rng() % 8;
                if (pick == 0) {
                    // A stream of a random GSI and port: each one new.
                    for (uint8_t& b : s.gsi) b = static_cast<uint8_t>(rng());
                    s.sourcePort = static_cast<uint16_t>(rng());
                } else {
                    s.sourcePort = static_cast<uint16_t>(own.sourcePort + pick % 3);
                }
                static const uint8_t kTypes[] = {4, 5, 8, 10, 0};
                const uint8_t type = kTypes[rng() % 5];
                p = type == 4 || type == 5 ? ForgedData(rng, s, type, count)
                    : type == 0            ? ForgedSpm(rng, s)
                                           : ForgedNak(rng, s, type);
                unicast = type == 8;
            } else if (kind == "one" || kind == "every") {
                // 8100 ahead of the stream's last packet, its trailing edge the stream's own.
                if (kind == "one" && count != before) {
                    std::this_thread::sleep_until(end);
                    break;
                }
                p = ShapedData(own, snoop.Lead() + 8100, snoop.Trail(), count);
                perSecond = 2;
            } else if (kind == "pair") {
                // Two ODATA 8100 and 8101 ahead of the stream's last packet, with a trailing edge
                // of their own 8000 ahead: once.
                if (count != before) {
                    std::this_thread::sleep_until(end);
                    break;
                }
                for (uint32_t ahead : {8100u, 8101u}) {
                    const std::vector<uint8_t> d = ShapedData(own, snoop.Lead() + ahead, snoop.Lead() + 8000, count);
                    snoop.forged.insert(snoop.Lead() + ahead);
                    if (::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&group), sizeof group) >= 0)
                        ++count, bytes += d.size();
                }
                continue;
            } else if (kind == "next") {
                // The next three sequences of the stream, forged as soon as a packet of its own is
                // seen: they come before the source's own.
                if (snoop.Lead() == nextAfter) {
                    snoop.Wait(5);
                    continue;
                }
                nextAfter = snoop.Lead();
                for (uint32_t ahead = 1; ahead <= 3; ++ahead) {
                    const std::vector<uint8_t> d = ShapedData(own, snoop.Lead() + ahead, snoop.Trail(), count);
                    snoop.forged.insert(snoop.Lead() + ahead);
                    if (::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&group), sizeof group) >= 0)
                        ++count, bytes += d.size();
                }
                continue;
            } else if (kind == "spoofed-naks") {
                // NAKs for sequences near the stream's lead, each from one of 50,000 source
                // addresses in turn.
                if (spoofed.Send(NakNear(rng, own, snoop.Lead()), count, hostB)) {
                    ++count;
                    bytes += 36;
                }
                const auto due = kindStart + std::chrono::microseconds((count - before) * 1000000 / std::max(perSecond, 1));
                std::this_thread::sleep_until(std::min(due, end));
                continue;
            } else if (kind == "spm") {
                p = SpmNear(rng, own, snoop.Lead());
            } else if (kind == "quiet") {
                // Nothing, for a while (between two kinds).
                std::this_thread::sleep_until(end);
                break;
            } else if (kind == "held") {
                // The forged streams in turn.
                p = HeldData(streams[count % streams.size()]);
            } else if (kind == "streams") {
                // A pair of packets of each forged stream in turn: each starts, and has data
                // again well within a second.
                ForgedStream& f = streams[count / 2 % streams.size()];
                p = DataOf(f.s, f.next, f.next, WireMessage("DODOD.G", "forged"));
                ++f.next;
            } else if (kind == "nak") {
                p = NakNear(rng, own, snoop.Lead());
            } else {
                FAIL() << "unknown kind " << kind;
            }
            if (p.size() >= 24 && (p[4] == 4 || p[4] == 5) && (p[0] << 8 | p[1]) == own.sourcePort)
                snoop.forged.insert(Word(&p[16]));
            const sockaddr_in& to = kind == "nak" ? hostB : unicast ? hostA : group;
            if (::sendto(fd, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0) {
                ++count;
                bytes += p.size();
            }
            // Paced to the rate: one datagram's share of a second past the kind's start.
            const auto due = kindStart + std::chrono::microseconds((count - before) * 1000000 / std::max(perSecond, 1));
            std::this_thread::sleep_until(std::min(due, end));
        }
    }
    ::close(fd);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    std::string result;
    for (const char* kind : {"random", "shaped", "one", "every", "spm", "held", "streams", "nak", "pair", "next",
                             "spoofed-naks"})
        result += std::string(kind) + " " + std::to_string(sent[kind]) + " ";
    result += "bytes " + std::to_string(bytes) + " ms " + std::to_string(ms) + "\n";
    qzm_testing::WriteWhole(dir + "/F.result", result);
}

// ---- the two hosts ----

std::unique_ptr<qz_platform_testing::ChildProcess> StartForger(const std::string& dir, const char* host) {
    ::setenv("FM_ROLE", "F", 1);
    auto forger = std::make_unique<qz_platform_testing::ChildProcess>(
        std::vector<std::string>{qzm_testing::SelfPath(), "--gtest_filter=ForgedMulticastHost.Role"}, dir + "/F.out");
    ::setenv("FM_ROLE", host, 1);
    return forger;
}

void RunHostA(const std::string& dir) {
    const Plan plan;
    // FM_CAPTURE=file: the hosts' PGM traffic on A's end of the pair, for a reader of captures.
    std::unique_ptr<qz_platform_testing::ChildProcess> capture;
    const std::string captureFile = qzm_testing::EnvText("FM_CAPTURE");
    if (!captureFile.empty()) {
        capture = std::make_unique<qz_platform_testing::ChildProcess>(
            std::vector<std::string>{"/usr/bin/dumpcap", "-q", "-i", "qzha", "-f", "ip proto 113", "-w", captureFile},
            captureFile + ".out");
        WaitUntil([&] { return Exists(captureFile); }, 10000);
    }
    qz_platform_testing::TestEnvironment env;
    const uint16_t port = qzmd_testing::FreePort();
    std::vector<std::string> arguments{std::string("--multicast-interface=") + kAddressA,
                                       std::string("--multicast-group=") + kGroup};
    const std::string drop = qzm_testing::EnvText("FM_DROP_A");
    if (!drop.empty()) arguments.push_back("--pgm-drop=" + drop);
    for (const std::string& key : KeyArguments(dir, "FM_KEYS_A")) arguments.push_back(key);
    qzmd_testing::Daemon daemon(env, port, "qzmdA", arguments);
    ASSERT_TRUE(daemon.Up()) << Slurp(env.Dir() + "/qzmdA.out");
    ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
    Counter heard;
    long rssBefore = 0, rssMost = 0;
    std::unique_ptr<qz_platform_testing::ChildProcess> forger;
    {
        detail::DOVmFiniHelper core;
        QZMInitSettings settings;
        settings.usRequestPort = port;
        ASSERT_TRUE(core.Init(&settings));
        {
            DOVmSession session("hostA", "0", "", 0);
            session.CreateListener("DODOD.F", &heard);
            std::thread loop([&session] { session.ProcessEvents(); });
            ASSERT_TRUE(WaitUntil([&] { return session.GetReceiver()->IsReaderAlive(); }, 10000));
            qzm_testing::WriteWhole(dir + "/A.ready", "ready");
            // The daemon's memory before the forger starts and at its most until the end record.
            const int runMs = plan.records * 1000 / std::max(plan.rate, 1) + 60000;
            // When B has sent everything and the end record does not come (a stream A's daemon
            // does not take), the run ends 3 s later.
            std::chrono::steady_clock::time_point sentAt{};
            WaitUntil([&] {
                if (sentAt == std::chrono::steady_clock::time_point{} && Exists(dir + "/B.sent"))
                    sentAt = std::chrono::steady_clock::now();
                if (sentAt != std::chrono::steady_clock::time_point{} &&
                    std::chrono::steady_clock::now() - sentAt > std::chrono::seconds(3))
                    return true;
                const long rss = RssKb(daemon.Pid());
                if (!Exists(dir + "/F.started")) rssBefore = rss;
                else if (plan.ForgesFromA() && !forger) forger = StartForger(dir, "A");
                rssMost = std::max(rssMost, rss);
                std::lock_guard<std::mutex> g(heard.lock);
                return heard.ended;
            }, runMs);
            session.Stop();
            loop.join();
        }
        heard.Close();
    }
    int forgerStatus = -1;
    if (forger && forger->Wait(60000, &forgerStatus)) forger.reset();
    const long rssEnd = RssKb(daemon.Pid()), rssHwm = RssKb(daemon.Pid(), "VmHWM"),
               rssAnon = RssKb(daemon.Pid(), "RssAnon"), rssShmem = RssKb(daemon.Pid(), "RssShmem");
    daemon.Stop();
    if (capture) capture->Signal(SIGTERM);
    qzm_testing::WriteWhole(dir + "/A.log", daemon.LogText());
    // Delivered: distinct records; duplicates: deliveries beyond the first; out of order: a
    // record after a higher one.
    std::vector<int> seen(static_cast<size_t>(plan.records), 0);
    int delivered = 0, duplicates = 0, disorder = 0, last = -1, lastAfter = -1;
    for (int n : heard.numbers) {
        if (n < 0 || n >= plan.records) continue;
        if (seen[static_cast<size_t>(n)]++ == 0) ++delivered;
        else ++duplicates;
        if (n < last) ++disorder;
        last = std::max(last, n);
    }
    // The last record of the run that was not delivered.
    for (int n = plan.records - 1; n >= 0 && lastAfter < 0; --n)
        if (seen[static_cast<size_t>(n)] == 0) lastAfter = n;
    std::ostringstream r;
    r << "delivered " << delivered << " duplicates " << duplicates << " disorder " << disorder << " lost "
      << plan.records - delivered << " last-missing " << lastAfter << " end " << (heard.ended ? 1 : 0) << " other "
      << heard.other << " rss-before-kb " << rssBefore << " rss-most-kb " << rssMost << " rss-end-kb " << rssEnd
      << " rss-hwm-kb " << rssHwm << " rss-anon-end-kb " << rssAnon << " rss-shmem-end-kb " << rssShmem;
    if (forgerStatus != -1) r << " forger-in-A " << forgerStatus;
    r << " notices " << heard.notices;
    r << "\nmissing";
    for (int n = 0; n < plan.records; ++n)
        if (seen[static_cast<size_t>(n)] == 0) r << " " << n;
    r << "\n";
    qzm_testing::WriteWhole(dir + "/A.result", r.str());
}

void RunHostB(const std::string& dir) {
    const Plan plan;
    qz_platform_testing::TestEnvironment env;
    const uint16_t port = qzmd_testing::FreePort();
    std::vector<std::string> arguments{std::string("--multicast-interface=") + kAddressB,
                                       std::string("--multicast-group=") + kGroup};
    if (!qzm_testing::EnvText("FM_REPAIR_STORE").empty())
        arguments.push_back("--repair-store=" + qzm_testing::EnvText("FM_REPAIR_STORE"));
    for (const std::string& key : KeyArguments(dir, "FM_KEYS_B")) arguments.push_back(key);
    qzmd_testing::Daemon daemon(env, port, "qzmdB", arguments);
    ASSERT_TRUE(daemon.Up()) << Slurp(env.Dir() + "/qzmdB.out");
    ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
    int forgerStatus = -1;
    {
        detail::DOVmFiniHelper core;
        QZMInitSettings settings;
        settings.usRequestPort = port;
        ASSERT_TRUE(core.Init(&settings));
        ASSERT_TRUE(WaitUntil([&] { return Exists(dir + "/A.ready"); }, 20000));
        DOVmSender sender(DOVmSubject("DODOD.F", 0));
        qzm::pgm::cPGMPublisher* pgm = sender.Publisher()->MulticastPart();
        ASSERT_NE(pgm, nullptr);
        std::unique_ptr<qz_platform_testing::ChildProcess> forger;
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        for (int i = 0; i < plan.records; ++i) {
            const std::string text = "record " + std::to_string(i);
            sender.Send(DOVmOpaque(text.data(), text.size()));
            if (i == plan.forgeAt) {
                // The stream is resolved by now: the forger takes its GSI and ports.
                qzm::pgm::PGMStreamParams p{};
                WaitUntil([&] { return pgm->ResolvedStream(&p); }, 10000);
                char line[80];
                std::snprintf(line, sizeof line, "%x %x %x %x %x %x %u %u", p.gsi[0], p.gsi[1], p.gsi[2], p.gsi[3],
                              p.gsi[4], p.gsi[5], p.sourcePort, p.destinationPort);
                qzm_testing::WriteWhole(dir + "/B.params", line);
                qzm_testing::WriteWhole(dir + "/F.started", "started");
                if (!plan.ForgesFromA()) forger = StartForger(dir, "B");
            }
            std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t{i + 1} * 1000000 / plan.rate));
        }
        sender.Send(DOVmOpaque(kEnd.data(), kEnd.size()));
        qzm_testing::WriteWhole(dir + "/B.sent", "sent");
        if (forger && forger->Wait(60000, &forgerStatus)) forger.reset();
        WaitUntil([&] { return Exists(dir + "/A.result"); }, 90000);
    }
    daemon.Stop();
    qzm_testing::WriteWhole(dir + "/B.log", daemon.LogText());
    qzm_testing::WriteWhole(dir + "/B.result", "forger " + std::to_string(forgerStatus) + "\n");
}

// A's daemon's own account of the stream: its closing line of the receive side's counts.
std::string SummaryLine(const std::string& log) {
    const size_t at = log.rfind("PGM receive side closed:");
    if (at == std::string::npos) return "";
    return log.substr(at, log.find('\n', at) - at);
}

uint64_t Figure(const std::string& line, const std::string& name) {
    const size_t at = line.find(" " + name + " ");
    return at == std::string::npos ? 0 : std::strtoull(line.c_str() + at + name.size() + 2, nullptr, 10);
}

// The last count of each drop cause A's daemon logged (its lines are throttled: the counts as
// they stood at the last line, not at the end), the streams it refused, and B's daemon's
// repairs and refused NAKs as its last lines of them tell.
std::string DropsAndRepairs(const std::string& logA, const std::string& logB) {
    std::map<std::string, std::string> drops;
    size_t refused = 0, floods = 0;
    std::string repairs = "0", unstored = "0";
    std::istringstream a(logA), b(logB);
    for (std::string line; std::getline(a, line);) {
        const size_t at = line.find(" dropped: ");
        const size_t end = at == std::string::npos ? at : line.find(" so far)", at);
        const size_t open = end == std::string::npos ? end : line.rfind(" (", end);
        if (open != std::string::npos && open > at)
            drops[line.substr(at + 10, open - at - 10)] = line.substr(open + 2, end - open - 2);
        if (line.find("PGM stream from") != std::string::npos && line.find("refused") != std::string::npos) ++refused;
    }
    auto last = [](const std::string& line, const std::string& before) {
        const size_t at = line.rfind(before);
        if (at == std::string::npos) return std::string();
        const size_t from = line.rfind('(', at);
        return from == std::string::npos ? std::string() : line.substr(from + 1, at - from - 1);
    };
    for (std::string line; std::getline(b, line);) {
        if (!last(line, " repair(s) so far").empty()) repairs = last(line, " repair(s) so far");
        if (!last(line, " so far)").empty() && line.find("no longer stored") != std::string::npos)
            unstored = last(line, " so far)");
        if (line.find("over 2000 a second: dropped") != std::string::npos) ++floods;
    }
    std::string text = "A's drops:";
    for (const auto& [cause, count] : drops) text += " [" + cause + "] " + count;
    const size_t closed = logB.rfind("PGM repairs closed:");
    return text + "; lines of streams refused " + std::to_string(refused) + "\nB's daemon: repairs " + repairs +
           " not-stored " + unstored + " lines of NAKs over a peer's rate " + std::to_string(floods) +
           (closed == std::string::npos ? "" : "; " + logB.substr(closed, logB.find('\n', closed) - closed));
}

// What a run of the two hosts and the forger came to.
struct Outcome {
    std::string a, f, logA, logB, summary;  // A's result, the forger's, the daemons' logs, A's counts line
    int delivered = 0, duplicates = 0, disorder = 0, lost = 0, lastMissing = 0, ended = 0;
    unsigned long long other = 0;
    long rssBefore = 0, rssMost = 0, rssEnd = 0;
    std::set<int> missing;
    // The forger's count of a kind.
    unsigned long long Sent(const std::string& kind) const { return Figure(" " + f, kind); }
    // The dropped-data notices A's subscriber got.
    uint64_t Notices() const { return Figure(a.substr(0, a.find('\n')) + " ", "notices"); }
    // The runs of consecutive records missing at A.
    size_t MissingRuns() const {
        size_t runs = 0;
        for (const int n : missing) runs += missing.count(n - 1) == 0 ? 1 : 0;
        return runs;
    }
    // B's daemon's own account of its repairs: its closing line of them.
    std::string Repairs() const {
        const size_t at = logB.rfind("PGM repairs closed:");
        return at == std::string::npos ? "" : logB.substr(at, logB.find('\n', at) - at) + " ";
    }
};


void RunForgedHosts(const Plan& plan, Outcome* o) {
    qz_platform_testing::TestEnvironment env;
    const std::string dir = env.Dir();
    const int runMs = plan.records * 1000 / std::max(plan.rate, 1) + 90000;
    WriteKeys(dir);
    const qzm_testing::TwoHostsResult hosts =
        qzm_testing::RunTwoHosts(dir, "10.77.0", "ForgedMulticastHost.Role", "FM_ROLE", "FM_DIR", runMs);
    if (hosts.skipped) GTEST_SKIP() << hosts.output;
    ASSERT_TRUE(hosts.ended) << "the hosts did not end in time";
    ASSERT_TRUE(hosts.passed) << hosts.output;
    o->a = Slurp(dir + "/A.result");
    o->f = Slurp(dir + "/F.result");
    o->logA = Slurp(dir + "/A.log");
    o->logB = Slurp(dir + "/B.log");
    o->summary = SummaryLine(o->logA);
    const std::string keep = qzm_testing::EnvText("FM_KEEP");
    if (!keep.empty())
        for (const char* file : {"A.log", "B.log", "A.result", "F.result", "A.out", "B.out", "F.out"})
            std::ofstream(keep + "/" + file) << Slurp(dir + "/" + file);
    ASSERT_FALSE(o->f.empty()) << "the forger: " << Slurp(dir + "/F.out");
    const std::string first = o->a.substr(0, o->a.find('\n') + 1);
    std::printf("A: %sforger: %sA's daemon: %s\n%s\n", first.c_str(), o->f.c_str(), o->summary.c_str(),
                DropsAndRepairs(o->logA, o->logB).c_str());
    if (!qzm_testing::EnvText("FM_DEBUG").empty()) std::printf("%s\n", o->logA.c_str());
    ASSERT_EQ(std::sscanf(o->a.c_str(),
                          "delivered %d duplicates %d disorder %d lost %d last-missing %d end %d other %llu "
                          "rss-before-kb %ld rss-most-kb %ld rss-end-kb %ld",
                          &o->delivered, &o->duplicates, &o->disorder, &o->lost, &o->lastMissing, &o->ended, &o->other,
                          &o->rssBefore, &o->rssMost, &o->rssEnd),
              10)
        << o->a;
    const size_t at = o->a.find("\nmissing");
    ASSERT_NE(at, std::string::npos) << o->a;
    std::istringstream in(o->a.substr(at + 9));
    for (int n; in >> n;) o->missing.insert(n);
    ASSERT_FALSE(o->summary.empty()) << o->logA;
}

// Runs the hosts with the settings of the environment given for the run.
void RunWith(const std::vector<std::pair<const char*, std::string>>& settings, Plan* plan, Outcome* o) {
    for (const auto& [name, value] : settings) ::setenv(name, value.c_str(), 1);
    *plan = Plan();
    RunForgedHosts(*plan, o);
    for (const auto& [name, value] : settings) ::unsetenv(name);
}

}  // namespace

TEST(ForgedMulticastHost, Role) {
    const std::string role = qzm_testing::EnvText("FM_ROLE");
    if (role.empty()) GTEST_SKIP() << "a host of the forged-multicast test";
    const std::string dir = qzm_testing::EnvText("FM_DIR");
    if (role == "A") RunHostA(dir);
    else if (role == "B") RunHostB(dir);
    else RunForger(dir);
}

TEST(ForgedMulticastTwoHosts, RecordsArriveOnceInOrderOrCountedLostWhileAThirdSenderForgesPackets) {
    const Plan plan;
    Outcome o;
    ASSERT_NO_FATAL_FAILURE(RunForgedHosts(plan, &o));
    if (o.summary.empty()) return;  // skipped
    EXPECT_GT(o.Sent("random"), 1000u) << o.f;
    EXPECT_GT(o.Sent("shaped"), 1000u) << o.f;
    // Nothing twice, nothing out of order; what is missing is what A's daemon counted lost and
    // said so.
    EXPECT_EQ(o.duplicates, 0) << o.a;
    EXPECT_EQ(o.disorder, 0) << o.a;
    EXPECT_LE(static_cast<uint64_t>(o.lost), Figure(o.summary, "lost-packets")) << o.summary;
    EXPECT_LE(static_cast<uint64_t>(o.lost), Figure(o.summary, "lost-messages")) << o.summary;
    if (o.lost > 0) {
        EXPECT_NE(o.logA.find("lost"), std::string::npos);
    }
    // The forged packets were dropped and counted.
    EXPECT_GT(Figure(o.summary, "dropped"), o.Sent("random") / 2) << o.summary;
    // The records sent after the forgery stopped all arrived: the stream went on.
    EXPECT_EQ(o.ended, 1) << o.a;
    const int forgeEnd = plan.forgeAt + plan.ForgeMs() * plan.rate / 1000;
    EXPECT_LT(o.lastMissing, forgeEnd) << o.a;
    // The receive side holds at most its bounded store of packets and streams.
    EXPECT_LT(o.rssMost - o.rssBefore, 80L * 1024) << o.a;
}

// A host that sees the stream forges what costs it most: one ODATA 8100 ahead (inside the
// window), one such every half second, then a flood of source path messages whose edges lie at
// random inside the window. The stream's own records still arrive, once and in order, 99 % of
// those sent during each at least, and whatever is missing the daemon counted as lost messages.
TEST(ForgedMulticastTwoHosts, ForgedPacketsAheadOfTheStreamAndSourcePathFloodsCostItNoRecords) {
    Plan plan;
    Outcome o;
    RunWith({{"FM_KINDS", "one:2500,every:2500,spm:2500"}, {"FM_RECORDS", "2750"}, {"FM_RATE", "250"},
             {"FM_FORGE_AT", "250"}},
            &plan, &o);
    if (::testing::Test::HasFatalFailure() || o.summary.empty()) return;
    EXPECT_EQ(o.Sent("one"), 1u) << o.f;
    EXPECT_GE(o.Sent("every"), 4u) << o.f;
    EXPECT_GT(o.Sent("spm"), 5000u) << o.f;
    EXPECT_EQ(o.duplicates, 0) << o.a;
    EXPECT_EQ(o.disorder, 0) << o.a;
    EXPECT_EQ(o.ended, 1) << o.a;
    for (size_t k = 0; k < plan.kinds.size(); ++k) {
        const auto [from, end] = plan.RecordsOf(k);
        const auto missed = std::distance(o.missing.lower_bound(from), o.missing.lower_bound(end));
        EXPECT_LE(missed * 100, end - from) << plan.kinds[k].first << ": " << missed << " of " << end - from
                                            << " records missing\n" << o.a << o.summary;
    }
    EXPECT_LE(static_cast<uint64_t>(o.lost), Figure(o.summary, "lost-messages")) << o.summary;
    EXPECT_LT(o.rssMost - o.rssBefore, 80L * 1024) << o.a;
}

// Two ODATA 8100 and 8101 ahead of the stream, with a trailing edge of their own 8000 ahead,
// bear each other out: the sequences up to them are gaps that the stream's own packets fill as
// they come, none lost to the forged trailing edge. The subscriber gets every record but the
// two whose sequences the pair took: those are counted as conflicting, and the listener told.
TEST(ForgedMulticastTwoHosts, AForgedPairFarAheadWithATrailingEdgeOfItsOwnCostsOnlyItsTwoSequences) {
    Plan plan;
    Outcome o;
    RunWith({{"FM_KINDS", "pair:1000"}, {"FM_RECORDS", std::to_string(250 + 8101 + 400)}, {"FM_RATE", "600"},
             {"FM_FORGE_AT", "250"}},
            &plan, &o);
    if (::testing::Test::HasFatalFailure() || o.summary.empty()) return;
    EXPECT_EQ(o.Sent("pair"), 2u) << o.f;
    EXPECT_EQ(o.ended, 1) << o.a;
    EXPECT_EQ(o.duplicates, 0) << o.a;
    EXPECT_EQ(o.disorder, 0) << o.a;
    ASSERT_EQ(o.missing.size(), 2u) << o.a << o.summary;
    EXPECT_EQ(*o.missing.rbegin(), *o.missing.begin() + 1) << o.a;
    EXPECT_GT(*o.missing.begin(), plan.forgeAt + 8000) << o.a;
    EXPECT_EQ(Figure(o.summary, "lost-messages"), 0u) << o.summary;
    EXPECT_GE(Figure(o.summary, "conflicting"), 2u) << o.summary;
    EXPECT_GE(o.Notices(), 1u) << o.a;
}

// As soon as a packet of the stream is seen, ODATA at each of the next three sequences: they come
// before the source's own and take their sequences. Every record so replaced is counted as
// conflicting, and the subscriber's listener is told of each run of them.
TEST(ForgedMulticastTwoHosts, ForgedPacketsAtTheNextSequencesAreCountedAsConflictingAndTold) {
    Plan plan;
    Outcome o;
    RunWith({{"FM_KINDS", "next:2000"}, {"FM_RECORDS", "1250"}, {"FM_RATE", "250"}, {"FM_FORGE_AT", "250"}}, &plan,
            &o);
    if (::testing::Test::HasFatalFailure() || o.summary.empty()) return;
    EXPECT_GT(o.Sent("next"), 100u) << o.f;
    EXPECT_EQ(o.ended, 1) << o.a;
    EXPECT_EQ(o.duplicates, 0) << o.a;
    EXPECT_EQ(o.disorder, 0) << o.a;
    EXPECT_GT(o.lost, 100) << o.a;
    EXPECT_LE(static_cast<uint64_t>(o.lost), Figure(o.summary, "conflicting") + Figure(o.summary, "lost-messages"))
        << o.summary;
    EXPECT_GE(o.Notices(), o.MissingRuns()) << o.a;
    EXPECT_LE(o.Notices(), Figure(o.summary, "conflicting") + Figure(o.summary, "lost-messages")) << o.summary;
}

// A's daemon drops 3 % of the stream's packets once, as a lossy link would, while NAKs from
// 50,000 forged source addresses for sequences near the stream's lead flood B's daemon. B's
// repairs stay within their share of the stream's packets (PGMRepairLimit, named in the README),
// and A's losses are still repaired: every record arrives.
TEST(ForgedMulticastTwoHosts, NaksFrom50000ForgedSourcesKeepTheSendersRepairsInTheirShareAndTheLossesRepaired) {
    std::string drops;
    for (int q = 260; q < 1250; q += 33) drops += (drops.empty() ? "" : ",") + std::to_string(q);
    Plan plan;
    Outcome o;
    RunWith({{"FM_KINDS", "spoofed-naks:4000"}, {"FM_FORGE_RATE", "13000"}, {"FM_RECORDS", "1500"}, {"FM_RATE", "250"},
             {"FM_FORGE_AT", "250"}, {"FM_DROP_A", drops}},
            &plan, &o);
    if (::testing::Test::HasFatalFailure() || o.summary.empty()) return;
    EXPECT_GE(o.Sent("spoofed-naks"), 50000u) << o.f;
    const std::string repairs = o.Repairs();
    ASSERT_FALSE(repairs.empty()) << o.logB;
    // The flood reached B's daemon (beyond what its bound of peers a second refused).
    EXPECT_GT(Figure(repairs, "first-asks") + Figure(repairs, "not-stored"), 5000u) << repairs;
    EXPECT_LE(Figure(repairs, "repairs"),
              qzmd::PGMRepairLimit::kBurst + (plan.records + 10) * qzmd::PGMRepairLimit::kSharePercent / 100)
        << repairs;
    EXPECT_EQ(o.lost, 0) << o.a << o.summary << repairs;
    EXPECT_EQ(Figure(o.summary, "lost-messages"), 0u) << o.summary;
    EXPECT_GE(Figure(o.summary, "repaired"), 20u) << o.summary;
    EXPECT_EQ(o.Notices(), 0u) << o.a;
}

namespace {

// The same, when the test needs nothing of the plan.
void RunWith(const std::vector<std::pair<const char*, std::string>>& settings, Outcome* o) {
    Plan plan;
    RunWith(settings, &plan, o);
}

}  // namespace

// Both hosts have the site's key, the forger on the link has not: a forged pair that follows on
// from the stream, a flood of its next sequence, a flood of source path messages and a flood of
// NAKs at the sender cost the stream no record and no repair; A's daemon (B's for the NAKs)
// counts every forged packet unauthenticated.
TEST(ForgedMulticastTwoHosts, WithASiteKeyForgedPairsNextSequencesPathMessagesAndNaksCostNothing) {
    struct Run {
        const char* kinds;
        const char* counted;  // the daemon whose receive side the forged packets meet
    } runs[] = {{"pair:1500,next:1500,spm:1500", "A"}, {"nak:2000", "B"}};
    for (const Run& run : runs) {
        SCOPED_TRACE(run.kinds);
        Outcome o;
        RunWith({{"FM_KINDS", run.kinds}, {"FM_RECORDS", "1500"}, {"FM_KEYS_A", "new"}, {"FM_KEYS_B", "new"}}, &o);
        if (::testing::Test::HasFatalFailure() || o.summary.empty()) return;
        EXPECT_EQ(o.delivered, 1500) << o.a;
        EXPECT_EQ(o.duplicates, 0) << o.a;
        EXPECT_EQ(o.disorder, 0) << o.a;
        EXPECT_EQ(o.other, 0u) << o.a;
        EXPECT_EQ(o.ended, 1) << o.a;
        EXPECT_EQ(Figure(o.summary, "lost-packets"), 0u) << o.summary;
        EXPECT_EQ(Figure(o.summary, "naks-sent"), 0u) << o.summary;
        EXPECT_EQ(o.logB.find("repaired sequence"), std::string::npos) << "B repaired packets";
        const std::string counts = std::string(run.counted) == "A" ? o.summary : SummaryLine(o.logB);
        uint64_t forged = 0;
        for (const char* kind : {"pair", "next", "spm", "nak"}) forged += o.Sent(kind);
        EXPECT_GT(forged, 1000u) << o.f;
        // Every forged packet that arrived was counted; on the veth pair none is lost.
        EXPECT_GE(Figure(counts, "unauthenticated") * 100, forged * 95) << counts << "\n" << o.f;
        EXPECT_EQ(Figure(counts, "dropped"), Figure(counts, "unauthenticated")) << counts;
    }
}

// A sender without the key to a receiver with it: nothing is delivered, every packet is counted
// unauthenticated. A sender with the new key first and the old one to a receiver with only the
// new one, and a sender with only the old key to a receiver with the new one first: everything
// is delivered, nothing is unauthenticated.
TEST(ForgedMulticastTwoHosts, ASenderWithoutTheKeyDeliversNothingAndOneWithEitherKeyEverything) {
    struct Case {
        const char* keysB;  // the sender's
        const char* keysA;  // the receiver's
        bool delivers;
    } cases[] = {{"", "new", false}, {"new,old", "new", true}, {"old", "new,old", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("sender ") + c.keysB + ", receiver " + c.keysA);
        Outcome o;
        RunWith({{"FM_KINDS", "quiet:200"}, {"FM_RECORDS", "500"}, {"FM_FORGE_AT", "100"}, {"FM_KEYS_A", c.keysA},
                 {"FM_KEYS_B", c.keysB}},
                &o);
        if (::testing::Test::HasFatalFailure() || o.summary.empty()) return;
        const uint64_t packets = Figure(o.summary, "packets");
        EXPECT_GE(packets, 500u) << o.summary;
        if (c.delivers) {
            EXPECT_EQ(o.delivered, 500) << o.a;
            EXPECT_EQ(o.ended, 1) << o.a;
            EXPECT_EQ(Figure(o.summary, "unauthenticated"), 0u) << o.summary;
        } else {
            EXPECT_EQ(o.delivered, 0) << o.a;
            EXPECT_EQ(o.ended, 0) << o.a;
            EXPECT_EQ(Figure(o.summary, "delivered"), 0u) << o.summary;
            EXPECT_EQ(Figure(o.summary, "unauthenticated"), packets) << o.summary;
        }
    }
}

namespace {

// The output of a program run to its end (its standard output and error in the file).
std::string RunToEnd(const std::vector<std::string>& arguments, const std::string& file, int* status) {
    qz_platform_testing::ChildProcess run(arguments, file);
    if (!run.Wait(120000, status)) *status = -1;
    return Slurp(file);
}

}  // namespace

// Wireshark's PGM dissector reads a keyed stream as PGM: every frame of the capture on A's end
// of the pair (ODATA, RDATA for the sequences A's daemon drops once, NAK, NCF, SPM) decodes with
// a good checksum, its tag as an option of the packet and, for data, its TSDU after the options;
// nothing is malformed. Without a key the same run's frames carry no options: each is as long as
// its header and TSDU.
TEST(ForgedMulticastTwoHosts, WiresharkDecodesEveryFrameOfAKeyedStreamWithItsTagAsAnOption) {
    if (!Exists("/usr/bin/tshark") || !Exists("/usr/bin/dumpcap"))
        GTEST_SKIP() << "tshark is not installed (scripts/setup.sh --tests installs it)";
    for (const bool keyed : {true, false}) {
        SCOPED_TRACE(keyed ? "keyed" : "without a key");
        qz_platform_testing::TestEnvironment env;
        const std::string capture = env.Dir() + "/stream.pcapng";
        Outcome o;
        RunWith({{"FM_KINDS", "quiet:200"}, {"FM_RECORDS", "400"}, {"FM_FORGE_AT", "100"},
                 {"FM_KEYS_A", keyed ? "new" : ""}, {"FM_KEYS_B", keyed ? "new" : ""}, {"FM_DROP_A", "150,151,300"},
                 {"FM_CAPTURE", capture}},
                &o);
        if (::testing::Test::HasFatalFailure() || o.summary.empty()) return;
        EXPECT_EQ(o.delivered, 400) << o.a;
        ASSERT_TRUE(Exists(capture)) << "no capture";
        // tshark as root warns and reads no configuration of the user's: a home of its own.
        ::setenv("HOME", env.Dir().c_str(), 1);
        int status = 0;
        const std::string text =
            "\n" + RunToEnd({"/usr/bin/tshark", "-n", "-r", capture, "-o", "pgm.check_checksum:TRUE", "-V", "-O", "pgm"},
                            env.Dir() + "/tshark.out", &status);
        ASSERT_EQ(status, 0) << text.substr(0, 4000);
        std::map<std::string, int> types;
        int frames = 0;
        for (size_t at = text.find("\nFrame "); at != std::string::npos;) {
            const size_t end = text.find("\nFrame ", at + 1);
            const std::string frame = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end;
            ++frames;
            const size_t type = frame.find("Pragmatic General Multicast: Type ");
            EXPECT_NE(type, std::string::npos) << frame;
            if (type != std::string::npos) ++types[frame.substr(type + 34, frame.find(' ', type + 34) - type - 34)];
            EXPECT_NE(frame.find("[Checksum Status: Good]"), std::string::npos) << frame;
            EXPECT_EQ(frame.find("Options (Total Length 24)") != std::string::npos, keyed) << frame;
            EXPECT_EQ(frame.find("Option: Unknown (0x21), Length: 20") != std::string::npos, keyed) << frame;
            EXPECT_EQ(frame.find("Malformed"), std::string::npos) << frame;
            EXPECT_EQ(frame.find("Expert Info"), std::string::npos) << frame;
        }
        EXPECT_GE(frames, 400);
        for (const char* type : {"ODATA", "RDATA", "NAK", "NCF", "SPM"}) EXPECT_GT(types[type], 0) << type;
        // Each frame is as long as its IP header, its PGM header, the options (keyed) and its TSDU,
        // and a data packet's data is its TSDU.
        const std::string fields =
            RunToEnd({"/usr/bin/tshark", "-n", "-r", capture, "-T", "fields", "-e", "pgm.hdr.type", "-e", "pgm.hdr.opts",
                      "-e", "ip.len", "-e", "pgm.hdr.tsdulen", "-e", "data.len"},
                     env.Dir() + "/fields.out", &status);
        std::istringstream in(fields);
        int rows = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("0x", 0) != 0) continue;  // tshark's own lines
            std::istringstream row(line);
            std::string type, options;
            size_t length = 0, tsdu = 0, data = 0;
            row >> type >> options >> length >> tsdu >> data;
            const bool isData = type == "0x04" || type == "0x05";
            EXPECT_EQ(options, keyed ? "0x01" : "0x00") << line;
            EXPECT_EQ(length, 20 + (isData ? 24 + tsdu : 36) + (keyed ? kPGMTagOptions : 0)) << line;
            if (isData) {
                EXPECT_EQ(data, tsdu) << line;
            }
            ++rows;
        }
        EXPECT_EQ(rows, frames) << fields.substr(0, 2000);
    }
}
