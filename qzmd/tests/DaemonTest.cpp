// End-to-end runs of the real daemon process with scripted clients.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "messaging/client/QZMClientConfigInfo.h"
#include "messaging/testing/ClientScript.h"
#include "messaging/testing/DaemonProcess.h"
#include "platform/testing/TestEnvironment.h"

namespace {

using namespace qzmd_testing;

class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_port = FreePort();
        ASSERT_NE(m_port, 0);
        m_daemon = std::make_unique<Daemon>(m_env, m_port);
        ASSERT_TRUE(m_daemon->Up());
    }
    void TearDown() override {
        if (m_fd >= 0) ::close(m_fd);
        for (pid_t pid : m_children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // The linked and attached client of this process.
    PoolClient& Connected() {
        LinkReply reply;
        EXPECT_TRUE(Link(m_port, &m_fd, &reply));
        EXPECT_TRUE(m_client.Attach(reply.poolName));
        return m_client;
    }
    // A child process linked, attached and subscribed to the subject (its queue's id out),
    // waiting to be killed; -1 when it could not subscribe.
    pid_t StartSubscriber(const char* subject, uint32_t* queueId) {
        int ready[2];
        if (::pipe(ready) != 0) return -1;
        const pid_t child = ::fork();
        if (child < 0) return -1;
        if (child == 0) {
            PoolClient client;
            LinkReply reply;
            int fd = -1;
            Subscription s;
            char answer = 'n';
            if (Link(m_port, &fd, &reply) && client.Attach(reply.poolName) && client.Subscribe(&s, subject, 0, true) == 2)
                answer = 'y';
            uint32_t id = s.queue.Id();
            if (::write(ready[1], &answer, 1) != 1 || ::write(ready[1], &id, 4) != 4) _exit(1);
            for (;;) ::pause();
        }
        m_children.push_back(child);
        char answer = 0;
        const bool read = ::read(ready[0], &answer, 1) == 1 && ::read(ready[0], queueId, 4) == 4;
        ::close(ready[0]);
        ::close(ready[1]);
        return read && answer == 'y' ? child : -1;
    }
    static bool CountBackToZero(PoolClient& client, Publisher* p) {
        return WaitUntil([&] { return std::atomic_ref<uint32_t>(client.Resolver(p)->unresolvedCount).load() == 0; }, 2000);
    }

    TestEnvironment m_env;
    uint16_t m_port = 0;
    std::unique_ptr<Daemon> m_daemon;
    std::vector<pid_t> m_children;
    PoolClient m_client;
    int m_fd = -1;
};

TEST_F(DaemonTest, ScriptedClientSeesPoolNameThenConfiguration) {
    LinkReply reply;
    int fd = -1;
    ASSERT_TRUE(Link(m_port, &fd, &reply, false));
    ASSERT_EQ(reply.poolReply.size(), 129u);
    EXPECT_EQ(reply.poolName.rfind("QZMD_", 0), 0u);
    EXPECT_EQ(reply.poolReply.back(), '\0');
    qzm::client::cQZMClientConfigInfo info(false);
    ASSERT_TRUE(info.buildInstanceInfo(reply.config.c_str()));
    EXPECT_EQ(info.iDaemonMajor, 2);
    EXPECT_EQ(info.iDaemonMinor, 0);
    EXPECT_GT(info.iClientReceiverQueueLimit, 0);
    EXPECT_GT(info.iPGMPublisherQueueLimit, 0);
    ASSERT_TRUE(SendAll(fd, BuildAdminMessage({{kProcNameKey, "scripted"}, {kPidKey, std::to_string(::getpid())}})));
    EXPECT_TRUE(m_daemon->LogHas("Client scripted pid " + std::to_string(::getpid()) + " linked"));
    // The pool is there under the announced name.
    PoolClient client;
    EXPECT_TRUE(client.Attach(reply.poolName));
}

TEST_F(DaemonTest, SettingsLineReachesLinkedClients) {
    LinkReply reply;
    int fd = -1;
    ASSERT_TRUE(Link(m_port, &fd, &reply));
    ASSERT_TRUE(m_daemon->LogHas("linked"));
    // SIGUSR1 makes the daemon ask every client for a minidump.
    std::string pidText = Slurp(m_env.Dir() + "/qzmd.log");
    ASSERT_FALSE(pidText.empty());
    const size_t bar = pidText.find(" | ");
    const int daemonPid = std::atoi(pidText.c_str() + bar + 3);
    ASSERT_GT(daemonPid, 0);
    ::kill(daemonPid, SIGUSR1);
    std::string line;
    ASSERT_TRUE(ReceiveExact(fd, std::string("RequestMinidump=1").size(), &line));
    EXPECT_EQ(line, "RequestMinidump=1");
}

TEST_F(DaemonTest, BadAdminInputIsRefusedWhileOthersAreServed) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string tooLong(4, '\0');
    const uint32_t n = (1u << 20) + 1;
    std::memcpy(tooLong.data(), &n, 4);
    const Case cases[] = {
        {"length above 1 MiB", tooLong},
        {"malformed pairs", std::string("\x03\0\0\0abc", 7)},
        {"identification before version", BuildAdminMessage({{kPidKey, "1"}})},
        {"empty message", std::string(4, '\0')},
    };
    std::vector<int> bad;
    for (const Case& c : cases) {
        const int fd = ConnectPort(m_port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendAll(fd, c.bytes)) << c.name;
        bad.push_back(fd);
    }
    // A version message then an identification without a pid.
    const int noPid = ConnectPort(m_port);
    ASSERT_TRUE(SendAll(noPid, BuildAdminMessage({{kVersionKey, "2.0"}})));
    ASSERT_TRUE(SendAll(noPid, BuildAdminMessage({{kProcNameKey, "x"}, {kPidKey, "-5"}})));
    bad.push_back(noPid);
    LinkReply reply;
    int good = -1;
    ASSERT_TRUE(Link(m_port, &good, &reply));
    for (size_t i = 0; i < bad.size(); ++i) {
        EXPECT_TRUE(ClosedByPeer(bad[i])) << i;
        ::close(bad[i]);
    }
    for (const char* text : {"above the bound of 1048576", "unterminated key", "holds no QZMNG_PROTOCOL_VERSION",
                             "identification without a valid pid", "empty message"})
        EXPECT_TRUE(m_daemon->LogHas(text)) << text;
    // The good client is still linked and served.
    LinkReply again;
    int second = -1;
    ASSERT_TRUE(Link(m_port, &second, &again));
    EXPECT_EQ(again.poolName, reply.poolName);
    ::close(good);
    ::close(second);
}

