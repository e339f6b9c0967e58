#include "qzmd/PGMManager.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>

#include "coreutils/log/QZLogger.h"
#include "messaging/message/MessageLayout.h"
#include "qzmd/PGMWire.h"
#include "qzmd/QZMDLog.h"
#include "qzmd/SubjectPattern.h"

namespace qzmd {

using namespace qz_smq_ns;
using namespace qzm::pgm;

namespace {

constexpr uint32_t kNaksPerPeerPerSecond = 2000;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void LowerPending(PGMResolver* resolver) {
    std::atomic_ref<uint32_t> pending(resolver->pendingCount);
    uint32_t v = pending.load();
    while (v != 0 && !pending.compare_exchange_weak(v, v - 1)) {
    }
}

PGMStreamKey KeyOf(const PGMDataHeader& h) {
    PGMStreamKey k;
    std::memcpy(k.gsi, h.gsi, sizeof k.gsi);
    k.sourcePort = ntohs(h.sourcePort);
    return k;
}

std::string GsiText(const uint8_t gsi[6]) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", gsi[0], gsi[1], gsi[2], gsi[3], gsi[4], gsi[5]);
    return text;
}

std::string Dotted(uint32_t networkAddress) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &networkAddress, text, sizeof text);
    return text;
}

}  // namespace

// ---- PGMRepairStore ----

PGMRepairStore::~PGMRepairStore() {
    if (m_refs == nullptr) return;
    for (auto& [key, stream] : m_streams) m_refs->Release(&stream.state);
}

void PGMRepairStore::Store(const PGMStreamKey& key, uint32_t sequence, const uint8_t* packet, size_t length,
                           const RecordRef* state) {
    Stream& s = m_streams[key];
    if (state != nullptr && m_refs != nullptr && RecordRefs::IsEmpty(s.state)) m_refs->Copy(*state, &s.state);
    s.packets.emplace_back(sequence, std::vector<uint8_t>(packet, packet + length));
    ++s.stored;
    if (s.packets.size() <= m_bound) return;
    s.packets.pop_front();
    if (m_refs == nullptr) return;
    if (auto* st = m_refs->Open<PGMOutboundStreamState>(s.state, kPGMStreamStateKind))
        std::atomic_ref<uint32_t>(st->trailingEdge).store(s.packets.front().first);
}

const std::vector<uint8_t>* PGMRepairStore::Find(const PGMStreamKey& key, uint32_t sequence) const {
    const auto it = m_streams.find(key);
    if (it == m_streams.end() || it->second.packets.empty()) return nullptr;
    const auto& packets = it->second.packets;
    // Sequences of a stream are stored in the order they were taken; a gap-free run is usual.
    const uint32_t first = packets.front().first;
    const uint32_t offset = sequence - first;
    if (offset < packets.size() && packets[offset].first == sequence) return &packets[offset].second;
    for (const auto& p : packets)
        if (p.first == sequence) return &p.second;
    return nullptr;
}

uint64_t PGMRepairStore::Stored(const PGMStreamKey& key) const {
    const auto it = m_streams.find(key);
    return it == m_streams.end() ? 0 : it->second.stored;
}

const RecordRef* PGMRepairStore::StateOf(const PGMStreamKey& key) const {
    const auto it = m_streams.find(key);
    return it == m_streams.end() || RecordRefs::IsEmpty(it->second.state) ? nullptr : &it->second.state;
}

std::vector<PGMStreamKey> PGMRepairStore::Keys() const {
    std::vector<PGMStreamKey> keys;
    for (const auto& [key, s] : m_streams) keys.push_back(key);
    return keys;
}

size_t PGMRepairStore::Forget(const PGMStreamKey& key) {
    const auto it = m_streams.find(key);
    if (it == m_streams.end()) return 0;
    const size_t packets = it->second.packets.size();
    if (m_refs != nullptr) m_refs->Release(&it->second.state);
    m_streams.erase(it);
    return packets;
}

size_t PGMRepairStore::Packets() const {
    size_t n = 0;
    for (const auto& [key, s] : m_streams) n += s.packets.size();
    return n;
}

// ---- PGMRepairLimit ----

uint64_t PGMRepairLimit::AskKey(const PGMStreamKey& key, uint32_t sequence, uint32_t peer) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const uint8_t b : key.gsi) h = (h ^ b) * 0x100000001b3ull;
    h = (h ^ key.sourcePort) * 0x100000001b3ull;
    return h * 0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(peer) << 32 | sequence);
}

