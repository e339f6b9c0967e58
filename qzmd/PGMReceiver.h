#pragma once
// The receive side of the multicast road: a raw PGM socket on the configured interface that
// has joined the configured groups. Data packets are checked whole (header, checksum, lengths,
// type, group and port, the stream's own address, a sequence inside the stream's window)
// before they change a stream, put in sequence order per stream and handed on once each; gaps
// are asked for again with NAKs and, when no repair comes, counted lost; whole messages are
// rebuilt in the pool and handed on. The source path messages of a stream tell its leading edge
// (packets lost at the end of a burst are asked for) and its trailing edge (what is behind it
// is not asked for, and lost at once). Streams, the packets they hold and their gaps are
// bounded, and an idle stream is forgotten. NAKs of other hosts for this host's streams go to
// the PGM manager.
//
// PGM carries no proof of who sent a packet, so no single packet moves a stream further than
// the stream's own data bears out:
// - A stream starts where its data is borne out: at an ODATA that opens a message, once a
//   second packet at most kConfirmSpan after it comes within kConfirmMs, or a source path
//   message whose leading edge is no more than kClaimSpan past it. Until then the packets that
//   open a message wait as its possible starts, and nothing is handed on.
// - The stream's leading edge (`lead`) moves with data that follows on from it: the next
//   sequence, or a packet that a second one confirms (two packets at most kConfirmSpan apart
//   within kConfirmMs, or a source path message whose leading edge reaches it). A packet further
//   ahead waits unconfirmed, opens no gap and is asked for nothing; unconfirmed for kConfirmMs,
//   it is dropped (the source's own packet of that sequence is taken when it comes).
// - A source path message opens gaps at most kClaimSpan past the confirmed leading edge, and
//   those are asked for at most kClaimNaks times until the data passes them.
// - The trailing edge a stream believes moves no further than its leading edge moved since
//   the trailing edge last did (so the source's own data and messages move it, a forged one
//   only by as much as it claims past the data). It only keeps gaps behind it from being asked
//   for: it never loses a gap by itself, and original data behind it shows it false (it goes
//   back to that packet's own).
// - A gap is given up kGiveUpMs after it was opened or after the stream's data last handed a
//   packet on, whichever is later: while the stream's own data keeps coming in order, gaps
//   ahead of it that a forged packet made are filled, not given up, whatever trailing edge the
//   packet told. What a give-up hands on does not count: packets with a gap between each two go
//   within kGiveUpMs of their gaps.
// - A second packet of a sequence taken already (held, or handed on among the last
//   kConflictHistory) whose bytes differ is a conflict: the first stays, the second is counted,
//   logged and told. What the listeners of a stream's subjects got may then not be what its
//   source sent: every run of packets lost or conflicting (up to the next message handed on) is
//   told to them once, as a dropped-data notice.
// What this costs a real stream: a packet lost for good is given up kGiveUpMs after the data
// after it came, even where the source's trailing edge says it cannot be repaired; its first
// message, and after a loss the first packet past it, wait for the next packet of the stream or the source's next path message (sent 100 ms
// after its leading edge moves, and once a second); only then is the loss asked for or, on an
// unrecoverable stream, counted. A loss at the end of a burst of more than kClaimSpan packets
// is asked for kClaimSpan packets at a time, one source path message after another. A stream
// with more than kConfirmMs between its packets after a loss of more than kClaimSpan packets
// drops the first packet past it unconfirmed (the next two bear the loss out; the dropped
// packet is then asked for as a gap). A stream whose data jumps further than its window goes
// on there only after kStallMs without data inside it (see TryResync).
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "messaging/smq/MMSharedPool.h"
#include "messaging/smq/PoolSlotHandle.h"
#include "qzmd/DaemonSettings.h"
#include "qzmd/PGMManager.h"
#include "qzmd/PGMWire.h"
#include "qzmd/QZMDLog.h"
#include "qzmd/SubjectPattern.h"

namespace qzmd {

class PGMReceiver {
public:
    using Deliver = std::function<void(qz_smq_ns::PoolSlotHandle* message)>;
    // Sends a packet (a NAK) to a host, unicast.
    using SendTo = std::function<void(const std::vector<uint8_t>& packet, uint32_t host)>;
    // Tells the listeners of the subjects a stream carried that some of its data was lost or
    // may not be its source's.
    using TellDropped = std::function<void(const std::vector<SubjectKey>& subjects)>;

