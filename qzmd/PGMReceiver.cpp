#include "qzmd/PGMReceiver.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "coreutils/log/QZLogger.h"
#include "messaging/ipc/DaemonRecords.h"
#include "messaging/message/MessageLayout.h"
#include "messaging/pgm/PGMSender.h"

namespace qzmd {

using namespace qz_smq_ns;
using namespace qzm::pgm;
using namespace qzm::message;

namespace {

constexpr int kReceiveBufferBytes = 8 << 20;

int InterfaceIndex(uint32_t address) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return 0;
    int index = 0;
    for (ifaddrs* i = list; i != nullptr && index == 0; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        if (reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == address)
            index = static_cast<int>(::if_nametoindex(i->ifa_name));
    }
    ::freeifaddrs(list);
    return index;
}

std::string Dotted(uint32_t networkAddress) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &networkAddress, text, sizeof text);
    return text;
}

// A stream as its lines name it: GSI, source port and the sender's address.
template <typename S>
std::string StreamText(const PGMStreamKey& key, const S& s) {
    char text[64];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x:%u from %s", key.gsi[0], key.gsi[1], key.gsi[2],
                  key.gsi[3], key.gsi[4], key.gsi[5], key.sourcePort, Dotted(s.source).c_str());
    return text;
}

PGMStreamKey KeyOf(const uint8_t gsi[6], uint16_t sourcePort) {
    PGMStreamKey k;
    std::memcpy(k.gsi, gsi, 6);
    k.sourcePort = sourcePort;
    return k;
}

}  // namespace

PGMReceiver::PGMReceiver(MMSharedPoolPtr pool, const DaemonSettings& settings, PGMManager* manager, Deliver deliver)
    : m_pool(std::move(pool)),
      m_settings(settings),
      m_manager(manager),
      m_deliver(std::move(deliver)),
      m_digestSeed(static_cast<uint64_t>(std::random_device{}()) << 32 | std::random_device{}()) {
    in_addr a{};
    if (::inet_pton(AF_INET, settings.multicastInterface.c_str(), &a) == 1) m_interface = a.s_addr;
}

PGMReceiver::~PGMReceiver() {
    if (m_fd >= 0) ::close(m_fd);
    Log(qz_log::kSeverityInfo, kMsgPGMReceive, "PGM receive side closed: %s", CountsText().c_str());
}

bool PGMReceiver::Open(std::string* error) {
    if (m_interface == 0 || m_interface == htonl(INADDR_LOOPBACK)) {
        *error = "multicast interface " + m_settings.multicastInterface + " refused: not a network interface";
        return false;
    }
    m_ifIndex = InterfaceIndex(m_interface);
    if (m_ifIndex == 0) {
        *error = "multicast interface " + m_settings.multicastInterface + " is not an address of this host";
        return false;
    }
    m_fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, qzm::net::MulticastSocket::kProtocolPGM);
    if (m_fd < 0) {
        *error = "cannot open the PGM receive socket (raw sockets need CAP_NET_RAW): " + std::string(std::strerror(errno));
        return false;
    }
    const int on = 1, bytes = kReceiveBufferBytes;
    ::setsockopt(m_fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    std::set<uint32_t> groups{m_settings.defaultGroup.group};
    for (const auto& [service, g] : m_settings.serviceGroups) groups.insert(g.group);
    for (uint32_t group : groups) {
        ip_mreqn join{};
        join.imr_multiaddr.s_addr = group;
        join.imr_address.s_addr = m_interface;
        join.imr_ifindex = m_ifIndex;
        if (::setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) {
            *error = "cannot join multicast group " + Dotted(group) + " on " + m_settings.multicastInterface + ": " +
                     std::strerror(errno);
            return false;
        }
    }
    Log(qz_log::kSeverityInfo, kMsgPGMReceive, "PGM receive side on %s (interface %d), %zu group(s)",
        m_settings.multicastInterface.c_str(), m_ifIndex, groups.size());
    return true;
}

size_t PGMReceiver::Poll(size_t most) {
    if (m_fd < 0) return 0;
    uint8_t datagram[65536];
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    size_t n = 0;
    for (; n < most; ++n) {
        iovec io{datagram, sizeof datagram};
        alignas(cmsghdr) uint8_t control[256];
        msghdr m{};
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(m_fd, &m, 0);
        if (got < 0) break;
        int ifIndex = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
                ifIndex = reinterpret_cast<const in_pktinfo*>(CMSG_DATA(c))->ipi_ifindex;
        HandleDatagram(datagram, static_cast<size_t>(got), ifIndex, now);
    }
    Tick(now);
    return n;
}

uint64_t PGMReceiver::Counters::Dropped() const {
    uint64_t n = 0;
    for (const uint64_t d : drops) n += d;
    return n;
}