PGMRepairLimit::Verdict PGMRepairLimit::Judge(const PGMStreamKey& key, uint32_t sequence, uint32_t peer,
                                              uint64_t stored, int64_t nowMs) {
    const auto [it, added] = m_streams.try_emplace(key);
    Stream& s = it->second;
    if (added) s.stored = stored;
    // The share of the packets stored since the last NAK, up to what may be saved up.
    if (stored > s.stored) {
        const uint64_t credit = s.credit + (stored - s.stored) * kSharePercent;
        s.credit = static_cast<uint32_t>(std::min<uint64_t>(credit, kBurst * 100));
        s.stored = stored;
    }
    // The peer's first ask is kept (the oldest kept goes first), even while the sequence waits
    // out its interval.
    const uint64_t ask = AskKey(key, sequence, peer);
    const auto asked = m_asks.find(ask);
    const bool askedBefore = asked != m_asks.end() && nowMs - asked->second >= kAskAgainMs;
    if (asked == m_asks.end()) {
        if (m_askOrder.size() >= kMaxAsks) {
            m_asks.erase(m_askOrder.front());
            m_askOrder.pop_front();
        }
        m_asks.emplace(ask, nowMs);
        m_askOrder.push_back(ask);
    }
    const auto repaired = s.repairedAt.find(sequence);
    if (repaired != s.repairedAt.end() && nowMs - repaired->second < kIntervalMs) return Verdict::kRepairedLately;
    if (!askedBefore) return Verdict::kFirstAsk;
    if (s.credit < 100) return Verdict::kOverShare;
    s.credit -= 100;
    if (s.repairedAt.size() >= 4 * kBurst)
        std::erase_if(s.repairedAt, [nowMs](const auto& e) { return nowMs - e.second >= kIntervalMs; });
    s.repairedAt[sequence] = nowMs;
    return Verdict::kRepair;
}

// ---- PGMManager ----

PGMManager::PGMManager(MMSharedPoolPtr pool, const DaemonSettings* settings, QueueRef* repairQueue)
    : m_pool(std::move(pool)),
      m_refs(m_pool.get()),
      m_settings(settings),
      m_repairQueue(repairQueue),
      m_store(settings != nullptr ? settings->repairStorePackets : 8192, &m_refs) {
    // The numbers of a daemon's streams begin anywhere, so that a daemon started again does not
    // give its new streams the GSIs of the old ones, whose receivers hold them at their old
    // sequences.
    m_nextStream = static_cast<uint16_t>(std::random_device{}());
    if (m_nextStream == 0) m_nextStream = 1;
}

PGMManager::~PGMManager() {
    for (auto& [key, own] : m_ownStreams) m_refs.Release(&own.state);
    if (m_settings != nullptr && m_settings->MulticastOn())
        Log(qz_log::kSeverityInfo, kMsgPGMReceive,
            "PGM repairs closed: repairs %llu repaired-lately %llu first-asks %llu over-share %llu not-stored %llu "
            "misdirected %llu",
            static_cast<unsigned long long>(m_repairs), static_cast<unsigned long long>(m_eliminated),
            static_cast<unsigned long long>(m_firstAsks), static_cast<unsigned long long>(m_overShare),
            static_cast<unsigned long long>(m_unstored), static_cast<unsigned long long>(m_misdirected));
}

size_t PGMManager::Sweep() {
    std::vector<PGMStreamKey> ended;
    for (const auto& [key, own] : m_ownStreams) {
        if (RecordRefs::IsEmpty(own.state)) continue;
        const RecordRef* stored = m_store.StateOf(key);
        const int32_t ours = 1 + (stored != nullptr && RecordRefs::Same(*stored, own.state) ? 1 : 0);
        if (m_refs.Count(own.state) <= ours) ended.push_back(key);
    }
    for (const PGMStreamKey& key : m_store.Keys()) {
        const RecordRef* stored = m_store.StateOf(key);
        if (m_ownStreams.count(key) == 0 && stored != nullptr && m_refs.Count(*stored) <= 1) ended.push_back(key);
    }
    for (const PGMStreamKey& key : ended) {
        const size_t packets = m_store.Forget(key);
        m_repairLimit.Forget(key);
        const auto own = m_ownStreams.find(key);
        if (own != m_ownStreams.end()) {
            m_refs.Release(&own->second.state);
            m_ownStreams.erase(own);
        }
        Log(qz_log::kSeverityInfo, kMsgPGMResolve, "PGM stream %s:%u ended: forgotten with its %zu stored packet(s)",
            GsiText(key.gsi).c_str(), key.sourcePort, packets);
    }
    return ended.size();
}