    // Waits of the repair: a NAK again after kNakIntervalMs, a gap given up after kGiveUpMs.
    static constexpr int64_t kNakIntervalMs = 50;
    static constexpr int64_t kGiveUpMs = 2000;
    // A stream takes data from the next sequence it delivers up to kWindow sequences ahead (the
    // sources keep 8192 packets of a stream for repairs by default); anything else is dropped.
    static constexpr uint32_t kWindow = 8192;
    // What is held for streams, waiting for the gaps before it: bytes per stream and in all,
    // and gaps in all. A packet beyond them is dropped (and asked for again once it is a gap).
    static constexpr size_t kMaxStreamBytes = 16u << 20;
    static constexpr size_t kMaxHeldBytes = 64u << 20;
    static constexpr size_t kMaxGaps = 65536;
    // Streams known at once, of one sending host and in all. A new stream takes the place of
    // the first one that has not started, or else of the one that went longest without data
    // when that one has had none for kStallMs; otherwise it is refused. A stream that has had
    // neither data nor a source path message for kIdleMs is forgotten.
    static constexpr size_t kMaxStreamsPerHost = 256;
    static constexpr size_t kMaxStreams = 4096;
    static constexpr int64_t kIdleMs = 60000;
    // A packet ahead of the stream's data is confirmed by a second one at most kConfirmSpan
    // after it within kConfirmMs; at most kMaxUnconfirmed wait per stream (a newer one takes the
    // place of the one that waited longest).
    static constexpr uint32_t kConfirmSpan = 32;
    static constexpr int64_t kConfirmMs = 1000;
    static constexpr size_t kMaxUnconfirmed = 32;
    // How far past the stream's data a source path message opens gaps, and how often those are
    // asked for until the data passes them.
    static constexpr uint32_t kClaimSpan = 64;
    static constexpr uint32_t kClaimNaks = 2;
    // A source path message older than the last one taken is passed over, unless none was
    // taken for kSpmStaleMs (a forged one numbered far ahead does not silence the source's own).
    static constexpr int64_t kSpmStaleMs = 2000;
    // A stream that has taken no data for kStallMs while data of its own ahead of its window
    // arrives goes on at that data once two such packets no more than kConfirmSpan sequences
    // apart arrive within kConfirmMs: the source went further than the window, and what lies
    // between is lost. Single packets at random sequences never move it; nothing moves it back.
    static constexpr int64_t kStallMs = 1000;
    // NAKs a second for one stream (its source's daemon answers 2000 a second of each peer) and
    // for all; the streams take turns at the second.
    static constexpr uint32_t kNaksPerStreamPerSecond = 1000;
    static constexpr uint32_t kNaksPerSecond = 10000;
    // The packets handed on last whose digests a stream keeps, to tell a conflicting second
    // packet of their sequence from a repeat; the subjects of a stream whose listeners are told
    // of its losses (the ones it carried last).
    static constexpr uint32_t kConflictHistory = 256;
    static constexpr size_t kMaxStreamSubjects = 16;

    PGMReceiver(qz_smq_ns::MMSharedPoolPtr pool, const DaemonSettings& settings, PGMManager* manager, Deliver deliver);
    // The receive side's counts are logged every kCountsLineMs while packets come, and when it
    // closes.
    static constexpr int64_t kCountsLineMs = 60000;
    ~PGMReceiver();
    PGMReceiver(const PGMReceiver&) = delete;
    PGMReceiver& operator=(const PGMReceiver&) = delete;

    // The socket on the interface, joined to every configured group.
    bool Open(std::string* error);
    int Fd() const { return m_fd; }
    // Reads up to most packets that are waiting; the number read.
    size_t Poll(size_t most);
    // NAKs again, gives up gaps and forgets idle streams; nowMs from a steady clock.
    void Tick(int64_t nowMs);
    // One received IPv4 datagram (ifIndex: the interface it came in on, 0 = the configured one).
    void HandleDatagram(const uint8_t* datagram, size_t length, int ifIndex, int64_t nowMs);
    // Tests: sends NAKs through this instead of the socket.
    void SetSendTo(SendTo sendTo) { m_sendTo = std::move(sendTo); }
    void SetTellDropped(TellDropped tell) { m_tellDropped = std::move(tell); }