std::string PGMReceiver::CountsText() const {
    const Counters& c = m_counters;
    char text[768];
    std::snprintf(text, sizeof text,
                  "packets %llu delivered %llu duplicates %llu lost-packets %llu lost-messages %llu conflicting %llu "
                  "repaired %llu "
                  "dropped %llu outside-window %llu unconfirmed %llu naks-sent %llu naks-deferred %llu streams-joined %llu "
                  "streams-forgotten %llu resyncs %llu spms %llu unauthenticated %llu streams %zu held-bytes %zu gaps %zu",
                  static_cast<unsigned long long>(c.packets), static_cast<unsigned long long>(c.delivered),
                  static_cast<unsigned long long>(c.duplicates), static_cast<unsigned long long>(c.lostPackets),
                  static_cast<unsigned long long>(c.lostMessages), static_cast<unsigned long long>(c.conflicting),
                  static_cast<unsigned long long>(c.repaired),
                  static_cast<unsigned long long>(c.Dropped()),
                  static_cast<unsigned long long>(c.drops[static_cast<size_t>(PGMDrop::kOutsideWindow)]),
                  static_cast<unsigned long long>(c.drops[static_cast<size_t>(PGMDrop::kUnconfirmed)]),
                  static_cast<unsigned long long>(c.naksSent), static_cast<unsigned long long>(c.naksDeferred),
                  static_cast<unsigned long long>(c.streamsJoined), static_cast<unsigned long long>(c.streamsForgotten),
                  static_cast<unsigned long long>(c.resyncs), static_cast<unsigned long long>(c.spms),
                  static_cast<unsigned long long>(c.drops[static_cast<size_t>(PGMDrop::kUnauthenticated)]), m_streams.size(),
                  m_heldBytes, m_gapCount);
    return text;
}

void PGMReceiver::Drop(PGMDrop cause, const PGMPacket* p) {
    const size_t i = static_cast<size_t>(cause);
    ++m_counters.drops[i];
    LogLimitedLine(m_dropLimits[i], qz_log::kSeverityWarning, kMsgPGMDrop,
                   "PGM packet from %s dropped: %s (%llu so far)", p != nullptr ? Dotted(p->source).c_str() : "?",
                   PGMDropText(cause), static_cast<unsigned long long>(m_counters.drops[i]));
}

void PGMReceiver::HandleDatagram(const uint8_t* datagram, size_t length, int ifIndex, int64_t nowMs) {
    ++m_counters.packets;
    PGMPacket p;
    // With a site key nothing of a packet without its valid tag is read.
    if (!m_settings.multicastKey.Empty() && !PGMTagValid(datagram, length, m_settings.multicastKey)) {
        if (length >= 20) std::memcpy(&p.source, datagram + 12, 4);
        Drop(PGMDrop::kUnauthenticated, length >= 20 ? &p : nullptr);
        return;
    }
    const PGMDrop cause = ParsePGMPacket(datagram, length, &p);
    if (cause != PGMDrop::kNone) {
        Drop(cause, length >= 20 ? &p : nullptr);
        return;
    }
    if (ifIndex != 0 && m_ifIndex != 0 && ifIndex != m_ifIndex) {
        Drop(PGMDrop::kUnconfigured, &p);
        return;
    }
    if (p.source == m_interface) return;  // this host's own packets
    switch (p.type) {
        case kPGMOData:
        case kPGMRData: Data(p, nowMs); return;
        case kPGMSpm: Spm(p, nowMs); return;
        case kPGMNak: {
            ++m_counters.naksReceived;
            // The NAK goes from the data's destination port to its source port.
            const PGMStreamKey key = KeyOf(p.gsi, p.destinationPort);
            if (m_manager != nullptr && m_manager->OwnsStream(key))
                m_manager->AnswerNak(key, p.sequence, p.nakGroup, p.sourcePort, p.source);
            return;
        }
        case kPGMNcf: {
            ++m_counters.ncfsReceived;
            const auto it = m_streams.find(KeyOf(p.gsi, p.sourcePort));
            if (it == m_streams.end() || it->second.source != p.source) return;
            const auto gap = it->second.gaps.find(p.sequence);
            if (gap != it->second.gaps.end()) gap->second.lastNakMs = nowMs;  // the repair is on its way
            return;
        }
        default: Drop(PGMDrop::kUnknownType, &p); return;
    }
}