cPGMSenderPtr PGMManager::Sender() {
    if (m_settings == nullptr || !m_settings->MulticastOn()) return {};
    in_addr a{};
    ::inet_pton(AF_INET, m_settings->multicastInterface.c_str(), &a);
    return m_senders.GetSender(qzm::net::Address(ntohl(a.s_addr), 0));
}

void PGMManager::Handle(PoolSlotHandle* record) {
    if (m_settings != nullptr && m_settings->resolveDelayMs != 0 && !m_replaying) {
        // Held in arrival order, so that forwards stay behind the resolve of their stream.
        m_delayed.emplace_back(NowMs() + m_settings->resolveDelayMs, std::move(*record));
        return;
    }
    if (auto* resolve = reinterpret_cast<PGMStreamResolveRequest*>(RecordRefs::Body(*record, kPGMResolveRequestKind))) {
        Resolve(resolve);
    } else if (auto* forward = reinterpret_cast<PGMForwardRequest*>(RecordRefs::Body(*record, kPGMForwardRequestKind))) {
        Forward(forward);
    } else {
        const BufferHeader* h = record->IsValid() ? record->Header() : nullptr;
        LogRefused(qz_log::kSeverityWarning, kMsgUnknownRecord,
                   "PGM manager refused a record of type 0x%x version %u", h != nullptr ? h->typeWord : 0,
                   h != nullptr ? h->versionWord : 0);
    }
    record->Release();
}

void PGMManager::Tick() {
    const int64_t now = NowMs();
    if (now - m_lastSpmCheckMs >= kSpmHeartbeatMs / 4) {
        m_lastSpmCheckMs = now;
        SendSpms(now);
    }
    while (!m_delayed.empty() && m_delayed.front().first <= now) {
        PoolSlotHandle record = std::move(m_delayed.front().second);
        m_delayed.pop_front();
        m_replaying = true;
        Handle(&record);
        m_replaying = false;
    }
}

void PGMManager::SendSpms(int64_t nowMs) {
    cPGMSenderPtr sender;
    in_addr a{};
    for (auto& [key, own] : m_ownStreams) {
        auto* state = m_refs.Open<PGMOutboundStreamState>(own.state, kPGMStreamStateKind);
        if (state == nullptr) continue;
        const uint32_t next = std::atomic_ref<uint32_t>(state->nextSequence).load(std::memory_order_relaxed);
        if (next == 0) continue;  // nothing sent yet
        const uint32_t lead = next - 1;
        const bool moved = lead != own.lastLead || own.lastSpmMs < 0;
        if (own.lastSpmMs >= 0 && nowMs - own.lastSpmMs < (moved ? kSpmHeartbeatMs : kSpmAmbientMs)) continue;
        if (!sender) {
            sender = Sender();
            if (!sender) return;
            ::inet_pton(AF_INET, m_settings->multicastInterface.c_str(), &a);
        }
        const uint32_t trail =
            own.unrecoverable != 0 ? next : std::atomic_ref<uint32_t>(state->trailingEdge).load(std::memory_order_relaxed);
        const std::vector<uint8_t> spm =
            BuildPGMSpm(key.gsi, key.sourcePort, own.destinationPort, own.spmSequence++, trail, lead, a.s_addr);
        SendPacket(*sender, spm.data(), spm.size(), qzm::net::Address(ntohl(own.group), 0));
        own.lastSpmMs = nowMs;
        own.lastLead = lead;
    }
}