TEST_F(DaemonTest, BadRequestsInThePoolAreRefusedAndLogged) {
    PoolClient& client = Connected();
    // A StartListen whose destination reference and response queue name nothing.
    {
        PoolSlotHandle record;
        ASSERT_TRUE(client.Allocator(kStartListenAllocator).Allocate(&record, 1000));
        auto* r = reinterpret_cast<StartListenRequest*>(record.Payload());
        std::memset(r, 0, sizeof *r);
        r->destination = RecordRef{0, 8, 0x00FFFFF0u};
        r->responseQueue = 0x7FFF00FEu;
        r->kind = kListenAnswer;
        WriteSubject(r->subject, "bad.destination", 0);
        ASSERT_EQ(client.PostToManager(&record), kSmqOk);
    }
    // A forward request with an out-of-range resolver and a record of an unknown kind.
    {
        PoolSlotHandle record;
        ASSERT_TRUE(client.Allocator(kForwardAllocator).Allocate(&record, 1000));
        auto* r = reinterpret_cast<ForwardRequest*>(record.Payload());
        r->resolver = RecordRef{0, 0, 0x12345678u};
        r->message = RecordRef{0, 0, kNoIndex};
        ASSERT_EQ(client.PostToManager(&record), kSmqOk);
        PoolSlotHandle other;
        ASSERT_TRUE(client.Allocator(21).Allocate(&other, 1000));
        ASSERT_EQ(client.PostToManager(&other), kSmqOk);
        PoolSlotHandle raw;
        ASSERT_TRUE(client.Pool()->AllocateSlot(&raw, 1000));
        ASSERT_EQ(client.PostToManager(&raw), kSmqOk);
    }
    EXPECT_TRUE(m_daemon->LogHas("names no listener destination"));
    EXPECT_TRUE(m_daemon->LogHas("response queue 0x7fff00fe does not exist"));
    EXPECT_TRUE(m_daemon->LogHas("Forward request refused: the resolver reference 0x12345678/0 names no resolver"));
    EXPECT_TRUE(m_daemon->LogHas("Subscription manager refused a record of type 0x80001 version 1543"));
    EXPECT_TRUE(m_daemon->LogHas("Subscription manager refused a record of type 0x80000 version 0"));
    // The manager serves on.
    Subscription s;
    EXPECT_EQ(client.Subscribe(&s, "good.subject", 0, true), static_cast<int>(kListenSucceeded));
}