void PGMReceiver::Data(const PGMPacket& p, int64_t nowMs) {
    uint16_t service = 0;
    if (!m_settings.ServiceOf(p.destination, p.destinationPort, &service)) {
        Drop(PGMDrop::kUnconfigured, &p);
        return;
    }
    // A source repairs nothing past what it sent: the trailing edge is at most one past the
    // packet's own sequence.
    if (p.sequence + 1 - p.trailingEdge > 0x7FFFFFFFu) {
        Drop(PGMDrop::kBadEdge, &p);
        return;
    }
    const PGMStreamKey key = KeyOf(p.gsi, p.sourcePort);
    if (m_manager != nullptr && m_manager->OwnsStream(key)) {
        // One of this host's own streams, from another address: its subscribers had it here.
        Drop(PGMDrop::kNotOfStream, &p);
        return;
    }
    if (p.type == kPGMOData && m_settings.dropSequences.count(p.sequence) != 0 &&
        m_dropped.emplace(key, p.sequence).second) {
        ++m_counters.droppedBySetting;
        return;
    }
    const auto found = m_streams.find(key);
    Stream* stream = found != m_streams.end() ? &found->second : Join(key, p, service, nowMs);
    if (stream == nullptr) return;
    Stream& s = *stream;
    if (p.source != s.source || p.destination != s.group || p.destinationPort != s.destinationPort) {
        Drop(PGMDrop::kNotOfStream, &p);
        return;
    }
    if (!s.anchored && !Start(key, s, p, nowMs)) return;
    const uint32_t q = p.sequence;
    if (Before(q, s.next)) {
        // Handed on or given up already: a stream never goes back.
        if (s.next - q > kWindow) Drop(PGMDrop::kOutsideWindow, &p);
        else if (!Conflicts(key, s, p)) ++m_counters.duplicates;
        return;
    }
    if (q - s.next >= kWindow) {
        Drop(PGMDrop::kOutsideWindow, &p);
        if (p.type == kPGMOData) TryResync(key, s, p, nowMs);
        return;
    }
    if (s.pending.count(q) != 0 || s.ahead.count(q) != 0) {
        if (!Conflicts(key, s, p)) ++m_counters.duplicates;
        return;
    }
    if (p.type == kPGMOData && Before(q, s.trail)) {
        // The source still sends original data behind the trailing edge believed: that edge was
        // not its own. The packet's own goes in its place.
        s.trail = p.trailingEdge;
        s.trailEdge = s.Edge();
    }
    Held held{std::vector<uint8_t>(p.tsdu, p.tsdu + p.tsduLength), p.trailingEdge, nowMs};
    const size_t bytes = HeldBytesOf(held);
    if (q != s.next && !HasRoom(s, bytes)) {
        Drop(PGMDrop::kStoreFull, &p);
        return;
    }
    const bool wasGap = s.gaps.count(q) != 0;
    if (Before(s.lead, q)) {
        // Past the data: taken when it follows on from the data or from what the source path
        // messages told (a gap of theirs, or the one after), or when an unconfirmed packet
        // shortly before it came lately; otherwise it waits unconfirmed.
        const bool confirmed = wasGap || q == s.lead + 1 || q == s.Edge() + 1 || Paired(s, q, nowMs);
        HoldAhead(s, q, std::move(held), !confirmed);
        if (!confirmed) return;
        if (!Confirm(s, q, nowMs)) {
            DropUnconfirmed(s, s.ahead.find(q), PGMDrop::kStoreFull);
            return;
        }
    } else {
        // A gap up to the leading edge, filled.
        s.pending.emplace(q, std::move(held));
        s.pendingBytes += bytes;
        m_heldBytes += bytes;
        TakeTrail(s, p.trailingEdge, s.lead);
    }
    if (wasGap) {
        if (p.type == kPGMRData) ++m_counters.repaired;
        s.gaps.erase(q);
        --m_gapCount;
    }
    s.lastDataMs = s.lastHeardMs = nowMs;
    Advance(s, nowMs);
    TickStream(key, s, nowMs);
}

void PGMReceiver::HoldAhead(Stream& s, uint32_t sequence, Held&& held, bool waits) {
    if (waits && s.ahead.size() >= kMaxUnconfirmed) {
        auto oldest = s.ahead.begin();
        for (auto it = s.ahead.begin(); it != s.ahead.end(); ++it)
            if (it->second.ms < oldest->second.ms) oldest = it;
        DropUnconfirmed(s, oldest);
    }
    const size_t bytes = HeldBytesOf(held);
    s.ahead.emplace(sequence, std::move(held));
    s.pendingBytes += bytes;
    m_heldBytes += bytes;
}

bool PGMReceiver::Paired(const Stream& s, uint32_t sequence, int64_t nowMs) const {
    for (const auto& [q, h] : s.ahead)
        if (Before(q, sequence) && sequence - q <= kConfirmSpan && nowMs - h.ms <= kConfirmMs) return true;
    return false;
}

bool PGMReceiver::Confirm(Stream& s, uint32_t upTo, int64_t nowMs) {
    const uint32_t edge = s.Edge();
    if (Before(edge, upTo)) {
        // Every sequence past the edge up to upTo is held unconfirmed or becomes a gap.
        size_t held = 0;
        for (const auto& [q, h] : s.ahead)
            if (!Before(upTo, q)) ++held;
        const size_t count = upTo - edge - held;
        if (m_gapCount + count > kMaxGaps) return false;
        for (uint32_t q = edge + 1; q != upTo + 1; ++q)
            if (s.ahead.count(q) == 0) s.gaps[q] = Gap{nowMs, -1, 0};
        m_gapCount += count;
    }
    // The gaps the source path messages told that the data passes now are asked for anew.
    for (uint32_t q = s.lead + 1; Before(q, s.claim + 1) && !Before(upTo, q); ++q) {
        const auto g = s.gaps.find(q);
        if (g != s.gaps.end()) g->second = Gap{nowMs, -1, 0};
    }
    s.lead = upTo;
    if (Before(s.claim, s.lead)) s.claim = s.lead;
    // The unconfirmed packets up to it, and those that follow on from it, are the stream's.
    for (bool moved = true; moved;) {
        moved = false;
        for (auto it = s.ahead.begin(); it != s.ahead.end();) {
            if (Before(s.lead + 1, it->first)) {
                ++it;
                continue;
            }
            if (it->first == s.lead + 1) {
                s.lead = it->first;
                s.claim = Before(s.claim, s.lead) ? s.lead : s.claim;
                moved = true;
            }
            TakeTrail(s, it->second.trail, it->first);
            s.pending.emplace(it->first, std::move(it->second));
            it = s.ahead.erase(it);
        }
    }
    s.lastScanMs = -1;  // the new gaps are asked for at once
    return true;
}