void PGMManager::Resolve(PGMStreamResolveRequest* request) {
    SubjectKey key;
    auto* resolver = m_refs.Open<PGMResolver>(request->resolver, kPGMResolverKind);
    if (!ReadSubject(request->subject, &key) || resolver == nullptr) {
        LogRefused(qz_log::kSeverityWarning, kMsgRequestRefused,
                   "PGM stream resolve request refused: bad subject or resolver reference 0x%x/%u",
                   request->resolver.buffer, request->resolver.offset);
        return;
    }
    ++m_resolves;
    if (m_settings == nullptr || !m_settings->MulticastOn() || IsHostLocal(key.text)) {
        std::atomic_ref<uint8_t>(resolver->resolutionFailed).store(1);
        Log(qz_log::kSeverityInfo, kMsgPGMResolve, "PGM stream resolve for subject %s service %u failed: %s",
            key.text.c_str(), key.service,
            IsHostLocal(key.text) ? "the subject is host-local" : "no multicast is configured");
        return;
    }
    const DaemonSettings::MulticastGroup g = m_settings->GroupOf(key.service);
    in_addr a{};
    ::inet_pton(AF_INET, m_settings->multicastInterface.c_str(), &a);
    // The GSI: the interface's address and a number of this daemon's streams; the source port
    // the same number, so that a host's streams differ in both.
    const uint16_t n = m_nextStream++;
    if (m_nextStream == 0) m_nextStream = 1;
    std::memcpy(resolver->gsi, &a.s_addr, 4);
    resolver->gsi[4] = static_cast<uint8_t>(n >> 8);
    resolver->gsi[5] = static_cast<uint8_t>(n);
    resolver->sourcePort = static_cast<uint16_t>(0x8000u | (n & 0x7FFFu));
    resolver->destinationPort = g.port;
    resolver->repairQueue = m_repairQueue != nullptr && m_repairQueue->IsOpen() ? m_repairQueue->Id() : kNoQueue;
    resolver->groupAddress = g.group;
    resolver->interfaceAddress = a.s_addr;
    // With the site's key the publishers cannot tag their packets: they all come through here.
    std::atomic_ref<uint8_t>(resolver->daemonSends).store(m_settings->multicastKey.Empty() ? 0 : 1);
    PGMStreamKey stream;
    std::memcpy(stream.gsi, resolver->gsi, 6);
    stream.sourcePort = resolver->sourcePort;
    OwnStream& own = m_ownStreams[stream];
    own.unrecoverable = resolver->unrecoverable;
    own.group = g.group;
    own.destinationPort = g.port;
    if (RecordRefs::IsEmpty(own.state)) m_refs.Copy(resolver->streamState, &own.state);
    std::atomic_ref<uint8_t>(resolver->resolved).store(1, std::memory_order_release);
    char group[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &g.group, group, sizeof group);
    Log(qz_log::kSeverityInfo, kMsgPGMResolve,
        "PGM stream %s:%u resolved for subject %s service %u: group %s port %u on %s, %s", GsiText(stream.gsi).c_str(),
        stream.sourcePort, key.text.c_str(), key.service, group, g.port, m_settings->multicastInterface.c_str(),
        resolver->unrecoverable != 0 ? "unrecoverable" : "recoverable");
}

void PGMManager::Forward(PGMForwardRequest* request) {
    auto* resolver = m_refs.Open<PGMResolver>(request->resolver, kPGMResolverKind);
    if (resolver == nullptr) {
        LogRefused(qz_log::kSeverityWarning, kMsgRequestRefused,
                   "PGM forward request refused: the resolver reference 0x%x/%u names no resolver",
                   request->resolver.buffer, request->resolver.offset);
        return;  // releasing the request releases the message it holds
    }
    ++m_forwards;
    PoolSlotHandle message;
    if (!m_refs.TakeMessage(&request->message, &message)) {
        LogRefused(qz_log::kSeverityWarning, kMsgRequestRefused,
                   "PGM forward request refused: it holds no data message");
    } else if (std::atomic_ref<uint8_t>(resolver->resolved).load() != 0) {
        SendForwarded(&message, *resolver);
    } else {
        LogRefused(qz_log::kSeverityWarning, kMsgForwardDropped,
                   "PGM forward request dropped: its stream is not resolved");
    }
    message.Release();
    LowerPending(resolver);
}

