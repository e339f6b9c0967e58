#include "qzmd/PGMReceiver.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "coreutils/log/QZLogger.h"
#include "messaging/message/MessageLayout.h"
#include "messaging/pgm/PGMSender.h"

namespace qzmd {

using namespace qz_smq_ns;
using namespace qzm::pgm;
using namespace qzm::message;

namespace {

constexpr int kReceiveBufferBytes = 8 << 20;
constexpr uint32_t kMaxJump = 65536;  // a stream that jumps further starts again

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
      m_deliver(std::move(deliver)) {
    in_addr a{};
    if (::inet_pton(AF_INET, settings.multicastInterface.c_str(), &a) == 1) m_interface = a.s_addr;
}

PGMReceiver::~PGMReceiver() {
    if (m_fd >= 0) ::close(m_fd);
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
            if (it != m_streams.end()) {
                const auto gap = it->second.gaps.find(p.sequence);
                if (gap != it->second.gaps.end()) gap->second.lastNakMs = nowMs;  // the repair is on its way
            }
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
    const PGMStreamKey key = KeyOf(p.gsi, p.sourcePort);
    if (p.type == kPGMOData && m_settings.dropSequences.count(p.sequence) != 0 &&
        m_dropped.emplace(key, p.sequence).second) {
        ++m_counters.droppedBySetting;
        return;
    }
    Stream& s = m_streams[key];
    if (!s.started) {
        s.started = true;
        s.next = p.sequence;
        Log(qz_log::kSeverityInfo, kMsgPGMReceive, "PGM stream from %s port %u joined at sequence %u (service %u)",
            Dotted(p.source).c_str(), p.sourcePort, p.sequence, service);
    }
    s.source = p.source;
    s.group = p.destination;
    s.destinationPort = p.destinationPort;
    s.service = service;
    if (Before(p.sequence, s.next) || s.pending.count(p.sequence) != 0) {
        ++m_counters.duplicates;
    } else if (p.sequence - s.next > kMaxJump) {
        // Far ahead of what this side holds: the stream starts again from here.
        if (s.reassembly.Lose()) ++m_counters.lostMessages;
        s.pending.clear();
        s.gaps.clear();
        s.next = p.sequence;
        s.pending.emplace(p.sequence, std::vector<uint8_t>(p.tsdu, p.tsdu + p.tsduLength));
    } else {
        if (p.type == kPGMRData && s.gaps.count(p.sequence) != 0) ++m_counters.repaired;
        s.gaps.erase(p.sequence);
        s.pending.emplace(p.sequence, std::vector<uint8_t>(p.tsdu, p.tsdu + p.tsduLength));
    }
    Advance(key, s, p.trailingEdge);
    // What is still missing before the highest packet held is asked for.
    if (!s.pending.empty()) {
        const uint32_t last = s.pending.rbegin()->first;
        for (uint32_t q = s.next; Before(q, last); ++q) {
            if (s.pending.count(q) != 0 || s.gaps.count(q) != 0) continue;
            s.gaps[q].firstMs = nowMs;
        }
    }
    while (s.pending.size() > kMaxPendingPackets) {
        Lose(key, s, s.next);
        ++s.next;
        Advance(key, s, s.next);
    }
    Tick(nowMs);
}

void PGMReceiver::Advance(const PGMStreamKey& key, Stream& s, uint32_t trailingEdge) {
    // Nothing before the trailing edge can be repaired any more.
    // A trailing edge behind what is held, or further ahead than a stream jumps, says nothing.
    if (trailingEdge - s.next > kMaxJump) trailingEdge = s.next;
    for (;;) {
        const auto it = s.pending.find(s.next);
        if (it != s.pending.end()) {
            const std::vector<uint8_t> tsdu = std::move(it->second);
            s.pending.erase(it);
            s.gaps.erase(s.next);
            ++s.next;
            Process(s, tsdu.data(), tsdu.size());
            continue;
        }
        if (Before(s.next, trailingEdge) && !s.pending.empty()) {
            Lose(key, s, s.next);
            ++s.next;
            continue;
        }
        return;
    }
}

void PGMReceiver::Lose(const PGMStreamKey& key, Stream& s, uint32_t sequence) {
    ++m_counters.lostPackets;
    s.gaps.erase(sequence);
    const bool open = s.reassembly.Lose();
    if (open) ++m_counters.lostMessages;
    s.skipping = true;
    LogLimitedLine(m_lossLimit, qz_log::kSeverityWarning, kMsgPGMLoss,
                   "PGM packet %u of stream from %s port %u lost, not recoverable%s (%llu packet(s), %llu message(s) "
                   "lost so far)",
                   sequence, Dotted(s.source).c_str(), key.sourcePort, open ? ": its message is dropped" : "",
                   static_cast<unsigned long long>(m_counters.lostPackets),
                   static_cast<unsigned long long>(m_counters.lostMessages));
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
    const std::vector<uint8_t> nak = BuildPGMNak(kPGMNak, key.gsi, key.sourcePort, s.destinationPort, sequence,
                                                 s.source, s.group);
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

void PGMReceiver::Tick(int64_t nowMs) {
    for (auto& [key, s] : m_streams) {
        for (auto it = s.gaps.begin(); it != s.gaps.end();) {
            const uint32_t sequence = it->first;
            Gap& g = it->second;
            if (nowMs - g.firstMs >= kGiveUpMs) {
                ++it;
                if (sequence == s.next) {
                    Lose(key, s, sequence);
                    ++s.next;
                    Advance(key, s, s.next);
                    it = s.gaps.lower_bound(sequence);
                }
                continue;
            }
            if (g.lastNakMs < 0 || nowMs - g.lastNakMs >= kNakIntervalMs) {
                g.lastNakMs = nowMs;
                SendNak(key, s, sequence);
            }
            ++it;
        }
    }
}

}  // namespace qzmd