void PGMReceiver::TakeTrail(Stream& s, uint32_t trailingEdge, uint32_t leadingEdge) {
    if (Before(leadingEdge, s.trailEdge)) leadingEdge = s.trailEdge;
    const uint32_t most = s.trail + (leadingEdge - s.trailEdge);
    if (Before(most, trailingEdge)) trailingEdge = most;
    if (Before(s.trail, trailingEdge)) s.trail = trailingEdge;
    s.trailEdge = leadingEdge;
}

void PGMReceiver::DropUnconfirmed(Stream& s, std::map<uint32_t, Held>::iterator it, PGMDrop cause) {
    const size_t bytes = HeldBytesOf(it->second);
    s.pendingBytes -= bytes;
    m_heldBytes -= bytes;
    s.ahead.erase(it);
    Drop(cause, nullptr);
}

void PGMReceiver::Spm(const PGMPacket& p, int64_t nowMs) {
    ++m_counters.spms;
    uint16_t service = 0;
    if (!m_settings.ServiceOf(p.destination, p.destinationPort, &service)) {
        Drop(PGMDrop::kUnconfigured, &p);
        return;
    }
    // Of a stream known here only: a source path message begins none.
    const PGMStreamKey key = KeyOf(p.gsi, p.sourcePort);
    const auto it = m_streams.find(key);
    if (it == m_streams.end()) return;
    Stream& s = it->second;
    if (p.source != s.source || p.destination != s.group || p.destinationPort != s.destinationPort) {
        Drop(PGMDrop::kNotOfStream, &p);
        return;
    }
    // The window it tells: the trailing edge at most one past the leading edge, the leading edge
    // not behind what was handed on (less one) nor beyond the window.
    if (p.leadingEdge + 1 - p.trailingEdge > 0x7FFFFFFFu) {
        Drop(PGMDrop::kBadEdge, &p);
        return;
    }
    if (!s.anchored) {
        // The earliest possible start that the source says it sent, no more than kClaimSpan
        // before its leading edge, starts the stream.
        auto start = s.ahead.end();
        for (auto a = s.ahead.begin(); a != s.ahead.end(); ++a)
            if (!Before(p.leadingEdge + 1, a->first) && p.leadingEdge + 1 - a->first <= kClaimSpan &&
                (start == s.ahead.end() || Before(a->first, start->first)))
                start = a;
        if (start == s.ahead.end()) return;
        StartAt(key, s, start, nowMs);
    }
    // (The source's daemon sends it apart from the data: it may come after data past its
    // leading edge, or before the data it names.)
    const bool behind = Before(p.leadingEdge + 1, s.next);
    if (!behind && p.leadingEdge + 1 - s.next >= kWindow) {
        Drop(PGMDrop::kOutsideWindow, &p);
        return;
    }
    if (s.spmSeen && !Before(s.spmSequence, p.sequence) && nowMs - s.spmMs < kSpmStaleMs) return;  // older, or a repeat
    s.spmSeen = true;
    s.spmSequence = p.sequence;
    s.spmMs = s.lastHeardMs = nowMs;
    if (behind) return;
    // What it tells past the data counts up to kClaimSpan past it: an unconfirmed packet up to
    // one past that is confirmed, the sequences up to it that have not come are gaps, asked for
    // after a NAK's interval (their data may still be on its way).
    uint32_t told = p.leadingEdge;
    if (Before(s.lead + kClaimSpan, told)) told = s.lead + kClaimSpan;
    auto confirmed = s.ahead.end();
    for (auto a = s.ahead.begin(); a != s.ahead.end(); ++a)
        if (!Before(told + 1, a->first) && (confirmed == s.ahead.end() || Before(confirmed->first, a->first)))
            confirmed = a;
    if (confirmed != s.ahead.end()) {
        if (!Confirm(s, confirmed->first, nowMs)) {
            Drop(PGMDrop::kStoreFull, &p);
            return;
        }
        s.lastDataMs = nowMs;
    }
    if (Before(s.Edge(), told)) {
        const uint32_t count = told - s.Edge();
        if (m_gapCount + count > kMaxGaps) {
            Drop(PGMDrop::kStoreFull, &p);
            return;
        }
        for (uint32_t q = s.Edge() + 1; q != told + 1; ++q) s.gaps[q] = Gap{nowMs, nowMs, 0};
        m_gapCount += count;
        s.claim = told;
        s.lastScanMs = -1;
    }
    TakeTrail(s, p.trailingEdge, s.Edge());
    Advance(s, nowMs);
    TickStream(key, s, nowMs);
}

PGMReceiver::Stream* PGMReceiver::Join(const PGMStreamKey& key, const PGMPacket& p, uint16_t service, int64_t nowMs) {
    // A stream begins with original data that opens a message: a repair is for a stream known
    // already, and the rest of a message is of no use without its start.
    WireMessageParts parts;
    if (p.type != kPGMOData || !ReadWireMessage(p.tsdu, p.tsduLength, &parts)) {
        Drop(PGMDrop::kNoStream, &p);
        return nullptr;
    }
    if (!MakeRoom(p.source, nowMs)) {
        Drop(PGMDrop::kStoreFull, &p);
        return nullptr;
    }
    Stream& s = m_streams[key];
    s.source = p.source;
    s.group = p.destination;
    s.destinationPort = p.destinationPort;
    s.service = service;
    s.lastDataMs = s.lastHeardMs = s.handedMs = nowMs;
    ++m_hostStreams[p.source];
    return &s;
}

