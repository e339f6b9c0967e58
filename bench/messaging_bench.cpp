// One publisher and 1..4 subscriber processes on one subject, through the stand-in daemon and
// the messaging facade (a DOVmSender, DOVmCallback listeners on session event loops, opaque
// payloads), beside the same road over ZeroMQ PUB/SUB on ipc:// and over a NATS server on
// loopback. One run is one case; it prints one line of "key=value" figures, which
// scripts/bench_messaging.sh runs five times per case and sums up in a table.
//
//   messaging_bench --transport=qzm|zmq|nats --subscribers=N --size=BYTES --count=M
//                   [--rate=PER_SECOND] [--port=QZMD_PORT] [--endpoint=ipc://PATH]
//                   [--url=nats://127.0.0.1:PORT] [--subject=TEXT]
//
// Without --rate the publisher sends flat out (throughput); with it, paced (latency). Every
// payload carries its sequence number and the CLOCK_MONOTONIC time of its send. The parent
// process is the publisher; the subscribers are forked before anything is initialised, and each
// process pins itself to one CPU of the set it was started on (the publisher the first, the
// subscriber i the (i+1)th), so a run under `taskset -c a,b,...` stays on the same cores.
#include <nats/nats.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "messaging/QZMException.h"
#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/api/DOVmSession.h"
#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/client/QZMInit.h"
#include "messaging/sys/QZM_Log_Msg.h"
#include "stream/DOVmOpaque.h"

namespace {

constexpr int kMaxSubscribers = 8;
constexpr uint32_t kWarmUp = 1, kData = 2;
// The log lines of the slow-consumer path: the receiver's cache cut; the publisher's full queue,
// a message without a buffer for one more destination, or one that missed some of them.
constexpr uint32_t kReceiverSlowConsumerLine = 10118543;
constexpr uint32_t kPublisherDropLines[] = {10118822, 10118820, 10118821};

uint64_t NowNs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

// The head of every payload; the rest up to the payload size is filler.
struct Stamp {
    uint32_t kind;
    uint32_t reserved;
    uint64_t sequence;
    uint64_t sentNs;
};

struct Options {
    std::string transport = "qzm";
    int subscribers = 1;
    size_t size = 100;
    uint64_t count = 100000;
    uint64_t rate = 0;  // 0: flat out
    uint16_t port = 0;
    std::string endpoint;
    std::string url;
    std::string subject = "BENCH.MESSAGING";
};

// What one subscriber process reports back, on a cache line of its own.
struct alignas(64) SubscriberSlot {
    std::atomic<uint32_t> ready{0};   // subscribed
    std::atomic<uint32_t> warm{0};    // a warm-up message arrived
    std::atomic<uint32_t> done{0};    // the figures below are written
    uint64_t delivered = 0;
    uint64_t duplicates = 0;          // a sequence number seen before
    uint64_t firstNs = 0, lastNs = 0; // arrival of the first and last measured message
    uint64_t reportedDropped = 0;     // what the transport itself says it dropped
    uint64_t slowConsumerLines = 0;   // qzm: the receiver's slow-consumer log lines
    uint32_t endedIdle = 0;           // ended by the idle rule with messages missing
    double medianUs = 0, p99Us = 0;
    char error[160] = {};
};

struct Shared {
    std::atomic<uint32_t> phase{0};  // 0 warm-up, 1 measuring, 2 the publisher is done
    std::atomic<uint64_t> sent{0};
    uint64_t startNs = 0;
    SubscriberSlot subs[kMaxSubscribers];
};

Shared* MapShared() {
    void* p = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    return new (p) Shared();
}

// Pins the calling process to the index-th CPU of its allowed set (no pinning when the set is
// smaller).
void PinToNth(int index) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    int seen = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        if (seen++ == index) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            ::sched_setaffinity(0, sizeof one, &one);
            return;
        }
    }
}

