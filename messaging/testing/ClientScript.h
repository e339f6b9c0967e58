#pragma once
// A client of the daemon written against the bytes of the request port and the records of the
// IPC pool, without the messaging client library: what the tests use to play client processes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "messaging/ipc/QZMPool.h"
#include "messaging/message/Subject.h"
#include "messaging/smq/Queue.h"
#include "messaging/ipc/AdminProtocol.h"
#include "messaging/ipc/DaemonRecords.h"
#include "messaging/testing/DataMessages.h"

namespace qzmd_testing {

using namespace qz_smq_ns;
using namespace qzmd;

inline int ConnectPort(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

inline bool SendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Exactly n bytes within timeoutMs; false on end of stream or time-out.
inline bool ReceiveExact(int fd, size_t n, std::string* out, int timeoutMs = 3000) {
    out->clear();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out->size() < n) {
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, n - out->size()), 0);
        if (got <= 0) return false;
        out->append(buffer, static_cast<size_t>(got));
    }
    return true;
}

// True when the peer closed the connection within timeoutMs.
inline bool ClosedByPeer(int fd, int timeoutMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char buffer[512];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
        if (got < 0) return false;
    }
}

struct LinkReply {
    std::string poolReply;  // the 129 bytes
    std::string poolName;
    std::string config;
};

// The link set-up of the administration protocol; the connection stays open in *fd.
inline bool Link(uint16_t port, int* fd, LinkReply* reply, bool identify = true) {
    *fd = ConnectPort(port);
    if (*fd < 0) return false;
    if (!SendAll(*fd, BuildAdminMessage({{kVersionKey, "2.0"}}))) return false;
    if (!ReceiveExact(*fd, kPoolNameReplySize, &reply->poolReply)) return false;
    reply->poolName = std::string(reply->poolReply.c_str());
    std::string length;
    if (!ReceiveExact(*fd, 4, &length)) return false;
    uint32_t n;
    std::memcpy(&n, length.data(), 4);
    if (!ReceiveExact(*fd, n, &reply->config)) return false;
    if (!identify) return true;
    return SendAll(*fd, BuildAdminMessage({{kProcNameKey, "scripted"}, {kPidKey, std::to_string(::getpid())}}));
}

inline void WriteSubject(SubjectBytes& out, const char* text, uint16_t service) {
    qzm::message::cSubject subject(text, service);
    std::memcpy(out, &subject, sizeof out);
}

using qzm::ipc::kDestinationAllocator;
using qzm::ipc::kForwardAllocator;
using qzm::ipc::kResolveAllocator;
using qzm::ipc::kResolverAllocator;
using qzm::ipc::kStartListenAllocator;
using qzm::ipc::kStopListenAllocator;

struct Subscription {
    QueueRef queue;
    RecordRef destinationRef{0, 0, kNoIndex};  // the client's own count of its listener destination
    std::string subject;
    uint16_t service = 0;
    int64_t callbackId = 0;
};

struct Publisher {
    PoolSlotHandle resolver;
};

// One process's use of the pool through the records the daemon's managers read.
class PoolClient {
public:
    bool Attach(const std::string& poolName) {
        m_ipc = std::make_shared<qzm::ipc::cQZMPool>();
        if (!m_ipc->Open(poolName, false)) return false;
        m_pool = m_ipc->Pool();
        m_refs = std::make_unique<RecordRefs>(m_pool.get());
        RecordRefs* refs = m_refs.get();
        m_pool->SetRecordFinalizer([refs](uint32_t t, uint32_t v, uint8_t* b) { refs->ReleaseHeld(t, v, b); });
        return m_subMgr.Open(m_pool, kNoQueue, "QZMSubMgr") && m_pgmOut.Open(m_pool, kNoQueue, "PGMOutMgr");
    }
    ~PoolClient() {
        if (m_pool) m_pool->SetRecordFinalizer(nullptr);
    }