TEST_F(DaemonTest, ForwardReachesBothSubscribersAndTheCountReturnsToZero) {
    PoolClient& client = Connected();
    Subscription a, b;
    ASSERT_EQ(client.Subscribe(&a, "test.two", 3, true), 2);
    ASSERT_EQ(client.Subscribe(&b, "test.two", 3, true), 2);
    Publisher p;
    ASSERT_TRUE(client.Resolve(&p, "test.two", 3));
    ASSERT_EQ(client.Forward(&p, "hello"), kSmqOk);
    std::string text;
    int64_t callback = 0;
    ASSERT_TRUE(client.Receive(&a, 2000, &text, &callback));
    EXPECT_EQ(text, "hello");
    EXPECT_EQ(callback, a.callbackId);
    ASSERT_TRUE(client.Receive(&b, 2000, &text, &callback));
    EXPECT_EQ(text, "hello");
    EXPECT_EQ(callback, b.callbackId);
    EXPECT_TRUE(CountBackToZero(client, &p));
    // The resolver got the subject's cross-connect record, which lists both destinations.
    auto* cc = client.Refs().Open<CrossConnectSubject>(client.Resolver(&p)->crossConnect, kCrossConnectKind);
    ASSERT_NE(cc, nullptr);
    EXPECT_NE(cc->hasDestinations, 0u);
    // Another service number is another subject.
    Subscription other;
    ASSERT_EQ(client.Subscribe(&other, "test.two", 4, true), 2);
    ASSERT_EQ(client.Forward(&p, "again"), kSmqOk);
    EXPECT_TRUE(client.Receive(&a, 2000, &text));
    EXPECT_FALSE(client.Receive(&other, 200, &text));
}