bool PGMReceiver::Start(const PGMStreamKey& key, Stream& s, const PGMPacket& p, int64_t nowMs) {
    const uint32_t q = p.sequence;
    if (s.ahead.count(q) != 0) {
        ++m_counters.duplicates;
        return false;
    }
    // The earliest possible start shortly before it, lately come, is where the stream starts.
    auto start = s.ahead.end();
    for (auto it = s.ahead.begin(); it != s.ahead.end(); ++it)
        if (Before(it->first, q) && q - it->first <= kConfirmSpan && nowMs - it->second.ms <= kConfirmMs &&
            (start == s.ahead.end() || Before(it->first, start->first)))
            start = it;
    if (start != s.ahead.end()) {
        StartAt(key, s, start, nowMs);
        return true;
    }
    WireMessageParts parts;
    if (p.type != kPGMOData || !ReadWireMessage(p.tsdu, p.tsduLength, &parts)) {
        Drop(PGMDrop::kNoStream, &p);
        return false;
    }
    Held held{std::vector<uint8_t>(p.tsdu, p.tsdu + p.tsduLength), p.trailingEdge, nowMs};
    const size_t bytes = HeldBytesOf(held);
    if (!HasRoom(s, bytes)) {
        Drop(PGMDrop::kStoreFull, &p);
        return false;
    }
    HoldAhead(s, q, std::move(held), true);
    return false;
}

void PGMReceiver::StartAt(const PGMStreamKey& key, Stream& s, std::map<uint32_t, Held>::iterator at, int64_t nowMs) {
    const uint32_t q = at->first;
    s.next = q;
    s.lead = s.claim = s.trailEdge = q - 1;
    s.trail = at->second.trail;
    // The possible starts before it, or too far after it, go.
    for (auto it = s.ahead.begin(); it != s.ahead.end();) {
        const auto other = it++;
        if (Before(other->first, q) || other->first - q >= kWindow) DropUnconfirmed(s, other);
    }
    s.anchored = true;
    s.lastDataMs = s.lastHeardMs = s.handedMs = nowMs;
    ++m_counters.streamsJoined;
    LogLimitedLine(m_joinLimit, qz_log::kSeverityInfo, kMsgPGMReceive,
                   "PGM stream %s joined at sequence %u (service %u, %zu stream(s))", StreamText(key, s).c_str(), q,
                   s.service, m_streams.size());
}

bool PGMReceiver::MakeRoom(uint32_t host, int64_t nowMs) {
    const auto full = m_hostStreams.find(host);
    const bool hostFull = full != m_hostStreams.end() && full->second >= kMaxStreamsPerHost;
    if (!hostFull && m_streams.size() < kMaxStreams) return true;
    // The stream (of the host, when the host is at its bound) that has not started and came
    // first, or else the one that went longest without data.
    auto oldest = m_streams.end();
    for (auto it = m_streams.begin(); it != m_streams.end(); ++it)
        if ((!hostFull || it->second.source == host) &&
            (oldest == m_streams.end() || it->second.anchored < oldest->second.anchored ||
             (it->second.anchored == oldest->second.anchored && it->second.lastDataMs < oldest->second.lastDataMs)))
            oldest = it;
    if (oldest == m_streams.end() || (oldest->second.anchored && nowMs - oldest->second.lastDataMs < kStallMs)) {
        LogLimitedLine(m_streamLimit, qz_log::kSeverityWarning, kMsgPGMDrop,
                       "PGM stream from %s refused: %zu streams of the host, %zu in all, each with data lately",
                       Dotted(host).c_str(), full != m_hostStreams.end() ? full->second : 0, m_streams.size());
        return false;
    }
    Forget(oldest, oldest->second.anchored ? "the longest without data, for a new stream"
                                           : "not started, for a new stream");
    return true;
}

void PGMReceiver::TryResync(const PGMStreamKey& key, Stream& s, const PGMPacket& p, int64_t nowMs) {
    if (nowMs - s.lastDataMs < kStallMs) return;  // the stream's own data still comes
    Candidate* free = &s.candidates[0];
    for (Candidate& c : s.candidates) {
        if (c.ms >= 0 && nowMs - c.ms <= kConfirmMs && p.sequence - c.sequence - 1 < kConfirmSpan) {
            // Two packets of a run ahead of the window: the source is there now, and what lies
            // before it is lost.
            const uint32_t to = c.sequence;
            const uint64_t lost = to - s.next;
            Clear(s);
            s.reassembly.Lose();
            m_counters.lostPackets += lost;
            m_counters.lostMessages += lost;
            ++m_counters.resyncs;
            TellLoss(s);
            LogLimitedLine(m_lossLimit, qz_log::kSeverityWarning, kMsgPGMLoss,
                           "PGM packets %u to %u of stream %s lost, not recoverable: no data inside its "
                           "window for %lld ms, the stream goes on at sequence %u (%llu packet(s), %llu "
                           "message(s) lost so far)",
                           s.next, to - 1, StreamText(key, s).c_str(), static_cast<long long>(nowMs - s.lastDataMs),
                           to, static_cast<unsigned long long>(m_counters.lostPackets),
                           static_cast<unsigned long long>(m_counters.lostMessages));
            // The two packets bear each other out: the sequences from the first to the one
            // before the second are gaps, as if told by a source path message.
            s.next = to;
            s.lead = s.trailEdge = to - 1;
            s.trail = to;
            s.claim = p.sequence - 1;
            for (uint32_t q = to; q != p.sequence; ++q) s.gaps[q] = Gap{nowMs, -1, 0};
            m_gapCount += p.sequence - to;
            s.skipping = true;
            s.candidates = {};
            s.lastDataMs = s.lastHeardMs = s.handedMs = nowMs;
            Data(p, nowMs);
            return;
        }
        if (c.ms < free->ms) free = &c;
    }
    free->sequence = p.sequence;
    free->ms = nowMs;
}