    struct Counters {
        uint64_t packets = 0, delivered = 0, lostPackets = 0, lostMessages = 0, repaired = 0, naksSent = 0,
                 naksReceived = 0, ncfsReceived = 0, droppedBySetting = 0, duplicates = 0, naksDeferred = 0,
                 streamsJoined = 0, streamsForgotten = 0, resyncs = 0, spms = 0, conflicting = 0;
        std::array<uint64_t, static_cast<size_t>(PGMDrop::kCount)> drops{};
        uint64_t Dropped() const;
    };
    const Counters& Count() const { return m_counters; }
    // The counts as one line.
    std::string CountsText() const;
    // What is held now: streams, packets' bytes, gaps.
    size_t Streams() const { return m_streams.size(); }
    size_t HeldBytes() const { return m_heldBytes; }
    size_t Gaps() const { return m_gapCount; }

private:
    struct Gap {
        int64_t firstMs = 0;
        int64_t lastNakMs = -1;
        uint32_t naks = 0;
    };
    struct NakBudget {
        int64_t windowStartMs = 0;
        uint32_t used = 0;
        bool Take(int64_t nowMs, uint32_t most);
    };
    struct Candidate {
        uint32_t sequence = 0;
        int64_t ms = -1;  // -1: none
    };
    // A packet of a stream not yet handed on: its TSDU, the trailing edge it told, when it came.
    struct Held {
        std::vector<uint8_t> tsdu;
        uint32_t trail = 0;
        int64_t ms = 0;
    };
    // The digest of a packet handed on.
    struct Handed {
        uint32_t sequence = 0;
        uint64_t digest = 0;
    };
    struct Stream {
        uint32_t next = 0;   // the next sequence to hand on; everything before it is done
        uint32_t lead = 0;   // the last sequence the stream's data bears out; from next to here
                             // every sequence is held or a gap
        uint32_t claim = 0;  // the leading edge its source path messages tell, at most
                             // kClaimSpan past lead; from lead to here every sequence is a gap
        uint32_t trail = 0;  // the trailing edge believed: what is before it is not repaired
        uint32_t trailEdge = 0;  // the leading edge (lead or claim) when trail last moved
        uint32_t source = 0;     // the sender's address, network order
        uint32_t group = 0;
        uint16_t destinationPort = 0;
        uint16_t service = 0;
        int64_t lastDataMs = 0;    // the last packet of its data taken
        int64_t lastHeardMs = 0;   // that, or the last source path message it took
        int64_t handedMs = 0;      // the last packet handed on
        bool spmSeen = false;
        uint32_t spmSequence = 0;  // of the last source path message taken
        int64_t spmMs = 0;         // when it was taken
        int64_t lastScanMs = -1;
        NakBudget naks;
        std::map<uint32_t, Held> pending;  // confirmed, from next to lead
        std::map<uint32_t, Held> ahead;    // past claim + 1, waiting to be confirmed
        size_t pendingBytes = 0;           // of both
        std::map<uint32_t, Gap> gaps;
        std::array<Candidate, 4> candidates{};  // data of its own outside the window, lately
        PGMReassembly reassembly;
        bool skipping = false;  // after a loss: continuation data of the lost message
        bool anchored = false;  // its start is borne out; before, ahead holds its possible starts
        bool lossTold = false;  // its listeners were told of the losses since its last message
        std::vector<Handed> handed;         // by sequence % kConflictHistory, once it handed on
        std::vector<SubjectKey> subjects;   // carried lately, the last one at the back
        uint32_t Edge() const { return Before(lead, claim) ? claim : lead; }
    };
    using StreamMap = std::map<PGMStreamKey, Stream>;

