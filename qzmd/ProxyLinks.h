#pragma once
// The daemon's proxy links: TCP connections to the messaging daemons of other hosts, over which
// the messages published on the proxy services travel. A daemon connects to the peer it is
// configured with (and connects again after a loss), or accepts peers on a port of its own;
// both ends of a link send and receive alike. One thread serves every connection.
//
// Link protocol (numbers in network byte order): frames of a 32-bit length of what follows,
// then a type byte and its body.
//   type 1, hello: "QZMPROXY" and a 16-bit protocol version (1); each end sends it first, and
//          a link is up once the other end's hello has arrived.
//   type 2, message: 16-bit service, 16-bit reply service, 8-bit subject length, the subject
//          text, 8-bit reply length (0: no reply address), the reply text, then the payload.
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qzmd {

// One message as a proxy link carries it.
struct ProxyMessage {
    uint16_t service = 0;
    std::string subject;
    uint16_t replyService = 0;
    std::string reply;  // empty: no reply address
    std::string payload;
};

constexpr uint16_t kProxyProtocolVersion = 1;
constexpr uint8_t kProxyFrameHello = 1;
constexpr uint8_t kProxyFrameMessage = 2;
constexpr size_t kProxyMaxSubject = 127;
constexpr uint32_t kProxyMaxFrame = 64 * 1024;

// The frame of a message (length word included); empty when a subject is too long or the
// payload too large for a frame.
std::string EncodeProxyMessage(const ProxyMessage& message);
// A message frame's body (after the length word and the type byte); false when it is malformed.
bool DecodeProxyMessage(const std::string& body, ProxyMessage* message);
std::string EncodeProxyHello();

struct ProxySettings {
    // The peer to connect to (IPv4 dotted text); port 0: none.
    std::string peerAddress;
    uint16_t peerPort = 0;
    // Where to accept peers; port 0: nowhere.
    std::string listenAddress = "127.0.0.1";
    uint16_t listenPort = 0;
    // The addresses a peer may connect from (network byte order).
    std::vector<uint32_t> acceptFrom{htonl(INADDR_LOOPBACK)};
    // Between attempts to reach the peer.
    uint32_t retryMs = 1000;
    // How long messages wait in "ProxyQueue" while no link is up; after that they are dropped
    // until a link comes up.
    uint32_t holdMs = 2000;

    bool Configured() const { return peerPort != 0 || listenPort != 0; }
};

class ProxyLinks {
public:
    // Told on the links' thread when a link comes up or goes down: the peer's address text and
    // its port.
    class Events {
    public:
        virtual ~Events() = default;
        virtual void OnProxyLink(bool up, const std::string& name, uint16_t number) = 0;
    };

    ProxyLinks(ProxySettings settings, Events* events);
    ~ProxyLinks();
    ProxyLinks(const ProxyLinks&) = delete;
    ProxyLinks& operator=(const ProxyLinks&) = delete;

    bool Start(std::string* error);
    void Stop();

    // Whether a frame handed over now is taken: at least one link is up and none has more
    // than kMaxPendingOutput bytes waiting.
    bool CanTake() const;
    // Hands the frame to every link that is up.
    void Send(const std::string& frame);
    // A message frame's body and the address (network order) of the link it came in on.
    struct Received {
        std::string body;
        uint32_t from = 0;
    };
    // The message frames received since the last call, in arrival order.
    std::vector<Received> TakeReceived();
    size_t LinksUp() const;

    static constexpr size_t kMaxPendingOutput = 1u << 20;
    // Received bytes not yet taken above which the links stop reading.
    static constexpr size_t kMaxPendingInput = 4u << 20;

private:
    struct Link {
        int fd = -1;
        bool outbound = false;
        bool connecting = false;  // outbound, connect in progress
        bool up = false;          // the other end's hello arrived
        std::string name;
        uint32_t address = 0;  // the other end's, network order
        uint16_t number = 0;
        std::string input;
        std::string output;
    };

    void Run();
    void Connect();
    void Accept();
    void ReportUnreachable(const char* reason);
    // False when the link is to be closed.
    bool Receive(Link& link);
    bool Flush(Link& link);
    void Close(Link& link, const char* reason);
    void Wake();

    ProxySettings m_settings;
    Events* m_events;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;  // over the links' state and output, and the received frames
    std::map<int, std::unique_ptr<Link>> m_links;
    std::vector<Received> m_received;
    size_t m_receivedBytes = 0;
    int64_t m_nextAttemptMs = 0;
    bool m_unreachableReported = false;  // links' thread
};

}  // namespace qzmd