TEST_F(DaemonTest, SeventeenSubscribersFillTwoBlocksAndStopListenMakesIdle) {
    PoolClient& client = Connected();
    std::vector<Subscription> subs(17);
    for (auto& s : subs) ASSERT_EQ(client.Subscribe(&s, "test.many", 0, true), 2);
    Publisher p;
    ASSERT_TRUE(client.Resolve(&p, "test.many", 0));
    ASSERT_EQ(client.Forward(&p, "to all"), kSmqOk);
    for (auto& s : subs) {
        std::string text;
        ASSERT_TRUE(client.Receive(&s, 2000, &text));
        EXPECT_EQ(text, "to all");
    }
    ASSERT_TRUE(CountBackToZero(client, &p));
    // Walk the chain as a resolved publisher does.
    RecordRefs& refs = client.Refs();
    auto* cc = refs.Open<CrossConnectSubject>(client.Resolver(&p)->crossConnect, kCrossConnectKind);
    ASSERT_NE(cc, nullptr);
    std::set<std::pair<uint32_t, uint16_t>> listed;
    int blocks = 0;
    for (auto* block = refs.Open<SubjectDestinationBlock>(cc->firstBlock, kDestinationBlockKind); block != nullptr;
         block = refs.Open<SubjectDestinationBlock>(block->next, kDestinationBlockKind)) {
        ++blocks;
        for (const RecordRef& d : block->destinations)
            if (!RecordRefs::IsEmpty(d)) listed.insert({d.buffer, d.offset});
        ASSERT_LE(blocks, 3);
    }
    EXPECT_EQ(blocks, 2);
    EXPECT_EQ(listed.size(), 17u);
    // StopListen: within the client's 500 ms no publisher holds the destination any more.
    Subscription& last = subs.back();
    EXPECT_GE(refs.Count(last.destinationRef), 2);
    ASSERT_EQ(client.Unsubscribe(&last), kSmqOk);
    EXPECT_TRUE(WaitUntil([&] { return refs.Count(last.destinationRef) < 2; }, 500));
    ASSERT_EQ(client.Forward(&p, "fewer"), kSmqOk);
    std::string text;
    EXPECT_TRUE(client.Receive(&subs[0], 2000, &text));
    EXPECT_FALSE(client.Receive(&last, 200, &text));
}

TEST_F(DaemonTest, WildcardsAndHostLocalSubjects) {
    PoolClient& client = Connected();
    Subscription star, tail, exact, deeper;
    ASSERT_EQ(client.Subscribe(&star, "w.*", 1, true), 2);
    ASSERT_EQ(client.Subscribe(&tail, "w.>", 1, true), 2);
    ASSERT_EQ(client.Subscribe(&exact, "w.x", 2, true), 2);
    ASSERT_EQ(client.Subscribe(&deeper, "_LOCAL.w.>", 1, false), 0);
    Publisher wx, wxy, local;
    ASSERT_TRUE(client.Resolve(&wx, "w.x", 1));
    ASSERT_TRUE(client.Resolve(&wxy, "w.x.y", 1));
    ASSERT_TRUE(client.Resolve(&local, "_LOCAL.w.a.b", 1));
    ASSERT_EQ(client.Forward(&wx, "wx"), kSmqOk);
    ASSERT_EQ(client.Forward(&wxy, "wxy"), kSmqOk);
    ASSERT_EQ(client.Forward(&local, "local"), kSmqOk);
    std::string text;
    ASSERT_TRUE(client.Receive(&star, 2000, &text));
    EXPECT_EQ(text, "wx");
    EXPECT_FALSE(client.Receive(&star, 100, &text));
    ASSERT_TRUE(client.Receive(&tail, 2000, &text));
    EXPECT_EQ(text, "wx");
    ASSERT_TRUE(client.Receive(&tail, 2000, &text));
    EXPECT_EQ(text, "wxy");
    EXPECT_FALSE(client.Receive(&exact, 100, &text));
    ASSERT_TRUE(client.Receive(&deeper, 2000, &text));
    EXPECT_EQ(text, "local");
}