std::pair<uint64_t, uint64_t> PGMReceiver::Clear(Stream& s) {
    uint64_t messages = s.gaps.size() + (s.reassembly.Open() ? 1 : 0);
    for (const auto& [q, h] : s.pending) {
        WireMessageParts parts;
        if (ReadWireMessage(h.tsdu.data(), h.tsdu.size(), &parts)) ++messages;
    }
    const uint64_t packets = s.pending.size() + s.gaps.size();
    m_counters.drops[static_cast<size_t>(PGMDrop::kUnconfirmed)] += s.ahead.size();
    m_heldBytes -= s.pendingBytes;
    m_gapCount -= s.gaps.size();
    s.pending.clear();
    s.ahead.clear();
    s.gaps.clear();
    s.pendingBytes = 0;
    return {packets, messages};
}

void PGMReceiver::Forget(StreamMap::iterator it, const char* why) {
    Stream& s = it->second;
    const auto [packets, messages] = Clear(s);
    s.reassembly.Lose();
    m_counters.lostPackets += packets;
    m_counters.lostMessages += messages;
    ++m_counters.streamsForgotten;
    if (messages != 0) TellLoss(s);
    if (packets != 0)
        LogLimitedLine(m_streamLimit, qz_log::kSeverityInfo, kMsgPGMReceive,
                       "PGM stream %s forgotten (%s) at sequence %u with packets not delivered: %llu packet(s), "
                       "%llu message(s) lost (%llu packet(s), %llu message(s) lost so far)",
                       StreamText(it->first, s).c_str(), why, s.next, static_cast<unsigned long long>(packets),
                       static_cast<unsigned long long>(messages),
                       static_cast<unsigned long long>(m_counters.lostPackets),
                       static_cast<unsigned long long>(m_counters.lostMessages));
    else
        LogLimitedLine(m_streamLimit, qz_log::kSeverityInfo, kMsgPGMReceive, "PGM stream %s forgotten (%s) at sequence %u",
                       StreamText(it->first, s).c_str(), why, s.next);
    const auto host = m_hostStreams.find(s.source);
    if (host != m_hostStreams.end() && --host->second == 0) m_hostStreams.erase(host);
    m_dropped.erase(m_dropped.lower_bound({it->first, 0}), m_dropped.upper_bound({it->first, UINT32_MAX}));
    m_streams.erase(it);
}

void PGMReceiver::Advance(Stream& s, int64_t nowMs) {
    while (!Before(s.lead, s.next)) {
        const auto it = s.pending.find(s.next);
        if (it != s.pending.end()) {
            const Held held = std::move(it->second);
            const size_t bytes = HeldBytesOf(held);
            s.pendingBytes -= bytes;
            m_heldBytes -= bytes;
            s.pending.erase(it);
            if (s.handed.empty()) s.handed.resize(kConflictHistory);
            s.handed[s.next % kConflictHistory] = Handed{s.next, Digest(held.tsdu.data(), held.tsdu.size())};
            ++s.next;
            s.handedMs = nowMs;
            Process(s, held.tsdu.data(), held.tsdu.size());
            continue;
        }
        // A gap with data after it: filled or given up (TickStream), whatever trailing edge was
        // told (a forged packet far ahead tells what it likes).
        return;
    }
}

void PGMReceiver::Lose(const PGMStreamKey& key, Stream& s, uint32_t sequence) {
    // The packet held a message, or a part of one: the open message, when there is one.
    ++m_counters.lostPackets;
    ++m_counters.lostMessages;
    m_gapCount -= s.gaps.erase(sequence);
    const bool open = s.reassembly.Lose();
    s.skipping = true;
    LogLimitedLine(m_lossLimit, qz_log::kSeverityWarning, kMsgPGMLoss,
                   "PGM packet %u of stream %s lost, not recoverable%s (%llu packet(s), %llu message(s) "
                   "lost so far)",
                   sequence, StreamText(key, s).c_str(), open ? ": its message is dropped" : "",
                   static_cast<unsigned long long>(m_counters.lostPackets),
                   static_cast<unsigned long long>(m_counters.lostMessages));
    TellLoss(s);
}

