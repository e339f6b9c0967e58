// libFuzzer entry, two readings of the same bytes:
// - one received IPv4 datagram of protocol 113, then, when it parses as data, its TSDU through
//   the reassembly of a stream;
// - a sequence of packets through the whole receive side, one after the other on one clock:
//   each record is a flags byte (bits 0-1: which of four hosts sent it; bit 2: its checksum is
//   made right; bit 3: a tick follows), a byte of milliseconds that pass (times 16), a 16-bit
//   length and that many bytes of the PGM packet (its IP header is put in front here). After
//   every packet what the receive side holds stays within its bounds.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "coreutils/log/QZLogger.h"
#include "messaging/ipc/QZMPool.h"
#include "messaging/pgm/PGMSender.h"
#include "messaging/smq/MMSharedPool.h"
#include "qzmd/PGMReceiver.h"
#include "qzmd/PGMWire.h"
#include "qzmd/tests/PGMTestWire.h"

namespace {

constexpr uint32_t kGroup = 0x01004DEF;  // 239.77.0.1, network order
constexpr uint32_t kHosts[4] = {0x01004D0A, 0x03004D0A, 0x04004D0A, 0x02004D0A};  // the last is this host

struct Side {
    qzmd_testing::SmallPool small{"PGMFUZZ"};
    std::shared_ptr<qzm::ipc::cQZMPool> pool;
    qzmd::DaemonSettings settings;
    Side() {
        if (small.Make() != 0) std::abort();
        pool = small.ipc;
        // The lines of millions of runs say nothing: only what does not return would be written.
        GetAppLogger()->SetSeverityThresholdClamped(-2);
        settings.multicastInterface = "10.77.0.2";
        settings.defaultGroup.group = kGroup;
    }
};

Side& TheSide() {
    static Side side;
    return side;
}

void OnePacket(const uint8_t* data, size_t size) {
    qzmd::PGMPacket packet;
    if (qzmd::ParsePGMPacket(data, size, &packet) != qzmd::PGMDrop::kNone || packet.tsdu == nullptr) return;
    qzmd::PGMReassembly stream;
    qzmd::PGMDrop cause = qzmd::PGMDrop::kNone;
    // The TSDU twice: a message and its continuation, or two messages.
    for (int i = 0; i < 2; ++i) {
        if (stream.Add(packet.tsdu, packet.tsduLength, &cause) == qzmd::PGMReassembly::kComplete) {
            qzmd::WireMessageParts parts;
            qzmd::ReadWireMessage(reinterpret_cast<const uint8_t*>(stream.Bytes().data()), stream.Bytes().size(), &parts);
            stream.Lose();
        }
    }
}

void Sequence(const uint8_t* data, size_t size) {
    Side& side = TheSide();
    uint64_t delivered = 0;
    qzmd::PGMReceiver receiver(side.pool->Pool(), side.settings, nullptr,
                               [&](qz_smq_ns::PoolSlotHandle*) { ++delivered; });
    uint64_t naks = 0;
    receiver.SetSendTo([&](const std::vector<uint8_t>& nak, uint32_t) {
        if (nak.size() != qzm::pgm::kPGMNakSize || qzm::pgm::InternetChecksum(nak.data(), nak.size()) != 0) std::abort();
        ++naks;
    });
    int64_t now = 0;
    std::vector<uint8_t> datagram;
    for (size_t at = 0; at + 4 <= size;) {
        const uint8_t flags = data[at];
        now += int64_t{data[at + 1]} * 16;
        const size_t length = std::min<size_t>(size_t{data[at + 2]} << 8 | data[at + 3], size - at - 4);
        const uint8_t* pgm = data + at + 4;
        at += 4 + length;
        datagram.assign(20, 0);
        datagram[0] = 0x45;
        datagram[9] = 113;
        std::memcpy(&datagram[12], &kHosts[flags & 3], 4);
        std::memcpy(&datagram[16], &kGroup, 4);
        datagram.insert(datagram.end(), pgm, pgm + length);
        if ((flags & 4) != 0 && length >= 8) {
            datagram[26] = datagram[27] = 0;
            const uint16_t sum = qzm::pgm::InternetChecksum(datagram.data() + 20, length);
            std::memcpy(&datagram[26], &sum, 2);
        }
        receiver.HandleDatagram(datagram.data(), datagram.size(), 0, now);
        if ((flags & 8) != 0) receiver.Tick(now);
        if (receiver.HeldBytes() > qzmd::PGMReceiver::kMaxHeldBytes || receiver.Gaps() > qzmd::PGMReceiver::kMaxGaps ||
            receiver.Streams() > qzmd::PGMReceiver::kMaxStreams)
            std::abort();
    }
    // Time enough for every gap to be given up and every stream to be forgotten.
    receiver.Tick(now + qzmd::PGMReceiver::kGiveUpMs * 4);
    receiver.Tick(now + qzmd::PGMReceiver::kGiveUpMs * 4 + qzmd::PGMReceiver::kIdleMs + 1000);
    if (receiver.Streams() != 0 || receiver.HeldBytes() != 0 || receiver.Gaps() != 0) std::abort();
    if (delivered > receiver.Count().packets || receiver.Count().delivered != delivered) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    OnePacket(data, size);
    Sequence(data, size);
    return 0;
}
