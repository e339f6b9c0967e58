#include "messaging/pgm/PGMSender.h"

#include <arpa/inet.h>
#include <sched.h>

#include <cstring>

#include "messaging/client/QZMClientConfigInfo.h"
#include "messaging/message/MessageLayout.h"
#include "messaging/sys/QZM_Log_Msg.h"

namespace qzm::pgm {

using qzm::message::OptionBlockOf;
using qzm::message::OptionBytes;
using qzm::sys::QZMLog;

namespace {

constexpr uint8_t kSocketTtl = 64;
constexpr int kSendBufferBytes = 0x400000;

uint32_t Sum(const uint8_t* bytes, size_t length, uint32_t sum) {
    size_t i = 0;
    for (; i + 1 < length; i += 2) {
        uint16_t word;
        std::memcpy(&word, bytes + i, 2);
        sum += word;
    }
    if (i < length) {
        uint16_t word = 0;
        std::memcpy(&word, bytes + i, 1);
        sum += word;
    }
    return sum;
}

uint16_t Fold(uint32_t sum) {
    while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// The transport header of a buffer: its offset lies in the room with 24 bytes behind it, and
// the current length is not before the header's end. The offset is the writer's word and the
// header is read and written through its struct: an offset off the header's alignment names
// none (the layout puts it at 16 × collector capacity + 156, a multiple of 4).
static_assert(qzm::message::TransportHeaderOffset(0) % alignof(PGMDataHeader) == 0 &&
              qzm::message::kTimingEntrySize % alignof(PGMDataHeader) == 0 &&
              qzm::message::kOptionBlockOffset % alignof(PGMDataHeader) == 0);
uint8_t* HeaderOf(uint8_t* buffer, uint32_t room, uint32_t* tsdu) {
    const auto* o = OptionBlockOf(buffer);
    const uint32_t at = o->transportHeaderOffset;
    const uint32_t end = o->currentLength;
    if (at == 0 || at % alignof(PGMDataHeader) != 0 || end > room || at > end || end - at < kPGMDataHeaderSize ||
        end - at - kPGMDataHeaderSize > 0xFFFF)
        return nullptr;
    *tsdu = end - at - kPGMDataHeaderSize;
    return OptionBytes(buffer) + at;
}

}  // namespace

uint32_t PGMHeaderLength(uint8_t type) {
    switch (type) {
        case kPGMSpm:
        case kPGMNak:
        case kPGMNNak:
        case kPGMNcf: return kPGMNakSize;
        case kPGMOData:
        case kPGMRData: return kPGMDataHeaderSize;
        default: return 0;
    }
}

uint16_t InternetChecksum(const uint8_t* bytes, size_t length) { return Fold(Sum(bytes, length, 0)); }

uint16_t PGMChecksum(uint8_t* header) {
    auto* h = reinterpret_cast<PGMDataHeader*>(header);
    const uint16_t saved = h->checksum;
    h->checksum = 0;
    const uint32_t length = PGMHeaderLength(h->type);
    const uint32_t total = length == 0 ? 0 : length + ntohs(h->tsduLength);
    const uint16_t sum = InternetChecksum(header, total);
    h->checksum = saved;
    return sum;
}

bool WritePGMODataHeader(uint8_t* buffer, uint32_t room, const PGMStreamParams& params, uint32_t sequence,
                         uint32_t trailingEdge) {
    uint32_t tsdu = 0;
    uint8_t* at = HeaderOf(buffer, room, &tsdu);
    if (at == nullptr) {
        QZMLog(0, 10118237, "Attempting to write the PGM header to an invalid QZM message!");
        return false;
    }
    auto* h = reinterpret_cast<PGMDataHeader*>(at);
    h->type = kPGMOData;
    std::memcpy(h->gsi, params.gsi, sizeof h->gsi);
    h->sourcePort = htons(params.sourcePort);
    h->destinationPort = htons(params.destinationPort);
    h->tsduLength = htons(static_cast<uint16_t>(tsdu));
    h->sequence = htonl(sequence);
    h->trailingEdge = htonl(trailingEdge);
    h->options = 0;
    h->checksum = 0;
    h->checksum = PGMChecksum(at);
    return true;
}

uint8_t* PGMPacketOf(uint8_t* buffer, uint32_t room, uint32_t* length) {
    uint32_t tsdu = 0;
    uint8_t* at = HeaderOf(buffer, room, &tsdu);
    if (at != nullptr) *length = tsdu + kPGMDataHeaderSize;
    return at;
}

bool PGMTokenBucket::Compute(int32_t rate, int32_t scale, int32_t mtu, PGMTokenBucket* out) {
    if (scale < 1 || scale > 1000 || rate < 1) return false;
    const uint64_t bucket = static_cast<uint64_t>(static_cast<uint32_t>(rate)) * 131072u / static_cast<uint32_t>(scale);
    if (bucket > UINT32_MAX || bucket < static_cast<uint64_t>(mtu > 0 ? mtu : 0)) return false;
    out->bucketSize = static_cast<uint32_t>(bucket);
    out->refillPerMs = out->bucketSize / (1000u / static_cast<uint32_t>(scale));
    return true;
}

PGMRateSettings CurrentRateSettings() {
    PGMRateSettings s;
    const auto config = qzm::client::cQZMClientConfigInfo::Current();
    if (!config) return s;
    s.bypass = config->bTSEnable == 0;
    s.rate = config->iTSRate;
    s.scale = config->iTSScale;
    return s;
}

// ---- cPGMSender ----

cPGMSender::cPGMSender(const qzm::net::Address& interfaceAddress, bool bypass, int32_t rate, int32_t scale)
    : m_interface(interfaceAddress) {
    m_bypass.store(bypass ? 1 : 0);
    m_lastRefill = qzm::net::GetTimeOfDay();
    CreateSocket();
    PGMTokenBucket bucket;
    if (!PGMTokenBucket::Compute(rate, scale, 0, &bucket)) PGMTokenBucket::Compute(300, 1, 0, &bucket);
    m_bucketSize = bucket.bucketSize;
    m_tokens = m_bucketSize;
    m_refillRate = bucket.refillPerMs;
}

cPGMSender::~cPGMSender() {
    std::lock_guard<std::mutex> g(m_socketLock);
    m_socket.reset();
}

bool cPGMSender::HasSocket() const {
    std::lock_guard<std::mutex> g(m_socketLock);
    return m_socket != nullptr;
}

void cPGMSender::CreateSocket() {
    std::lock_guard<std::mutex> g(m_socketLock);
    m_socket.reset();
    auto socket = std::make_unique<qzm::net::MulticastSocket>();
    if (socket->Open(m_interface, kSocketTtl, true, false)) {
        socket->SetSendBufferSize(kSendBufferBytes);
        m_socket = std::move(socket);
        return;
    }
    QZMLog(0, 10118239, "Unable to create PGM sender on interface %s.", m_interface.GetText().c_str());
}

bool cPGMSender::PlainSend(const uint8_t* bytes, uint32_t length, const qzm::net::Address& destination) {
    if (!HasSocket()) CreateSocket();
    int sent;
    {
        std::lock_guard<std::mutex> g(m_socketLock);
        if (!m_socket) return false;
        sent = m_socket->SendTo(bytes, static_cast<int>(length), destination);
    }
    if (sent < 0) {
        CreateSocket();
        std::lock_guard<std::mutex> g(m_socketLock);
        if (!m_socket) return false;
        sent = m_socket->SendTo(bytes, static_cast<int>(length), destination);
    }
    return sent == static_cast<int>(length);
}

void cPGMSender::Refill() {
    const qzm::net::TimeOfDay now = qzm::net::GetTimeOfDay();
    if (now.seconds < m_lastRefill.seconds ||
        (now.seconds == m_lastRefill.seconds && now.microseconds < m_lastRefill.microseconds)) {
        m_lastRefill = now;  // the clock went back: start again from here
        return;
    }
    const qzm::net::TimeOfDay elapsed = now - m_lastRefill;
    const uint64_t ms = static_cast<uint64_t>(elapsed.seconds) * 1000u + elapsed.microseconds / 1000u;
    const uint64_t tokens = static_cast<uint64_t>(m_tokens) + ms * m_refillRate;
    m_tokens = tokens > m_bucketSize ? m_bucketSize : static_cast<uint32_t>(tokens);
    m_lastRefill = now;
}

bool cPGMSender::Send(const uint8_t* bytes, uint32_t length, const qzm::net::Address& destination) {
    if (IsBypassed()) return PlainSend(bytes, length, destination);
    Refill();
    // A packet larger than the whole bucket could never be paid for: it takes what there is.
    const uint32_t cost = length > m_bucketSize ? m_bucketSize : length;
    while (cost > m_tokens) {
        sched_yield();
        Refill();
    }
    m_tokens -= cost;
    return PlainSend(bytes, length, destination);
}

bool cPGMSender::SendMessage(uint8_t* buffer, uint32_t room, const qzm::net::Address& destination, uint32_t* length) {
    uint32_t bytes = 0;
    uint8_t* packet = PGMPacketOf(buffer, room, &bytes);
    if (packet == nullptr) {
        QZMLog(0, 10118238, "Attempting to send an invalid QZM message to PGM!");
        return false;
    }
    packet[4] = kPGMOData;
    *length = bytes;
    return Send(packet, bytes, destination);
}

// ---- cPGMSenderCollection ----

cPGMSenderPtr cPGMSenderCollection::GetSender(const qzm::net::Address& interfaceAddress) {
    const uint32_t key = interfaceAddress.GetAddress();
    {
        std::shared_lock<std::shared_mutex> g(m_lock);
        const auto it = m_senders.find(key);
        if (it != m_senders.end() && it->second) return it->second;
    }
    const std::string text = interfaceAddress.GetText();
    if (text == "127.0.0.1") {
        QZMLog(0, 10118235, "cPGMSenderCollection was asked for a PGMSender on a loopback interface");
        return {};
    }
    if (!qzm::net::IsLocalAddress(text.c_str())) {
        QZMLog(0, 10118236, "cPGMSenderCollection was asked for a PGMSender on non-local interface with IP %s",
               text.c_str());
        return {};
    }
    std::unique_lock<std::shared_mutex> g(m_lock);
    auto [it, inserted] = m_senders.emplace(key, cPGMSenderPtr());
    if (!inserted && it->second) return it->second;
    const PGMRateSettings rate = CurrentRateSettings();
    cPGMSenderPtr sender(new cPGMSender(qzm::net::Address(key, 0), rate.bypass, rate.rate, rate.scale));
    if (!sender->HasSocket()) {
        m_senders.erase(it);
        return {};
    }
    it->second = sender;
    return sender;
}

size_t cPGMSenderCollection::Size() {
    std::shared_lock<std::shared_mutex> g(m_lock);
    return m_senders.size();
}

}  // namespace qzm::pgm