bool PGMReceiver::Conflicts(const PGMStreamKey& key, Stream& s, const PGMPacket& p) {
    const uint32_t q = p.sequence;
    bool differs = false;
    if (Before(q, s.next)) {
        if (s.handed.empty()) return false;
        const Handed& h = s.handed[q % kConflictHistory];
        differs = h.sequence == q && h.digest != Digest(p.tsdu, p.tsduLength);
    } else {
        auto held = s.pending.find(q);
        const Held* first = held != s.pending.end() ? &held->second : nullptr;
        if (first == nullptr && (held = s.ahead.find(q)) != s.ahead.end()) first = &held->second;
        if (first == nullptr) return false;
        differs = first->tsdu.size() != p.tsduLength ||
                  (p.tsduLength != 0 && std::memcmp(first->tsdu.data(), p.tsdu, p.tsduLength) != 0);
    }
    if (!differs) return false;
    ++m_counters.conflicting;
    LogLimitedLine(m_conflictLimit, qz_log::kSeverityWarning, kMsgPGMLoss,
                   "PGM packet %u of stream %s conflicts with the one of that sequence taken before (%s): its "
                   "bytes differ, it is dropped and the stream's listeners are told (%llu conflicting so far)",
                   q, StreamText(key, s).c_str(), Before(q, s.next) ? "handed on" : "held",
                   static_cast<unsigned long long>(m_counters.conflicting));
    TellLoss(s);
    return true;
}

void PGMReceiver::TellLoss(Stream& s) {
    if (s.lossTold) return;
    s.lossTold = true;
    if (m_tellDropped && !s.subjects.empty()) m_tellDropped(s.subjects);
}

void PGMReceiver::NoteSubject(Stream& s, PoolSlotHandle& message) {
    qzm::message::cSubject subject;
    SubjectBytes bytes;
    SubjectKey key;
    if (!qzm::message::ReadDestinationSubject(message.Buffer(), m_pool->UsableBufferSize(), &subject)) return;
    std::memcpy(bytes, &subject, sizeof bytes);
    if (!ReadSubject(bytes, &key)) return;
    if (!s.subjects.empty() && s.subjects.back() == key) return;
    const auto known = std::find(s.subjects.begin(), s.subjects.end(), key);
    if (known != s.subjects.end()) s.subjects.erase(known);
    else if (s.subjects.size() >= kMaxStreamSubjects) s.subjects.erase(s.subjects.begin());
    s.subjects.push_back(std::move(key));
}

uint64_t PGMReceiver::Digest(const uint8_t* bytes, size_t length) const {
    // FNV-1a from a seed of this receiver's own.
    uint64_t h = m_digestSeed ^ length;
    for (size_t i = 0; i < length; ++i) h = (h ^ bytes[i]) * 0x100000001b3ull;
    return h;
}

void PGMReceiver::Process(Stream& s, const uint8_t* tsdu, size_t length) {
    if (s.skipping && !s.reassembly.Open()) {
        WireMessageParts parts;
        if (!ReadWireMessage(tsdu, length, &parts)) {
            // The rest of a message whose start was lost.
            if (s.skipping && !s.reassembly.Open()) ++m_counters.lostPackets;
            return;
        }
        s.skipping = false;
    }
    PGMDrop cause = PGMDrop::kNone;
    switch (s.reassembly.Add(tsdu, length, &cause)) {
        case PGMReassembly::kNeedMore: return;
        case PGMReassembly::kDropped: Drop(cause, nullptr); return;
        case PGMReassembly::kComplete: break;
    }
    PoolSlotHandle message;
    const bool built = BuildMessage(s.reassembly.Bytes(), s.service, s.source, &message);
    s.reassembly.Lose();
    if (!built) {
        Drop(PGMDrop::kBadMessage, nullptr);
        return;
    }
    ++m_counters.delivered;
    s.lossTold = false;
    NoteSubject(s, message);
    if (m_deliver) m_deliver(&message);
    message.Release();
}

bool PGMReceiver::BuildMessage(const std::string& bytes, uint16_t service, uint32_t source, PoolSlotHandle* message) {
    WireMessageParts parts;
    if (!ReadWireMessage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &parts)) return false;
    if (!m_pool->AllocateSlot(message, 0)) return false;
    const uint32_t room = m_pool->UsableBufferSize();
    uint8_t* buffer = message->Buffer();
    InitDataBuffer(buffer, room);
    sOptionBlock* o = OptionBlockOf(buffer);
    const uint32_t n = CollectorCapacity(buffer, room);
    const uint32_t at = MessageHeaderOffset(n);
    if (at + parts.payload > room) return false;  // the header must lie in the first buffer
    o->transportHeaderOffset = TransportHeaderOffset(n);
    o->messageHeaderOffset = at;
    o->subjectOffset = at + static_cast<uint32_t>(parts.subject);
    o->replyOffset = parts.reply != 0 ? at + static_cast<uint32_t>(parts.reply) : 0;
    o->optionAreaOffset = parts.optionArea != 0 ? at + static_cast<uint32_t>(parts.optionArea) : 0;
    o->lengthWordOffset = at + static_cast<uint32_t>(parts.lengthWord);
    o->payloadOffset = at + static_cast<uint32_t>(parts.payload);
    o->serviceNumber = service;
    StampSendingHost(buffer, source);
    size_t copied = std::min<size_t>(bytes.size(), room - at);
    std::memcpy(OptionBytes(buffer) + at, bytes.data(), copied);
    o->currentLength = at + static_cast<uint32_t>(copied);
    uint8_t* previous = buffer;
    while (copied < bytes.size()) {
        PoolSlotHandle next;
        if (!m_pool->AllocateSlot(&next, 0)) return false;  // the chain so far goes with the message
        uint8_t* b = next.Buffer();
        InitContinuationBuffer(b, room);
        sOptionBlock* c = OptionBlockOf(b);
        const size_t take = std::min<size_t>(bytes.size() - copied, room - c->currentLength);
        if (take == 0) return false;
        std::memcpy(OptionBytes(b) + c->currentLength, bytes.data() + copied, take);
        c->currentLength += static_cast<uint32_t>(take);
        copied += take;
        auto* link = reinterpret_cast<BufferHeader*>(previous);
        link->nextEntry = next.Index();
        link->nextBuffer = next.Entry()->buffer;
        link->hasNext = 1;
        next.Detach();
        previous = b;
    }
    return true;
}