    qzm::ipc::cPoolAllocator& Allocator(size_t n) { return m_ipc->Allocator(n); }
    const MMSharedPoolPtr& Pool() const { return m_pool; }
    RecordRefs& Refs() { return *m_refs; }

    int Post(QueueWriter& writer, PoolSlotHandle* record) {
        const int rc = writer.Push(record);
        if (rc == kSmqOk) writer.WakeReader();
        return rc;
    }
    int PostToManager(PoolSlotHandle* record) { return Post(m_subMgr, record); }

    bool MakeDestination(Subscription* s, uint32_t queueLimit) {
        if (!s->queue.Create(m_pool, "", kQueueOpen, queueLimit)) return false;
        PoolSlotHandle record;
        if (!Allocator(kDestinationAllocator).Allocate(&record, 1000)) return false;
        auto* d = reinterpret_cast<ListenerDestination*>(record.Payload());
        d->queueWord = s->queue.Id();
        d->reserved4 = 0;
        s->callbackId = 0x1234000000000000LL | (static_cast<int64_t>(::getpid()) << 16) | s->queue.Id() % 0xFFFF;
        d->callbackId = s->callbackId;
        d->pid = ::getpid();
        d->droppedMark = 0;
        return m_refs->FromHandle(record, &s->destinationRef);
    }

    // StartListen; with wait, the answer's kind (2 success), -1 without an answer in time, and
    // the answer's subject in *answered when asked.
    int Subscribe(Subscription* s, const char* subject, uint16_t service, bool wait, uint32_t queueLimit = 10000,
                  qzm::message::cSubject* answered = nullptr) {
        if (RecordRefs::IsEmpty(s->destinationRef) && !MakeDestination(s, queueLimit)) return -2;
        s->subject = subject;
        s->service = service;
        PoolSlotHandle record;
        if (!Allocator(kStartListenAllocator).Allocate(&record, 1000)) return -3;
        auto* r = reinterpret_cast<StartListenRequest*>(record.Payload());
        std::memset(r, 0, sizeof *r);
        m_refs->Copy(s->destinationRef, &r->destination);
        QueueRef response;
        if (wait) {
            if (!response.Create(m_pool, "", kQueueOpen, 0xFFFFFFFFu)) return -4;
            r->responseQueue = response.Id();
            r->kind = kListenAnswer;
        } else {
            r->responseQueue = kNoQueue;
            r->kind = kListenNoAnswer;
        }
        WriteSubject(r->subject, subject, service);
        r->pid = ::getpid();
        r->notFinal = 1;
        if (PostToManager(&record) != kSmqOk) return -5;
        if (!wait) return 0;
        PoolSlotHandle answer;
        QueueEventPtr event;
        int kind = -1;
        if (QueueReader::PopWait(m_pool, response.Entry(), &answer, &event, 10000)) {
            auto* a = reinterpret_cast<StartListenRequest*>(RecordRefs::Body(answer, kStartListenKind));
            kind = a != nullptr ? static_cast<int>(a->kind) : -6;
            if (a != nullptr && answered != nullptr) std::memcpy(static_cast<void*>(answered), a->subject, sizeof a->subject);
        }
        answer.Release();
        response.Close();
        return kind;
    }

    int Unsubscribe(Subscription* s) {
        PoolSlotHandle record;
        if (!Allocator(kStopListenAllocator).Allocate(&record, 1000)) return -3;
        auto* r = reinterpret_cast<StopListenRequest*>(record.Payload());
        std::memset(r, 0, sizeof *r);
        m_refs->Copy(s->destinationRef, &r->destination);
        r->responseQueue = kNoQueue;
        r->kind = kStopListenRequest;
        WriteSubject(r->subject, s->subject.c_str(), s->service);
        r->pid = ::getpid();
        r->finalStop = 1;
        return PostToManager(&record);
    }