    void Data(const PGMPacket& p, int64_t nowMs);
    void Spm(const PGMPacket& p, int64_t nowMs);
    // Whether an unconfirmed packet of the stream no more than kConfirmSpan before the sequence
    // came within kConfirmMs.
    bool Paired(const Stream& s, uint32_t sequence, int64_t nowMs) const;
    // Holds a packet past the confirmed data; one that waits unconfirmed takes the place of the
    // one that waited longest when kMaxUnconfirmed wait.
    void HoldAhead(Stream& s, uint32_t sequence, Held&& held, bool waits);
    // Moves the confirmed leading edge to upTo: the sequences up to it that are not held become
    // gaps, asked for at once, the unconfirmed packets up to it are confirmed with their trailing
    // edges; false (and nothing changed) when the gaps would be more than the gaps held may be.
    bool Confirm(Stream& s, uint32_t upTo, int64_t nowMs);
    // Takes the trailing edge a confirmed packet or a source path message of the leading edge
    // told, as far as the stream's leading edge moved since the trailing edge last did.
    static void TakeTrail(Stream& s, uint32_t trailingEdge, uint32_t leadingEdge);
    Stream* Join(const PGMStreamKey& key, const PGMPacket& p, uint16_t service, int64_t nowMs);
    // A stream not yet started: the packet starts it when it bears out a possible start (true:
    // go on with the packet as the started stream's), or waits as a possible start itself.
    bool Start(const PGMStreamKey& key, Stream& s, const PGMPacket& p, int64_t nowMs);
    // Starts the stream at the possible start `at` (the others before it go).
    void StartAt(const PGMStreamKey& key, Stream& s, std::map<uint32_t, Held>::iterator at, int64_t nowMs);
    bool MakeRoom(uint32_t host, int64_t nowMs);
    void TryResync(const PGMStreamKey& key, Stream& s, const PGMPacket& p, int64_t nowMs);
    // Hands on what is held in order from next, up to the confirmed leading edge or a gap.
    void Advance(Stream& s, int64_t nowMs);
    void Lose(const PGMStreamKey& key, Stream& s, uint32_t sequence);
    // Whether a second packet of a sequence taken already differs from the first; a conflict
    // is counted, logged and told.
    bool Conflicts(const PGMStreamKey& key, Stream& s, const PGMPacket& p);
    // Tells the listeners of the stream's subjects of a loss, once a run of losses.
    void TellLoss(Stream& s);
    // Keeps the subject of a message the stream handed on.
    void NoteSubject(Stream& s, qz_smq_ns::PoolSlotHandle& message);
    uint64_t Digest(const uint8_t* bytes, size_t length) const;
    void DropUnconfirmed(Stream& s, std::map<uint32_t, Held>::iterator it, PGMDrop cause = PGMDrop::kUnconfirmed);
    // Lets go of what a stream holds; the packets that were not handed on (held or gaps, the
    // unconfirmed ones left out) and the messages that went with them.
    std::pair<uint64_t, uint64_t> Clear(Stream& s);
    void Forget(StreamMap::iterator it, const char* why);
    void Process(Stream& s, const uint8_t* tsdu, size_t length);
    void Drop(PGMDrop cause, const PGMPacket* p);
    void TickStream(const PGMStreamKey& key, Stream& s, int64_t nowMs);
    void SendNak(const PGMStreamKey& key, const Stream& s, uint32_t sequence);
    bool BuildMessage(const std::string& bytes, uint16_t service, uint32_t source, qz_smq_ns::PoolSlotHandle* message);
    static bool Before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }
    static size_t HeldBytesOf(const Held& h) { return h.tsdu.size() + sizeof(Held) + 64; }
    // Whether the stream and the receiver have room for the bytes of one more packet held.
    bool HasRoom(const Stream& s, size_t bytes) const {
        return s.pendingBytes + bytes <= kMaxStreamBytes && m_heldBytes + bytes <= kMaxHeldBytes;
    }

    qz_smq_ns::MMSharedPoolPtr m_pool;
    const DaemonSettings& m_settings;
    PGMManager* m_manager;
    Deliver m_deliver;
    SendTo m_sendTo;
    TellDropped m_tellDropped;
    uint64_t m_digestSeed = 0;  // at random: a sender cannot make two packets alike to it
    int m_fd = -1;
    int m_ifIndex = 0;
    uint32_t m_interface = 0;  // network order
    std::set<std::pair<PGMStreamKey, uint32_t>> m_dropped;  // test drops done, per stream
    StreamMap m_streams;
    std::map<uint32_t, size_t> m_hostStreams;  // streams per sending host
    size_t m_heldBytes = 0;
    size_t m_gapCount = 0;
    int64_t m_lastSweepMs = 0;
    int64_t m_lastCountsMs = 0;
    uint64_t m_countsLinePackets = 0;
    Counters m_counters;
    std::array<RateLimit, static_cast<size_t>(PGMDrop::kCount)> m_dropLimits{};
    RateLimit m_lossLimit, m_joinLimit, m_streamLimit, m_conflictLimit;
    NakBudget m_naks;
    PGMStreamKey m_tickFrom;  // the stream that comes first at the next tick
    int64_t m_tickFromWindowMs = -1;
};

}  // namespace qzmd