void PGMReceiver::SendNak(const PGMStreamKey& key, const Stream& s, uint32_t sequence) {
    const std::vector<uint8_t> built = BuildPGMNak(kPGMNak, key.gsi, key.sourcePort, s.destinationPort, sequence,
                                                   s.source, s.group);
    const std::vector<uint8_t> nak = FinishPGMPacket(built.data(), built.size(), m_settings.multicastKey);
    ++m_counters.naksSent;
    if (m_sendTo) {
        m_sendTo(nak, s.source);
        return;
    }
    if (m_fd < 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = s.source;
    ::sendto(m_fd, nak.data(), nak.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

bool PGMReceiver::NakBudget::Take(int64_t nowMs, uint32_t most) {
    if (nowMs - windowStartMs >= 1000) {
        windowStartMs = nowMs;
        used = 0;
    }
    if (used >= most) return false;
    ++used;
    return true;
}

void PGMReceiver::TickStream(const PGMStreamKey& key, Stream& s, int64_t nowMs) {
    // Packets ahead of the data that nothing confirmed in time go.
    for (auto it = s.ahead.begin(); it != s.ahead.end();) {
        const auto at = it++;
        if (nowMs - at->second.ms > kConfirmMs) DropUnconfirmed(s, at);
    }
    // The gap at the front, with data after it, that waited too long (since it was opened or
    // since the stream's data last handed a packet on) is lost; what follows it is handed on.
    // What a give-up hands on is not the stream's data coming in order: it does not hold the
    // gaps after it back (else packets with a gap between each two, forged or not, would be
    // let go one every kGiveUpMs and keep the store and the NAK budget for as long).
    const int64_t handedMs = s.handedMs;
    for (auto g = s.gaps.find(s.next);
         g != s.gaps.end() && !Before(s.lead, s.next) && nowMs - std::max(g->second.firstMs, handedMs) >= kGiveUpMs;
         g = s.gaps.find(s.next)) {
        Lose(key, s, s.next);
        ++s.next;
        Advance(s, nowMs);
    }
    s.handedMs = handedMs;
    if (s.gaps.empty() || (s.lastScanMs >= 0 && nowMs - s.lastScanMs < kNakIntervalMs / 5)) return;
    s.lastScanMs = nowMs;
    // Oldest first: the front of the stream waits on them. Nothing behind the trailing edge is
    // asked for; a gap past the data only kClaimNaks times.
    const uint32_t end = s.Edge() + 1;
    uint32_t q = s.next;
    if (Before(q, s.trail) && !Before(end, s.trail)) q = s.trail;
    for (; Before(q, end); ++q) {
        const auto g = s.gaps.find(q);
        if (g == s.gaps.end() || Before(q, s.trail)) continue;
        if (g->second.lastNakMs >= 0 && nowMs - g->second.lastNakMs < kNakIntervalMs) continue;
        if (Before(s.lead, q) && g->second.naks >= kClaimNaks) continue;
        if (!s.naks.Take(nowMs, kNaksPerStreamPerSecond)) {
            ++m_counters.naksDeferred;
            return;
        }
        if (!m_naks.Take(nowMs, kNaksPerSecond)) {
            // The streams' turns at the next second begin with the first one that had to wait.
            ++m_counters.naksDeferred;
            if (m_tickFromWindowMs != m_naks.windowStartMs) {
                m_tickFrom = key;
                m_tickFromWindowMs = m_naks.windowStartMs;
            }
            return;
        }
        g->second.lastNakMs = nowMs;
        ++g->second.naks;
        SendNak(key, s, q);
    }
}

void PGMReceiver::Tick(int64_t nowMs) {
    // The stream that found the NAKs of all used up comes first next time, so that the NAKs of
    // some streams cannot starve the others.
    if (!m_streams.empty()) {
        auto first = m_streams.lower_bound(m_tickFrom);
        if (first == m_streams.end()) first = m_streams.begin();
        auto it = first;
        do {
            TickStream(it->first, it->second, nowMs);
            if (++it == m_streams.end()) it = m_streams.begin();
        } while (it != first);
    }
    if (nowMs - m_lastSweepMs < 1000) return;
    m_lastSweepMs = nowMs;
    if (nowMs - m_lastCountsMs >= kCountsLineMs && m_counters.packets != m_countsLinePackets) {
        m_lastCountsMs = nowMs;
        m_countsLinePackets = m_counters.packets;
        Log(qz_log::kSeverityInfo, kMsgPGMReceive, "PGM receive side: %s", CountsText().c_str());
    }
    for (auto it = m_streams.begin(); it != m_streams.end();) {
        const auto at = it++;
        if (nowMs - at->second.lastHeardMs >= kIdleMs) Forget(at, "nothing heard of it for a while");
    }
}

}  // namespace qzmd