    bool Resolve(Publisher* p, const char* subject, uint16_t service) {
        if (!Allocator(kResolverAllocator).Allocate(&p->resolver, 1000)) return false;
        auto* resolver = reinterpret_cast<PublisherResolver*>(p->resolver.Payload());
        resolver->unresolvedCount = 0;
        RecordRefs::Clear(&resolver->crossConnect);
        PoolSlotHandle record;
        if (!Allocator(kResolveAllocator).Allocate(&record, 1000)) return false;
        auto* r = reinterpret_cast<ResolveRequest*>(record.Payload());
        std::memset(r, 0, sizeof *r);
        m_refs->FromHandle(p->resolver, &r->resolver);
        WriteSubject(r->subject, subject, service);
        return PostToManager(&record) == kSmqOk;
    }

    PublisherResolver* Resolver(Publisher* p) { return reinterpret_cast<PublisherResolver*>(p->resolver.Payload()); }

    // A data message forwarded through the manager: the count goes up before the post.
    int Forward(Publisher* p, const std::string& payload) {
        PoolSlotHandle message;
        if (!m_pool->AllocateSlot(&message, 1000)) return -3;
        std::memcpy(message.Payload(), payload.data(), std::min<size_t>(payload.size(), m_pool->UsableBufferSize()));
        PoolSlotHandle record;
        if (!Allocator(kForwardAllocator).Allocate(&record, 1000)) return -3;
        auto* r = reinterpret_cast<ForwardRequest*>(record.Payload());
        m_refs->FromHandle(p->resolver, &r->resolver);
        r->message = RecordRef{0, 0, message.Detach()};
        std::atomic_ref<uint32_t>(Resolver(p)->unresolvedCount).fetch_add(1);
        const int rc = PostToManager(&record);
        if (rc != kSmqOk) std::atomic_ref<uint32_t>(Resolver(p)->unresolvedCount).fetch_sub(1);
        return rc;
    }

    // A data message on the subject forwarded through the multicast manager, on a recoverable
    // stream whose resolver the manager has marked resolved (so it sends the message and keeps
    // its packet for repairs).
    int ForwardMulticast(Publisher* p, const char* subject, const std::string& payload) {
        if (!Allocator(qzm::ipc::kPGMResolverAllocator).Allocate(&p->resolver, 1000)) return -3;
        auto* resolver = reinterpret_cast<PGMResolver*>(p->resolver.Payload());
        std::memset(resolver, 0, sizeof *resolver);
        RecordRefs::Clear(&resolver->streamState);
        resolver->resolved = 1;
        resolver->pendingCount = 1;
        PoolSlotHandle message, record;
        if (!qzm_testing::MakeDataMessage(m_pool, subject, 0, payload, &message) ||
            !Allocator(qzm::ipc::kPGMForwardRequestAllocator).Allocate(&record, 1000))
            return -3;
        auto* r = reinterpret_cast<PGMForwardRequest*>(record.Payload());
        m_refs->FromHandle(p->resolver, &r->resolver);
        r->message = RecordRef{0, 0, message.Detach()};
        return Post(m_pgmOut, &record);
    }

    // The next message of the subscription's queue within timeoutMs; its text.
    bool Receive(Subscription* s, int timeoutMs, std::string* text, int64_t* callback = nullptr) {
        PoolSlotHandle message;
        QueueEventPtr event;
        if (!QueueReader::PopWait(m_pool, s->queue.Entry(), &message, &event, timeoutMs)) return false;
        *text = std::string(reinterpret_cast<const char*>(message.Payload()));
        if (callback != nullptr)
            *callback = static_cast<int64_t>(static_cast<uint64_t>(message.Entry()->word3) << 32 | message.Entry()->word2);
        return true;
    }

private:
    std::shared_ptr<qzm::ipc::cQZMPool> m_ipc;
    MMSharedPoolPtr m_pool;
    std::unique_ptr<RecordRefs> m_refs;
    QueueWriter m_subMgr, m_pgmOut;
};

}  // namespace qzmd_testing