// The receiving half every transport shares: counts, duplicates, latencies and the end rule
// (every sent message seen, or the publisher done and nothing new for kIdleEndNs). Take runs on
// the delivering thread, Finished on any.
class Tally {
public:
    Tally(Shared* shared, SubscriberSlot* slot, uint64_t expected) : m_shared(shared), m_slot(slot) {
        m_seen.assign(expected, 0);
        m_latencyNs.reserve(expected);
    }
    void Take(const void* bytes, size_t length) {
        const uint64_t now = NowNs();
        if (length < sizeof(Stamp)) return;
        Stamp s;
        std::memcpy(&s, bytes, sizeof s);
        if (s.kind == kWarmUp) {
            m_slot->warm.store(1);
            return;
        }
        if (s.kind != kData || s.sequence >= m_seen.size()) return;
        if (m_seen[s.sequence] != 0) {
            ++m_duplicates;
            return;
        }
        m_seen[s.sequence] = 1;
        if (m_delivered.load(std::memory_order_relaxed) == 0) m_firstNs = now;
        m_latencyNs.push_back(now - s.sentNs);
        m_lastNs.store(now, std::memory_order_relaxed);
        m_delivered.fetch_add(1, std::memory_order_release);
    }
    bool Finished() {
        if (m_shared->phase.load() != 2) return false;
        if (m_delivered.load(std::memory_order_acquire) >= m_shared->sent.load()) return true;
        const uint64_t now = NowNs();
        if (m_doneNs == 0) m_doneNs = now;
        m_endedIdle = now - std::max(m_lastNs.load(std::memory_order_relaxed), m_doneNs) > kIdleEndNs;
        return m_endedIdle;
    }
    // After the delivering thread has ended.
    void Report() {
        m_slot->delivered = m_delivered.load();
        m_slot->duplicates = m_duplicates;
        m_slot->firstNs = m_firstNs;
        m_slot->lastNs = m_lastNs.load();
        m_slot->endedIdle = m_endedIdle ? 1 : 0;
        if (!m_latencyNs.empty()) {
            std::sort(m_latencyNs.begin(), m_latencyNs.end());
            m_slot->medianUs = static_cast<double>(m_latencyNs[m_latencyNs.size() / 2]) / 1000.0;
            m_slot->p99Us = static_cast<double>(m_latencyNs[m_latencyNs.size() * 99 / 100]) / 1000.0;
        }
        m_slot->done.store(1);
    }

private:
    Shared* m_shared;
    SubscriberSlot* m_slot;
    std::vector<uint8_t> m_seen;
    std::vector<uint64_t> m_latencyNs;
    std::atomic<uint64_t> m_delivered{0};
    std::atomic<uint64_t> m_lastNs{0};
    uint64_t m_firstNs = 0;
    uint64_t m_duplicates = 0;
    uint64_t m_doneNs = 0;  // when Finished first saw the publisher done
    bool m_endedIdle = false;
    static constexpr uint64_t kIdleEndNs = 3000000000ull;
};

void Fail(SubscriberSlot* slot, const std::string& text) {
    std::snprintf(slot->error, sizeof slot->error, "%s", text.c_str());
    slot->done.store(1);
}

// ---- the messaging facade over the stand-in daemon ----

std::atomic<uint64_t> g_lineCounts[2];

void CountLine(int32_t, uint32_t id, const char* text) {
    if (id == kReceiverSlowConsumerLine) g_lineCounts[0].fetch_add(1);
    for (uint32_t line : kPublisherDropLines)
        if (id == line) g_lineCounts[1].fetch_add(1);
    std::fprintf(stderr, "[%d] %u %s\n", static_cast<int>(::getpid()), id, text);
}

class QzmFacade {
public:
    explicit QzmFacade(uint16_t port) {
        ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);  // the script started the daemon
        qzm::sys::SetLogWriter(&CountLine);
        QZMInitSettings settings;
        settings.usRequestPort = port;
        m_up = m_core.Init(&settings);
    }
    ~QzmFacade() { m_core.Release(); }
    bool Up() const { return m_up; }

private:
    qz_stream_ns::detail::DOVmFiniHelper m_core;
    bool m_up = false;
};