TEST_F(DaemonTest, AddressInboxesGetAnAddressOfTheirOwnAndOnlyTheirListenerHearsThem) {
    PoolClient& client = Connected();
    Subscription first, second, again, everything;
    qzm::message::cSubject a, b, c;
    ASSERT_EQ(client.Subscribe(&everything, ">", 0, true), 2);
    ASSERT_EQ(client.Subscribe(&first, "_INBOX.0.0.0", 0, true, 10000, &a), 2);
    ASSERT_EQ(client.Subscribe(&second, "_INBOX.0.0.0", 0, true, 10000, &b), 2);
    // The host's address and a port word whose high half is the daemon's request port.
    for (qzm::message::cSubject* s : {&a, &b}) {
        EXPECT_EQ(s->GetKind(), qzm::message::cSubject::kAddressInbox);
        EXPECT_NE(s->GetAddress(), 0u);
        EXPECT_EQ(ntohl(s->GetPortWord()) >> 16, m_port);
        EXPECT_NE(ntohl(s->GetPortWord()) & 0xFFFFu, 0u);
    }
    const std::string textA = a.GetText(), textB = b.GetText();
    EXPECT_NE(textA, textB);
    // A listener that subscribes again with its completed inbox keeps it; another listener
    // that asks for an inbox someone holds gets a new one.
    ASSERT_EQ(client.Subscribe(&first, textA.c_str(), 0, true, 10000, &c), 2);
    EXPECT_EQ(std::string(c.GetText()), textA);
    ASSERT_EQ(client.Subscribe(&again, textA.c_str(), 0, true, 10000, &c), 2);
    const std::string textC = c.GetText();
    EXPECT_NE(textC, textA);
    EXPECT_NE(textC, textB);

    Publisher toA, toB;
    ASSERT_TRUE(client.Resolve(&toA, textA.c_str(), 0));
    ASSERT_TRUE(client.Resolve(&toB, textB.c_str(), 0));
    ASSERT_EQ(client.Forward(&toA, "for a"), kSmqOk);
    ASSERT_EQ(client.Forward(&toB, "for b"), kSmqOk);
    std::string text;
    ASSERT_TRUE(client.Receive(&first, 2000, &text));
    EXPECT_EQ(text, "for a");
    ASSERT_TRUE(client.Receive(&second, 2000, &text));
    EXPECT_EQ(text, "for b");
    EXPECT_FALSE(client.Receive(&first, 100, &text));
    EXPECT_FALSE(client.Receive(&again, 100, &text));
    EXPECT_FALSE(client.Receive(&everything, 100, &text));  // no wildcard hears an inbox
    EXPECT_TRUE(m_daemon->LogHas("StartListen on subject " + textA + " service 0"));
}

TEST_F(DaemonTest, FullQueueIsMarkedStalledAndOthersStillReceive) {
    PoolClient& client = Connected();
    Subscription slow, fast;
    ASSERT_EQ(client.Subscribe(&slow, "test.slow", 0, true, 2), 2);
    ASSERT_EQ(client.Subscribe(&fast, "test.slow", 0, true), 2);
    Publisher p;
    ASSERT_TRUE(client.Resolve(&p, "test.slow", 0));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(client.Forward(&p, "m" + std::to_string(i)), kSmqOk);
    for (int i = 0; i < 3; ++i) {
        std::string text;
        ASSERT_TRUE(client.Receive(&fast, 2000, &text));
        EXPECT_EQ(text, "m" + std::to_string(i));
    }
    EXPECT_TRUE(m_daemon->LogHas("Detected slow consumer in PID " + std::to_string(::getpid())));
    EXPECT_EQ(slow.queue.State(), kQueueStalled);
}

TEST_F(DaemonTest, KilledSubscriberIsCleanedUpAndPublishingGoesOn) {
    uint32_t childQueue = 0;
    const pid_t child = StartSubscriber("kill.me", &childQueue);
    ASSERT_GT(child, 0);

    PoolClient& client = Connected();
    Subscription mine;
    ASSERT_EQ(client.Subscribe(&mine, "kill.me", 0, true), 2);
    ASSERT_NE(client.Pool()->FindQueueById(childQueue, 0), nullptr);

    ::kill(child, SIGKILL);
    // Its link may close while the process is still ending: its subscription is dropped then
    // ("disconnected") and its queues released once it has ended ("gone").
    const std::string pid = "Client pid " + std::to_string(child);
    ASSERT_TRUE(m_daemon->LogHas(pid + " gone: ")) << m_daemon->LogText();
    const std::string log = m_daemon->LogText();
    EXPECT_TRUE(log.find(pid + " gone: 1 subscription(s) dropped") != std::string::npos ||
                (log.find(pid + " disconnected: 1 subscription(s) dropped") != std::string::npos &&
                 log.find(pid + " gone: 0 subscription(s) dropped") != std::string::npos))
        << log;
    EXPECT_EQ(client.Pool()->FindQueueById(childQueue, 0), nullptr);
    Publisher p;
    ASSERT_TRUE(client.Resolve(&p, "kill.me", 0));
    ASSERT_EQ(client.Forward(&p, "after"), kSmqOk);
    std::string text;
    ASSERT_TRUE(client.Receive(&mine, 2000, &text));
    EXPECT_EQ(text, "after");
    EXPECT_TRUE(CountBackToZero(client, &p));
}