void PGMManager::SendForwarded(PoolSlotHandle* message, const PGMResolver& resolver) {
    PGMStreamParams params;
    std::memcpy(params.gsi, resolver.gsi, 6);
    params.sourcePort = resolver.sourcePort;
    params.destinationPort = resolver.destinationPort;
    const cPGMSenderPtr sender = Sender();
    const qzm::net::Address group(ntohl(resolver.groupAddress), 0);
    const uint32_t room = m_pool->UsableBufferSize();
    uint8_t* buffer = message->Buffer();
    while (buffer != nullptr) {
        uint32_t length = 0;
        uint8_t* packet = PGMPacketOf(buffer, room, &length);
        if (packet == nullptr) {
            LogRefused(qz_log::kSeverityWarning, kMsgForwardDropped,
                       "PGM forward request: a buffer of the message has no room for its packet");
            return;
        }
        const auto* h = reinterpret_cast<const PGMDataHeader*>(packet);
        WritePGMODataHeader(buffer, room, params, ntohl(h->sequence), ntohl(h->trailingEdge));
        if (!sender || !SendPacket(*sender, packet, length, group))
            LogRefused(qz_log::kSeverityWarning, kMsgForwardDropped, "PGM forwarded packet %u could not be sent",
                       ntohl(h->sequence));
        if (resolver.unrecoverable == 0) m_store.Store(KeyOf(*h), ntohl(h->sequence), packet, length, &resolver.streamState);
        if (reinterpret_cast<BufferHeader*>(buffer)->hasNext != 1) break;
        if (m_pool->NextChainedBuffer(&buffer) == nullptr) break;
    }
}

void PGMManager::HandleStore(PoolSlotHandle* record) {
    if (auto* store = reinterpret_cast<PGMOutboundStreamStoreReq*>(RecordRefs::Body(*record, kPGMStoreRequestKind))) {
        PoolSlotHandle message;
        if (!m_refs.TakeMessage(&store->message, &message) ||
            m_refs.Open(store->streamState, kPGMStreamStateKind) == nullptr) {
            LogRefused(qz_log::kSeverityWarning, kMsgRequestRefused,
                       "PGM store request refused: it holds no data message or no stream state (0x%x/%u)",
                       store->streamState.buffer, store->streamState.offset);
        } else {
            StorePackets(&message, &store->streamState);
        }
        message.Release();
    } else {
        const BufferHeader* h = record->IsValid() ? record->Header() : nullptr;
        LogRefused(qz_log::kSeverityWarning, kMsgUnknownRecord,
                   "PGM repair store refused a record of type 0x%x version %u", h != nullptr ? h->typeWord : 0,
                   h != nullptr ? h->versionWord : 0);
    }
    record->Release();
}

void PGMManager::StorePackets(PoolSlotHandle* message, const RecordRef* state) {
    const uint32_t room = m_pool->UsableBufferSize();
    uint8_t* buffer = message->Buffer();
    while (buffer != nullptr) {
        uint32_t length = 0;
        const uint8_t* packet = PGMPacketOf(buffer, room, &length);
        if (packet == nullptr) return;
        const auto* h = reinterpret_cast<const PGMDataHeader*>(packet);
        m_store.Store(KeyOf(*h), ntohl(h->sequence), packet, length, state);
        if (reinterpret_cast<BufferHeader*>(buffer)->hasNext != 1) break;
        if (m_pool->NextChainedBuffer(&buffer) == nullptr) break;
    }
}

bool PGMManager::SendPacket(cPGMSender& sender, const uint8_t* packet, size_t length, const qzm::net::Address& to) {
    if (m_settings == nullptr || m_settings->multicastKey.Empty())
        return sender.Send(packet, static_cast<uint32_t>(length), to);
    const std::vector<uint8_t> tagged = FinishPGMPacket(packet, length, m_settings->multicastKey);
    return !tagged.empty() && sender.Send(tagged.data(), static_cast<uint32_t>(tagged.size()), to);
}

bool PGMManager::PeerAllowed(uint32_t peer) {
    const int64_t now = NowMs();
    // NAKs from ever new source addresses (anyone can forge one) leave no entry for good: the
    // peers whose second has ended go, at most once a second. Past the bound within one second,
    // a new peer is passed on without an entry: refusing it would let a flood from forged
    // addresses shut a real receiver out, and what all of them get repaired is bounded by the
    // repair limit.
    if (m_peers.size() >= kMaxNakPeers && m_peers.count(peer) == 0) {
        if (now - m_lastPeerSweepMs >= 1000) {
            m_lastPeerSweepMs = now;
            std::erase_if(m_peers, [now](const auto& e) { return now - e.second.windowStartMs >= 1000; });
        }
        if (m_peers.size() >= kMaxNakPeers) return true;
    }
    PeerBudget& b = m_peers[peer];
    if (now - b.windowStartMs >= 1000) {
        b.windowStartMs = now;
        b.used = 0;
    }
    return ++b.used <= kNaksPerPeerPerSecond;
}

