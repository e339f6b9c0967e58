// libFuzzer entry: arbitrary bytes as a received IPv4 datagram of protocol 113, then, when it
// parses as data, its TSDU through the reassembly of a stream.
#include <cstddef>
#include <cstdint>

#include "qzmd/PGMWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qzmd::PGMPacket packet;
    if (qzmd::ParsePGMPacket(data, size, &packet) != qzmd::PGMDrop::kNone || packet.tsdu == nullptr) return 0;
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
    return 0;
}