TEST_F(DaemonTest, ClosedLinkDropsSubscriptionsAndDisconnectsQueues) {
    PoolClient& client = Connected();
    Subscription s, other;
    ASSERT_EQ(client.Subscribe(&s, "link.closed", 0, true), 2);
    ::close(m_fd);
    m_fd = -1;
    ASSERT_TRUE(m_daemon->LogHas("Client pid " + std::to_string(::getpid()) + " disconnected: 1 subscription(s) dropped"));
    EXPECT_EQ(s.queue.State(), kQueueDisconnected);
    // A new link of the same process gives the queues of the old one back and is served anew.
    LinkReply reply;
    ASSERT_TRUE(Link(m_port, &m_fd, &reply));
    EXPECT_TRUE(WaitUntil([&] { return !s.queue.IsCurrent(); }, 2000));
    ASSERT_EQ(client.Subscribe(&other, "link.closed", 0, true), 2);
    Publisher p;
    ASSERT_TRUE(client.Resolve(&p, "link.closed", 0));
    ASSERT_EQ(client.Forward(&p, "new"), kSmqOk);
    std::string text;
    EXPECT_TRUE(client.Receive(&other, 2000, &text));
    EXPECT_TRUE(CountBackToZero(client, &p));
}

TEST_F(DaemonTest, QueuesOfALinkThatDoesNotComeBackAreReleasedAfterTheGrace) {
    PoolClient& client = Connected();
    Subscription s;
    ASSERT_EQ(client.Subscribe(&s, "link.gone", 0, true), 2);
    ::close(m_fd);
    m_fd = -1;
    ASSERT_TRUE(WaitUntil([&] { return s.queue.State() == kQueueDisconnected; }, 2000));
    EXPECT_TRUE(WaitUntil([&] { return !s.queue.IsCurrent(); }, 3000));
}

TEST_F(DaemonTest, MulticastResolveIsMarkedFailed) {
    PoolClient& client = Connected();
    PoolSlotHandle resolverHandle, request;
    ASSERT_TRUE(client.Allocator(6).Allocate(&resolverHandle, 1000));
    auto* resolver = reinterpret_cast<PGMResolver*>(resolverHandle.Payload());
    std::memset(resolver, 0, sizeof *resolver);
    RecordRefs::Clear(&resolver->streamState);
    ASSERT_TRUE(client.Allocator(7).Allocate(&request, 1000));
    auto* r = reinterpret_cast<PGMStreamResolveRequest*>(request.Payload());
    std::memset(r, 0, sizeof *r);
    client.Refs().FromHandle(resolverHandle, &r->resolver);
    WriteSubject(r->subject, "pgm.subject", 0);
    QueueWriter pgm;
    ASSERT_TRUE(pgm.Open(client.Pool(), kNoQueue, "PGMOutMgr"));
    ASSERT_EQ(client.Post(pgm, &request), kSmqOk);
    EXPECT_TRUE(WaitUntil([&] { return std::atomic_ref<uint8_t>(resolver->resolutionFailed).load() == 1; }, 2000));
    // A forward is counted off the resolver.
    resolver->pendingCount = 1;
    PoolSlotHandle forward, message;
    ASSERT_TRUE(client.Allocator(8).Allocate(&forward, 1000));
    ASSERT_TRUE(client.Pool()->AllocateSlot(&message, 1000));
    auto* f = reinterpret_cast<PGMForwardRequest*>(forward.Payload());
    f->message = RecordRef{0, 0, message.Detach()};
    client.Refs().FromHandle(resolverHandle, &f->resolver);
    ASSERT_EQ(client.Post(pgm, &forward), kSmqOk);
    EXPECT_TRUE(WaitUntil([&] { return std::atomic_ref<uint32_t>(resolver->pendingCount).load() == 0; }, 2000));
}