class BenchListener : public qz_stream_ns::NonSelfDeletingDOVmCallback {
public:
    explicit BenchListener(Tally* tally) : m_tally(tally) {}
    void HandleData(qz_stream_ns::DOVmSession&, const qz_stream_ns::DOVmSubject&, qz_stream_ns::DOVmSender*,
                    qz_stream_ns::Streamable* object, const qz_stream_ns::DOVmListenerHandle&) override {
        const auto* opaque = static_cast<qz_stream_ns::DOVmOpaque*>(object);
        m_tally->Take(opaque->Payload().data(), opaque->Payload().size());
    }
    void OnDataDropped(qzm::client::cSubscriber*, qz_smq_ns::PoolSlotHandle&) override { ++notices; }
    // The session's tick: ends the loop when the run is over.
    void HandleTimer(qz_stream_ns::DOVmSession& session, qz_stream_ns::DOVmTimerHandle&) override {
        if (m_tally->Finished()) session.Stop();
    }
    uint64_t notices = 0;

private:
    Tally* m_tally;
};

void QzmSubscriber(const Options& o, Shared* shared, SubscriberSlot* slot) {
    QzmFacade facade(o.port);
    if (!facade.Up()) return Fail(slot, "the messaging client did not start");
    Tally tally(shared, slot, o.count);
    BenchListener listener(&tally);
    {
        qz_stream_ns::DOVmSession session("msgbench", "7500", "", 0);
        try {
            session.CreateListener(o.subject.c_str(), &listener);
            session.CreateTimer(&listener, 50, true);
        } catch (const QZMException& e) {
            return Fail(slot, "listener: " + e.what());
        } catch (const std::exception& e) {
            return Fail(slot, std::string("listener: ") + e.what());
        }
        slot->ready.store(1);
        session.ProcessEvents();
        listener.Close();
    }
    slot->reportedDropped = listener.notices;
    slot->slowConsumerLines = g_lineCounts[0].load();
    tally.Report();
}

// ---- ZeroMQ ----

void ZmqSubscriber(const Options& o, Shared* shared, SubscriberSlot* slot) {
    void* context = ::zmq_ctx_new();
    void* socket = ::zmq_socket(context, ZMQ_SUB);
    const int unlimited = 0;  // no high-water mark: nothing dropped by design
    const int tick = 50;
    ::zmq_setsockopt(socket, ZMQ_RCVHWM, &unlimited, sizeof unlimited);
    ::zmq_setsockopt(socket, ZMQ_RCVTIMEO, &tick, sizeof tick);
    ::zmq_setsockopt(socket, ZMQ_SUBSCRIBE, "", 0);  // the one subject of the run
    if (::zmq_connect(socket, o.endpoint.c_str()) != 0) {
        Fail(slot, std::string("zmq_connect: ") + ::zmq_strerror(::zmq_errno()));
    } else {
        Tally tally(shared, slot, o.count);
        slot->ready.store(1);
        std::vector<char> buffer(o.size + 64);
        while (!tally.Finished()) {
            const int n = ::zmq_recv(socket, buffer.data(), buffer.size(), 0);
            if (n >= 0) tally.Take(buffer.data(), static_cast<size_t>(n));
        }
        tally.Report();
    }
    const int linger = 0;
    ::zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
    ::zmq_close(socket);
    ::zmq_ctx_term(context);
}

// ---- NATS ----

std::atomic<uint64_t> g_natsSlowConsumer{0};

void NatsError(natsConnection*, natsSubscription*, natsStatus status, void*) {
    if (status == NATS_SLOW_CONSUMER) g_natsSlowConsumer.fetch_add(1);
}

natsConnection* NatsConnect(const Options& o, std::string* error) {
    natsOptions* opts = nullptr;
    natsConnection* connection = nullptr;
    if (natsOptions_Create(&opts) != NATS_OK || natsOptions_SetURL(opts, o.url.c_str()) != NATS_OK ||
        natsOptions_SetErrorHandler(opts, &NatsError, nullptr) != NATS_OK ||
        natsConnection_Connect(&connection, opts) != NATS_OK) {
        *error = std::string("NATS connect: ") + nats_GetLastError(nullptr);
        connection = nullptr;
    }
    natsOptions_Destroy(opts);
    return connection;
}

void NatsDeliver(natsConnection*, natsSubscription*, natsMsg* message, void* closure) {
    static_cast<Tally*>(closure)->Take(natsMsg_GetData(message), static_cast<size_t>(natsMsg_GetDataLength(message)));
    natsMsg_Destroy(message);
}