bool PGMManager::NakAimsAtStream(const PGMStreamKey& key, uint32_t group, uint16_t port) const {
    const auto own = m_ownStreams.find(key);
    if (own != m_ownStreams.end()) return own->second.group == group && own->second.destinationPort == port;
    uint16_t service = 0;
    return m_settings != nullptr && m_settings->ServiceOf(group, port, &service);
}

void PGMManager::AnswerNak(const PGMStreamKey& key, uint32_t sequence, uint32_t group, uint16_t destinationPort,
                           uint32_t peer) {
    static RateLimit floodLimit, unstoredLimit, misdirectedLimit;
    // The NCF and the repair go to the group the NAK names: only to the stream's own, else a
    // forged NAK would aim this host's repairs at any address.
    if (!NakAimsAtStream(key, group, destinationPort)) {
        ++m_misdirected;
        LogLimitedLine(misdirectedLimit, qz_log::kSeverityWarning, kMsgPGMReceive,
                       "PGM NAK of %s for stream %s:%u names group %s port %u, where the stream is not sent: dropped "
                       "(%llu so far)",
                       Dotted(peer).c_str(), GsiText(key.gsi).c_str(), key.sourcePort, Dotted(group).c_str(),
                       destinationPort, static_cast<unsigned long long>(m_misdirected));
        return;
    }
    if (!PeerAllowed(peer)) {
        LogLimitedLine(floodLimit, qz_log::kSeverityWarning, kMsgPGMReceive,
                       "PGM NAKs of peer 0x%08x over %u a second: dropped", ntohl(peer), kNaksPerPeerPerSecond);
        return;
    }
    const std::vector<uint8_t>* packet = m_store.Find(key, sequence);
    if (packet == nullptr) {
        ++m_unstored;
        LogLimitedLine(unstoredLimit, qz_log::kSeverityWarning, kMsgPGMReceive,
                       "PGM NAK for sequence %u of stream %s:%u: no longer stored, not repaired (%llu so far)",
                       sequence, GsiText(key.gsi).c_str(), key.sourcePort, static_cast<unsigned long long>(m_unstored));
        return;
    }
    switch (m_repairLimit.Judge(key, sequence, peer, m_store.Stored(key), NowMs())) {
        case PGMRepairLimit::Verdict::kRepair: break;
        case PGMRepairLimit::Verdict::kRepairedLately: ++m_eliminated; return;
        case PGMRepairLimit::Verdict::kFirstAsk: ++m_firstAsks; return;
        case PGMRepairLimit::Verdict::kOverShare:
            ++m_overShare;
            LogLimitedLine(m_shareLimit, qz_log::kSeverityWarning, kMsgPGMReceive,
                           "PGM NAK of %s for sequence %u of stream %s:%u: the stream's repairs are at their share "
                           "(%u %% of its packets), not repaired (%llu so far)",
                           Dotted(peer).c_str(), sequence, GsiText(key.gsi).c_str(), key.sourcePort,
                           PGMRepairLimit::kSharePercent, static_cast<unsigned long long>(m_overShare));
            return;
    }
    const cPGMSenderPtr sender = Sender();
    if (!sender) return;
    in_addr a{};
    ::inet_pton(AF_INET, m_settings->multicastInterface.c_str(), &a);
    const qzm::net::Address to(ntohl(group), 0);
    const std::vector<uint8_t> ncf = BuildPGMNak(kPGMNcf, key.gsi, key.sourcePort, destinationPort, sequence, a.s_addr, group);
    SendPacket(*sender, ncf.data(), ncf.size(), to);
    std::vector<uint8_t> rdata = *packet;
    auto* h = reinterpret_cast<PGMDataHeader*>(rdata.data());
    h->type = kPGMRData;
    h->checksum = 0;
    h->checksum = PGMChecksum(rdata.data());
    static RateLimit repairedLimit;
    if (SendPacket(*sender, rdata.data(), rdata.size(), to)) {
        ++m_repairs;
        LogLimitedLine(repairedLimit, qz_log::kSeverityInfo, kMsgPGMReceive,
                       "PGM NAK of %s: repaired sequence %u of stream %s:%u (%llu repair(s) so far)",
                       Dotted(peer).c_str(), sequence, GsiText(key.gsi).c_str(), key.sourcePort,
                       static_cast<unsigned long long>(m_repairs));
    }
}

}  // namespace qzmd