TEST_F(DaemonTest, StatisticsBlocksAreHeldUntilTheClientGoes) {
    PoolClient& client = Connected();
    qzm::ipc::cPoolAllocator blocks, registrations;
    ASSERT_TRUE(blocks.Open(client.Pool(), kStatsBlockKind.typeWord, kStatsBlockKind.versionWord, false));
    ASSERT_TRUE(registrations.Open(client.Pool(), kStatsRegistrationKind.typeWord, kStatsRegistrationKind.versionWord, false));
    PoolSlotHandle block, record;
    ASSERT_TRUE(blocks.Allocate(&block, 1000));
    ASSERT_TRUE(registrations.Allocate(&record, 1000));
    auto* r = reinterpret_cast<StatsRegistration*>(record.Payload());
    r->one = 1;
    r->pid = ::getpid();
    r->statsType = 2;
    r->service = 9;
    ASSERT_TRUE(client.Refs().FromHandle(block, &r->block));
    RecordRef mine{0, 0, kNoIndex};
    ASSERT_TRUE(client.Refs().FromHandle(block, &mine));
    block.Release();
    QueueWriter stats;
    ASSERT_TRUE(stats.Open(client.Pool(), kNoQueue, "StatsQueue"));
    ASSERT_EQ(client.Post(stats, &record), kSmqOk);
    EXPECT_TRUE(WaitUntil([&] { return stats.Depth() == 0; }, 2000));
    EXPECT_EQ(client.Refs().Count(mine), 2);
    ::close(m_fd);
    m_fd = -1;
    EXPECT_TRUE(WaitUntil([&] { return client.Refs().Count(mine) == 1; }, 2000));
    EXPECT_TRUE(m_daemon->LogHas("1 statistics block(s) released"));
}

// A client killed while it held the pool and one still attached when the daemon stops: the
// stop removes every object of the pool all the same, and the attached one keeps what it maps.
TEST_F(DaemonTest, StopRemovesThePoolWhatTheClientsStillHold) {
    uint32_t childQueue = 0;
    const pid_t child = StartSubscriber("held.by.the.dead", &childQueue);
    ASSERT_GT(child, 0);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    m_children.clear();
    PoolClient& client = Connected();
    Subscription mine;
    ASSERT_EQ(client.Subscribe(&mine, "still.attached", 0, true), 2);
    EXPECT_GE(m_env.Objects().size(), 5u);

    ASSERT_TRUE(m_daemon->Stop());
    EXPECT_TRUE(m_env.Objects().empty()) << m_env.Objects().front();
    EXPECT_NE(m_daemon->LogText().find("object(s) left by clients removed"), std::string::npos) << m_daemon->LogText();
    EXPECT_NE(client.Pool()->FindQueueById(mine.queue.Id(), 0), nullptr);
}