void NatsSubscriber(const Options& o, Shared* shared, SubscriberSlot* slot) {
    std::string error;
    natsConnection* connection = NatsConnect(o, &error);
    if (connection == nullptr) return Fail(slot, error);
    Tally tally(shared, slot, o.count);
    natsSubscription* sub = nullptr;
    if (natsConnection_Subscribe(&sub, connection, o.subject.c_str(), &NatsDeliver, &tally) != NATS_OK ||
        natsSubscription_SetPendingLimits(sub, 10000000, INT_MAX) != NATS_OK ||
        natsConnection_FlushTimeout(connection, 10000) != NATS_OK) {
        Fail(slot, std::string("NATS subscribe: ") + nats_GetLastError(nullptr));
    } else {
        slot->ready.store(1);
        while (!tally.Finished()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        natsSubscription_Unsubscribe(sub);
        int64_t dropped = 0;
        natsSubscription_GetDropped(sub, &dropped);
        slot->reportedDropped = static_cast<uint64_t>(dropped);
        slot->slowConsumerLines = g_natsSlowConsumer.load();
        tally.Report();
    }
    natsSubscription_Destroy(sub);
    natsConnection_Destroy(connection);
    nats_Close();
}

// ---- the publisher ----

// Sends one payload; false when the transport refused it (error holds the first reason).
using SendFn = std::function<bool(const void*, size_t, std::string* error)>;

struct PublishFigures {
    uint64_t sent = 0, failed = 0, warmUps = 0, endNs = 0, slowConsumerLines = 0;
    std::string error;      // the run could not be made
    std::string sendError;  // the first refused send
};

bool AllSubscribers(const Shared* shared, int n, const std::atomic<uint32_t> SubscriberSlot::*flag) {
    for (int i = 0; i < n; ++i)
        if ((shared->subs[i].*flag).load() == 0 && shared->subs[i].done.load() == 0) return false;
    return true;
}

void Publish(const Options& o, Shared* shared, const SendFn& send, PublishFigures* f) {
    std::vector<char> payload(std::max(o.size, sizeof(Stamp)), 'x');
    Stamp s{};
    // Until every subscriber hears the subject (subscriptions reach the publisher asynchronously).
    s.kind = kWarmUp;
    const uint64_t warmLimit = NowNs() + 20000000000ull;
    while (!AllSubscribers(shared, o.subscribers, &SubscriberSlot::warm) && NowNs() < warmLimit) {
        s.sentNs = NowNs();
        std::memcpy(payload.data(), &s, sizeof s);
        std::string ignored;
        send(payload.data(), payload.size(), &ignored);
        ++f->warmUps;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the last warm-ups drain
    s.kind = kData;
    shared->startNs = NowNs();
    shared->phase.store(1);
    const uint64_t periodNs = o.rate > 0 ? 1000000000ull / o.rate : 0;
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    for (uint64_t i = 0; i < o.count; ++i) {
        if (periodNs != 0) {
            next.tv_nsec += static_cast<long>(periodNs);
            while (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
        s.sequence = i;
        s.sentNs = NowNs();
        std::memcpy(payload.data(), &s, sizeof s);
        if (send(payload.data(), payload.size(), f->sendError.empty() ? &f->sendError : nullptr)) ++f->sent;
        else ++f->failed;
    }
    f->endNs = NowNs();
}

// Waits for the subscribers' figures (bounded), then reaps the processes.
void Finish(Shared* shared, const PublishFigures& f, const std::vector<pid_t>& children) {
    shared->sent.store(f.sent);
    shared->phase.store(2);
    const uint64_t limit = NowNs() + 60000000000ull;
    while (!AllSubscribers(shared, static_cast<int>(children.size()), &SubscriberSlot::done) && NowNs() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (size_t i = 0; i < children.size(); ++i) {
        if (shared->subs[i].done.load() == 0) {
            std::snprintf(shared->subs[i].error, sizeof shared->subs[i].error, "no figures within 60 s");
            ::kill(children[i], SIGKILL);
        }
        ::waitpid(children[i], nullptr, 0);
    }
}

void QzmPublish(const Options& o, Shared* shared, PublishFigures* f) {
    QzmFacade facade(o.port);
    if (!facade.Up()) {
        f->error = "the messaging client did not start";
        return;
    }
    try {
        qz_stream_ns::DOVmSender sender(qz_stream_ns::DOVmSubject(o.subject.c_str(), 7500));
        qz_stream_ns::DOVmOpaque record;  // one record, its payload rewritten in place per message
        record.Payload().resize(std::max(o.size, sizeof(Stamp)));
        Publish(o, shared, [&](const void* bytes, size_t length, std::string* error) {
            std::memcpy(record.Payload().data(), bytes, length);
            try {
                sender.Send(record);
                return true;
            } catch (const QZMException& e) {  // DOVmException, the documented failure
                if (error != nullptr) *error = e.what();
            } catch (const std::exception& e) {  // anything else is worth seeing too
                if (error != nullptr) *error = std::string("not a DOVmException: ") + e.what();
            }
            return false;
        }, f);
    } catch (const QZMException& e) {
        f->error = "sender: " + e.what();
    } catch (const std::exception& e) {
        f->error = std::string("sender: ") + e.what();
    }
    f->slowConsumerLines = g_lineCounts[1].load();
}

void ZmqPublish(const Options& o, Shared* shared, PublishFigures* f, const std::function<void()>& finish) {
    void* context = ::zmq_ctx_new();
    void* socket = ::zmq_socket(context, ZMQ_PUB);
    const int unlimited = 0;
    ::zmq_setsockopt(socket, ZMQ_SNDHWM, &unlimited, sizeof unlimited);
    if (::zmq_bind(socket, o.endpoint.c_str()) != 0) {
        f->error = std::string("zmq_bind: ") + ::zmq_strerror(::zmq_errno());
    } else {
        Publish(o, shared, [&](const void* bytes, size_t length, std::string* error) {
            if (::zmq_send(socket, bytes, length, 0) >= 0) return true;
            if (error != nullptr) *error = ::zmq_strerror(::zmq_errno());
            return false;
        }, f);
    }
    finish();  // the socket stays until the subscribers have their figures
    const int linger = 0;
    ::zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
    ::zmq_close(socket);
    ::zmq_ctx_term(context);
}

void NatsPublish(const Options& o, Shared* shared, PublishFigures* f, const std::function<void()>& finish) {
    natsConnection* connection = NatsConnect(o, &f->error);
    if (connection != nullptr) {
        Publish(o, shared, [&](const void* bytes, size_t length, std::string* error) {
            if (natsConnection_Publish(connection, o.subject.c_str(), bytes, static_cast<int>(length)) == NATS_OK)
                return true;
            if (error != nullptr) *error = nats_GetLastError(nullptr);
            return false;
        }, f);
        natsConnection_FlushTimeout(connection, 30000);
        f->endNs = NowNs();
        f->slowConsumerLines = g_natsSlowConsumer.load();
    }
    finish();
    natsConnection_Destroy(connection);
    nats_Close();
}

bool ParseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        if (arg.rfind("--", 0) != 0 || eq == std::string::npos) return false;
        const std::string key = arg.substr(2, eq - 2), value = arg.substr(eq + 1);
        if (key == "transport") o->transport = value;
        else if (key == "subscribers") o->subscribers = std::atoi(value.c_str());
        else if (key == "size") o->size = std::strtoull(value.c_str(), nullptr, 10);
        else if (key == "count") o->count = std::strtoull(value.c_str(), nullptr, 10);
        else if (key == "rate") o->rate = std::strtoull(value.c_str(), nullptr, 10);
        else if (key == "port") o->port = static_cast<uint16_t>(std::atoi(value.c_str()));
        else if (key == "endpoint") o->endpoint = value;
        else if (key == "url") o->url = value;
        else if (key == "subject") o->subject = value;
        else return false;
    }
    return o->subscribers >= 1 && o->subscribers <= kMaxSubscribers && o->count > 0 &&
           (o->transport == "qzm" ? o->port != 0
                                  : o->transport == "zmq" ? !o->endpoint.empty() : o->transport == "nats" && !o->url.empty());
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    if (help || !ParseOptions(argc, argv, &o)) {
        std::fprintf(help ? stdout : stderr,
                     "usage: %s --transport=qzm|zmq|nats --subscribers=1..%d --size=BYTES --count=N [--rate=N/s]\n"
                     "       (--port=QZMD_PORT | --endpoint=ipc://PATH | --url=nats://HOST:PORT) [--subject=TEXT]\n"
                     "Exit codes: 0 every subscriber had every message (and --help), 1 otherwise, 2 bad usage.\n",
                     argv[0], kMaxSubscribers);
        return help ? 0 : 2;
    }
    ::prctl(PR_SET_TIMERSLACK, 1UL);  // the paced sends keep their period
    Shared* shared = MapShared();
    std::vector<pid_t> children;
    for (int i = 0; i < o.subscribers; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            PinToNth(i + 1);
            SubscriberSlot* slot = &shared->subs[i];
            try {
                if (o.transport == "qzm") QzmSubscriber(o, shared, slot);
                else if (o.transport == "zmq") ZmqSubscriber(o, shared, slot);
                else NatsSubscriber(o, shared, slot);
            } catch (const QZMException& e) {
                Fail(slot, e.what());
            } catch (const std::exception& e) {
                Fail(slot, e.what());
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    PinToNth(0);
    // The subscribers first: a publisher's subject is heard once they listen.
    const uint64_t readyLimit = NowNs() + 20000000000ull;
    while (!AllSubscribers(shared, o.subscribers, &SubscriberSlot::ready) && NowNs() < readyLimit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    PublishFigures f;
    auto finish = [&] { Finish(shared, f, children); };
    if (o.transport == "qzm") {
        QzmPublish(o, shared, &f);
        finish();
    } else if (o.transport == "zmq") {
        ZmqPublish(o, shared, &f, finish);
    } else {
        NatsPublish(o, shared, &f, finish);
    }

    // One line: the case, the publisher's figures, then per subscriber.
    const double publishSeconds = static_cast<double>(f.endNs - shared->startNs) / 1e9;
    std::printf("transport=%s subscribers=%d size=%zu rate=%llu sent=%llu send_failed=%llu warmups=%llu "
                "publish_per_s=%.0f pub_slow_lines=%llu publisher_pid=%d",
                o.transport.c_str(), o.subscribers, o.size, static_cast<unsigned long long>(o.rate),
                static_cast<unsigned long long>(f.sent), static_cast<unsigned long long>(f.failed),
                static_cast<unsigned long long>(f.warmUps),
                publishSeconds > 0 ? static_cast<double>(f.sent) / publishSeconds : 0.0,
                static_cast<unsigned long long>(f.slowConsumerLines), static_cast<int>(::getpid()));
    bool ok = f.error.empty();
    double minRate = 0;
    for (int i = 0; i < o.subscribers; ++i) {
        const SubscriberSlot& s = shared->subs[i];
        const double seconds = static_cast<double>(s.lastNs - shared->startNs) / 1e9;
        const double rate = s.delivered > 0 && seconds > 0 ? static_cast<double>(s.delivered) / seconds : 0.0;
        minRate = i == 0 ? rate : std::min(minRate, rate);
        std::printf(" s%d_pid=%d s%d_delivered=%llu s%d_ended_idle=%u s%d_dup=%llu s%d_dropped=%llu s%d_slow_lines=%llu "
                    "s%d_per_s=%.0f s%d_median_us=%.2f s%d_p99_us=%.2f",
                    i, static_cast<int>(children[i]), i, static_cast<unsigned long long>(s.delivered), i, s.endedIdle, i,
                    static_cast<unsigned long long>(s.duplicates), i, static_cast<unsigned long long>(s.reportedDropped),
                    i, static_cast<unsigned long long>(s.slowConsumerLines), i, rate, i, s.medianUs, i, s.p99Us);
        if (s.error[0] != '\0') {
            std::fprintf(stderr, "subscriber %d: %s\n", i, s.error);
            ok = false;
        }
    }
    std::printf(" per_subscriber_per_s=%.0f\n", minRate);
    if (!f.error.empty()) std::fprintf(stderr, "publisher: %s\n", f.error.c_str());
    if (!f.sendError.empty()) std::fprintf(stderr, "first refused send: %s\n", f.sendError.c_str());
    return ok ? 0 : 1;
}