// A daemon killed under traffic, then its subscriber killed: the next daemon of the namespace
// removes what they left, and after its clean stop nothing of the namespace is left.
TEST(DaemonInstancesTest, WhatKilledProcessesLeftIsRemovedByTheNextDaemon) {
    TestEnvironment env;
    const uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    auto first = std::make_unique<Daemon>(env, port, "first");
    ASSERT_TRUE(first->Up());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t subscriber = ::fork();
    ASSERT_GE(subscriber, 0);
    if (subscriber == 0) {
        PoolClient client;
        LinkReply reply;
        int fd = -1;
        Subscription s;
        Publisher p;
        const bool ok = Link(port, &fd, &reply) && client.Attach(reply.poolName) &&
                        client.Subscribe(&s, "killed.traffic", 0, true) == 2 && client.Resolve(&p, "killed.traffic", 0);
        const char answer = ok ? 'y' : 'n';
        if (::write(ready[1], &answer, 1) != 1) _exit(1);
        std::string text;
        for (;;) {  // publishes to itself and reads until killed
            client.Forward(&p, "tick");
            client.Receive(&s, 1, &text);
        }
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    ::close(ready[0]);
    ::close(ready[1]);
    // A client that lives on holds the pool of the killed daemon.
    LinkReply reply;
    int fd = -1;
    PoolClient survivor;
    ASSERT_TRUE(Link(port, &fd, &reply) && survivor.Attach(reply.poolName));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(first->Pid(), SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(subscriber, SIGKILL);
    ::waitpid(subscriber, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // both are gone (zombies at most)
    EXPECT_GE(env.Objects().size(), 5u);

    Daemon second(env, port, "second");
    ASSERT_TRUE(second.Up());
    EXPECT_TRUE(second.LogHas("that ended processes left behind")) << second.LogText();
    EXPECT_TRUE(second.LogHas("of IPC pool " + reply.poolName + ", whose daemon ended")) << second.LogText();
    EXPECT_TRUE(second.Stop());
    EXPECT_TRUE(env.Objects().empty()) << env.Objects().front();
    ::close(fd);
}

TEST(DaemonInstancesTest, TwoDaemonsSideBySideNeverMeet) {
    TestEnvironment env;
    const std::string firstNamespace = env.Namespace();
    Daemon first(env, FreePort(), "first");
    ASSERT_TRUE(first.Up());
    ::setenv("QZ_OBJECT_NAMESPACE", (firstNamespace + "b_").c_str(), 1);
    Daemon second(env, FreePort(), "second");
    ASSERT_TRUE(second.Up());
    LinkReply a, b;
    int fa = -1, fb = -1;
    ASSERT_TRUE(Link(first.Port(), &fa, &a));
    ASSERT_TRUE(Link(second.Port(), &fb, &b));
    EXPECT_NE(a.poolName, b.poolName);
    // Each pool exists only in its own daemon's object namespace.
    PoolClient inSecond, crossed;
    EXPECT_TRUE(inSecond.Attach(b.poolName));
    EXPECT_FALSE(crossed.Attach(a.poolName));
    ::setenv("QZ_OBJECT_NAMESPACE", firstNamespace.c_str(), 1);
    PoolClient inFirst;
    EXPECT_TRUE(inFirst.Attach(a.poolName));
    ::close(fa);
    ::close(fb);
    EXPECT_TRUE(first.Stop());
    EXPECT_TRUE(second.Stop());
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm"))
        if (e.path().filename().string().rfind(firstNamespace + "b_", 0) == 0) std::filesystem::remove(e.path());
}

TEST(DaemonInstancesTest, RestartCreatesAPoolUnderANewName) {
    TestEnvironment env;
    const uint16_t port = FreePort();
    std::string firstName;
    {
        Daemon daemon(env, port, "run1");
        ASSERT_TRUE(daemon.Up());
        LinkReply reply;
        int fd = -1;
        ASSERT_TRUE(Link(port, &fd, &reply));
        firstName = reply.poolName;
        ASSERT_TRUE(daemon.Stop());
        EXPECT_TRUE(ClosedByPeer(fd));
        ::close(fd);
    }
    Daemon again(env, port, "run2");
    ASSERT_TRUE(again.Up());
    LinkReply reply;
    int fd = -1;
    ASSERT_TRUE(Link(port, &fd, &reply));
    EXPECT_NE(reply.poolName, firstName);
    PoolClient old, fresh;
    EXPECT_FALSE(old.Attach(firstName));
    EXPECT_TRUE(fresh.Attach(reply.poolName));
}

}  // namespace
