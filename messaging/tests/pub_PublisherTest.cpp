// The publisher's routing decision, its message header and the publisher map, on a pool made
// as the daemon makes it (without the daemon).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "LogCapture.h"
#include "ShmTestSupport.h"
#include "messaging/client/LocalPublisher.h"
#include "messaging/client/LocalPublisherManager.h"
#include "messaging/client/PGMPublisherManager.h"
#include "messaging/ipc/DaemonRecords.h"
#include "messaging/net/NetUtil.h"
#include "messaging/pgm/OffloadedPGMSender.h"
#include "messaging/pgm/PGMPublisher.h"
#include "messaging/client/Publisher.h"
#include "messaging/client/PublisherManager.h"
#include "messaging/client/QZMClientConfigInfo.h"
#include "messaging/client/QZMPublisherBase.h"
#include "messaging/ipc/PoolManager.h"
#include "messaging/ipc/QZMPool.h"
#include "messaging/message/MessageHeaderWriter.h"
#include "messaging/message/MessageLayout.h"
#include "messaging/smq/Queue.h"
#include "messaging/util/Singleton.h"

using namespace qzm::message;
using qzm::client::cPublisher;
using qzm::client::cPublisherManager;

namespace {

class PubPublisher : public ::testing::Test {
protected:
    void SetUp() override {
        qz_smq_ns::PoolParameters p = shm_testing::SmallPool(40, 4096, 40, 9000);
        p.exactSize = true;
        int rc = -1, err = 0;
        qz_smq_ns::PoolOptions o = shm_testing::NoWait();
        m_pool = qz_smq_ns::CreatePool(m_name, p, &rc, &err, &o);
        ASSERT_TRUE(m_pool);
        for (const std::string& name : {qzm::ipc::SubMgrQueueName(), qzm::ipc::PGMOutMgrQueueName(),
                                        qzm::ipc::StatsQueueName(), qzm::ipc::ProxyQueueName()}) {
            m_queues.emplace_back();
            ASSERT_TRUE(m_queues.back().Create(m_pool, name.c_str(), qz_smq_ns::kQueueOpen, 0xFFFFFFFFu));
        }
        ASSERT_TRUE(qzm::ipc::cPoolManager::Instance()->Connect(m_name, false, &o));
        ASSERT_TRUE(qzm::subscription::cLocalPublisherManager::Instance()->Open());
        ASSERT_TRUE(qzm::pgm::cPGMPublisherManager::Instance()->Init(0));
        qzm::client::cQZMClientConfigHolder::Instance()->Change([](qzm::client::cQZMClientConfigInfo& config) {
            config.bLocal = 0;
            config.m_proxyServices = {5};
        });
    }
    void TearDown() override { qzm::util::SingletonRegistry::DestroyInstance(); }

    sIPCMessagePtr NewMessage() {
        sIPCMessagePtr m;
        EXPECT_TRUE(qzm::client::InitIPCDataMessage(qzm::ipc::cPoolManager::Instance()->GetPool()->Pool(), &m, 0));
        return m;
    }

    qz_platform_testing::TestEnvironment m_env;
    LogCapture m_log;
    std::string m_name = "U" + std::to_string(::getpid());
    qz_smq_ns::MMSharedPoolPtr m_pool;
    std::vector<qz_smq_ns::QueueRef> m_queues;
};

TEST_F(PubPublisher, RoutesFollowTheSubjectAndTheService) {
    struct Case {
        const char* subject;
        uint16_t service;
        bool local, multicast, proxy;
    } cases[] = {
        {"_LOCAL.DODOD.Palvoren2Client", 5, true, false, false},  // proxy service, still local only
        {"_QZM.INFO.SYSTEM.LISTEN.START", 7, false, true, false},
        {"_QZM.INFO.SYSTEM.LISTEN.START", 9950, false, false, false},
        {"_QZM.STATUS", 7, true, true, false},
        {"DODOD.PV.PW.1", 5, true, true, true},
        {"DODOD.PV.PW.1", 7, true, true, false},
        {"DODOD.PV.PW.1", 9950, true, false, false},
        {"_INBOX.7F000001.1.2", 5, true, false, false},
        {"_INBOX.0A0B0C0D.1.2", 5, false, true, true},
    };
    for (const auto& c : cases) {
        cPublisher p;
        ASSERT_TRUE(p.InitializePublisher(cSubject(c.subject, c.service), false, -1)) << c.subject;
        EXPECT_TRUE(p.IsInitialized());
        EXPECT_EQ(p.HasLocalPart(), c.local) << c.subject << " " << c.service;
        EXPECT_EQ(p.HasMulticastPart(), c.multicast) << c.subject << " " << c.service;
        EXPECT_EQ(p.HasProxyPart(), c.proxy) << c.subject << " " << c.service;
    }
}

TEST_F(PubPublisher, WildcardAndEmptySubjectsAreRefused) {
    cSubject wildcard("DODOD.PW.>", 1);
    cSubject none;
    cSubject portless;
    portless.SetAddressInbox(0x0100007F, 0);
    struct Case {
        cSubject* subject;
        uint32_t id;
        std::string text;
    } cases[] = {
        {&wildcard, 10118520, "cPublisher::InitializePublisher can't create publisher on a wild-carded subject: DODOD.PW.>"},
        {&none, 10118521, "cPublisher::InitializePublisher can't create publisher on an empty subject: INVALID, type 0"},
        {&portless, 10118521,
         "cPublisher::InitializePublisher can't create publisher on an empty subject: _INBOX.7F000001.0.0, type 1"},
    };
    for (const auto& c : cases) {
        m_log.Take();
        cPublisher p;
        EXPECT_FALSE(p.InitializePublisher(*c.subject, false, -1));
        const auto lines = m_log.Take();
        ASSERT_EQ(lines.size(), 1u) << c.text;
        EXPECT_EQ(lines[0].id, c.id);
        EXPECT_EQ(lines[0].text, c.text);
    }
}

TEST_F(PubPublisher, WithTheDaemonLinkDownTheMulticastPartFailsAndTheLocalPartIsServed) {
    cPublisher p;
    ASSERT_TRUE(p.InitializePublisher(cSubject("_QZM.STATUS", 7), false, -1));
    ASSERT_NE(p.MulticastPart(), nullptr);
    sIPCMessagePtr m = NewMessage();
    ASSERT_TRUE(p.InitializeMessage(&m, nullptr, nullptr));
    m_log.Take();
    // Not resolved: the message would be forwarded, but no daemon is linked.
    EXPECT_EQ(p.PublishData(&m, false, true), 3);
    EXPECT_FALSE(m.IsValid());
    const auto lines = m_log.Take();
    bool pgmFailed = false;
    for (const auto& l : lines) pgmFailed |= l.text == "cPublisher::PublishData: PGM publish failed" && l.severity == -1;
    EXPECT_TRUE(pgmFailed);
    EXPECT_EQ(p.MulticastPart()->Resolver()->pendingCount, 0u);  // the failed forward gave its count back
    // The local part got its own handle: a forward request reached the subscription manager.
    qz_smq_ns::PoolSlotHandle record;
    int forwards = 0;
    while (qz_smq_ns::QueueReader::Pop(m_pool, m_queues[0].Entry(), &record)) {
        const auto* h = record.Header();
        forwards += h->typeWord == 0x100001 && h->versionWord == 1539;
        record.Release();
    }
    EXPECT_EQ(forwards, 1);
    // The stream resolve request reached the PGM manager's queue, with the subject.
    int resolves = 0;
    while (qz_smq_ns::QueueReader::Pop(m_pool, m_queues[1].Entry(), &record)) {
        const auto* h = record.Header();
        if (h->typeWord == 0xC00001 && h->versionWord == 0x704) {
            ++resolves;
            const auto* r = reinterpret_cast<const qzm::daemon::PGMStreamResolveRequest*>(record.Payload());
            EXPECT_STREQ(reinterpret_cast<const char*>(r->subject), "_QZM.STATUS");
        }
        record.Release();
    }
    EXPECT_EQ(resolves, 1);
}

// The daemon's part of a resolve, done by the test: the stream on an interface and group.
void Resolve(qzm::pgm::cPGMPublisher* pgm, uint32_t interfaceHost) {
    qzm::daemon::PGMResolver* r = pgm->Resolver();
    ASSERT_NE(r, nullptr);
    r->interfaceAddress = htonl(interfaceHost);
    r->groupAddress = htonl(0xEFFF4D01);  // 239.255.77.1, administratively scoped
    r->sourcePort = 0x8001;
    r->repairQueue = 0xFFFF0000;
    r->resolved = 1;
}

TEST_F(PubPublisher, AResolvedStreamChecksTheReplyAddressAndTheSenderAndNeverDropsSilently) {
    struct Case {
        const char* name;
        bool zeroInbox;
        uint32_t interfaceHost;
        uint32_t id;  // the line the send must log
    } cases[] = {
        {"reply address 0", true, 0x7F000001, 10118310},
        {"loopback interface", false, 0x7F000001, 10118305},
    };
    for (const auto& c : cases) {
        cPublisher p;
        ASSERT_TRUE(p.InitializePublisher(cSubject("DODOD.M", 7), false, -1)) << c.name;
        Resolve(p.MulticastPart(), c.interfaceHost);
        sIPCMessagePtr m = NewMessage();
        cSubject reply;
        reply.SetAddressInbox(0, 0x12345678);
        cSubject text("_IB.R", 7);
        ASSERT_TRUE(p.InitializeMessage(&m, c.zeroInbox ? &reply : &text, nullptr)) << c.name;
        m_log.Take();
        EXPECT_EQ(p.PublishData(&m, true, true), 3) << c.name;
        const auto lines = m_log.Take();
        EXPECT_EQ(LogCapture::Count(lines, c.id), 1u) << c.name;
        EXPECT_TRUE(p.MulticastPart()->IsResolved()) << c.name;
        EXPECT_EQ(p.MulticastPart()->Sender(), nullptr) << c.name;
        if (c.id == 10118310) {
            for (const auto& l : lines) {
                if (l.id != c.id) continue;
                EXPECT_EQ(l.text,
                          "Trying to send PGM message containing inbox reply IP of zero, dropping message with subject: "
                          "DODOD.M");
            }
        } else {
            // No sender for the interface: the message is dropped, not handed to the daemon.
            EXPECT_EQ(LogCapture::Count(lines, 10118235), 1u);
            EXPECT_EQ(LogCapture::Texts(lines, c.id),
                      std::vector<std::string>{"Failed to send PGM data, PGM sender is invalid."});
            EXPECT_EQ(LogCapture::Count(lines, 10118172), 0u);
            EXPECT_EQ(p.MulticastPart()->Resolver()->pendingCount, 0u);
            qz_smq_ns::PoolSlotHandle record;
            int forwards = 0;
            while (qz_smq_ns::QueueReader::Pop(m_pool, m_queues[1].Entry(), &record)) {
                forwards += record.Header()->typeWord == 0x100001 && record.Header()->versionWord == 0x705;
                record.Release();
            }
            EXPECT_EQ(forwards, 0) << c.name;
        }
    }
}

TEST_F(PubPublisher, WithTheLinkDownARecoverableSendSendsItsPacketsThenFindsTheDaemonMissing) {
    const uint32_t host = ntohl(qzm::net::GetFirstLocalIP());
    if (host == 0 || host == 0x7F000001) GTEST_SKIP() << "no network interface";
    cPublisher p;
    ASSERT_TRUE(p.InitializePublisher(cSubject("DODOD.R", 7), false, -1));
    Resolve(p.MulticastPart(), host);
    sIPCMessagePtr m = NewMessage();
    ASSERT_TRUE(p.InitializeMessage(&m, nullptr, nullptr));
    m_log.Take();
    EXPECT_EQ(p.PublishData(&m, true, true), 3);
    if (!p.MulticastPart()->Sender()) GTEST_SKIP() << "no raw socket here";
    EXPECT_EQ(p.MulticastPart()->Counters().sentPackets.load(), 1u);
    EXPECT_EQ(p.MulticastPart()->StreamState()->nextSequence, 1u);
    EXPECT_EQ(LogCapture::Count(m_log.Take(), 10118271), 1u);  // "... Failed Daemon missing"
}

TEST_F(PubPublisher, MoreThanTenPendingForwardsMakeTheNextSendWait) {
    cPublisher p;
    ASSERT_TRUE(p.InitializePublisher(cSubject("DODOD.W", 7), false, -1));
    qzm::pgm::cPGMPublisher* pgm = p.MulticastPart();
    pgm->Resolver()->pendingCount = 11;
    pgm->SetPendingWaitUs(60000);
    sIPCMessagePtr m = NewMessage();
    ASSERT_TRUE(p.InitializeMessage(&m, nullptr, nullptr));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(p.PublishData(&m, false, true), 3);  // then forwarded, which fails without the daemon
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(55));
    pgm->Resolver()->pendingCount = 10;
    sIPCMessagePtr n = NewMessage();
    ASSERT_TRUE(p.InitializeMessage(&n, nullptr, nullptr));
    const auto again = std::chrono::steady_clock::now();
    p.PublishData(&n, false, true);
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(50));
}

TEST_F(PubPublisher, OffloadSendersAndChannels) {
    auto* manager = qzm::pgm::cPGMPublisherManager::Instance();
    ASSERT_EQ(manager->OffloadSenderCount(), 2u);
    // Queue limit 0: a tenth of the pool's stack entries.
    EXPECT_EQ(manager->SecondOffloadSender()->QueueLimit(), m_pool->TotalEntries() / 10);
    qzm::pgm::cOffloadedPGMSender limited(true);
    ASSERT_TRUE(limited.Start(77));
    EXPECT_EQ(limited.QueueLimit(), 77u);
    EXPECT_TRUE(limited.Close());
    for (const int32_t channel : {-1, 0, 3}) {
        qzm::pgm::cPGMPublisher pgm(channel, false, false);
        EXPECT_TRUE(pgm.SelectSender(channel, true));
        EXPECT_EQ(pgm.OffloadSender() != nullptr, channel >= 0) << channel;
        if (channel >= 0) {
            EXPECT_EQ(pgm.OffloadSender(), manager->SecondOffloadSender());
        }
    }
    // Not resolved and not forced: only the channel is kept.
    qzm::pgm::cPGMPublisher pgm(-1, false, false);
    EXPECT_FALSE(pgm.SelectSender(2, false));
    EXPECT_EQ(pgm.OffloadSender(), nullptr);
}

// A local publisher that has no resolver yet sends its first message in a forward request that
// also carries its new resolver (counted once), and no resolve request; a forward that cannot
// be posted is logged and gives its count back.
TEST_F(PubPublisher, AFirstLocalMessageTravelsWithTheNewResolver) {
    const cSubject subject("_LOCAL.FIRST", 1);
    struct Case {
        const char* name;
        bool managerOpen;
        qzm::client::PublishResult result;
        uint32_t pending;
    } cases[] = {
        {"posted", true, qzm::client::kPublishOk, 1},
        {"not posted", false, qzm::client::kPublishFailed, 0},
    };
    for (const auto& c : cases) {
        qzm::client::cLocalPublisher publisher(qzm::ipc::cPoolManager::Instance()->GetPool(), subject);
        sIPCMessagePtr m = NewMessage();
        m_queues[0].SetState(c.managerOpen ? qz_smq_ns::kQueueOpen : 4);
        m_log.Take();
        EXPECT_EQ(publisher.PublishData(&m), c.result) << c.name;
        EXPECT_FALSE(m.IsValid()) << c.name;
        const auto lines = m_log.Take();
        const std::vector<std::string> failed = {"Error while sending PublisherForwardReq to subscription manager"};
        EXPECT_EQ(LogCapture::Texts(lines, 10118811), c.managerOpen ? std::vector<std::string>{} : failed) << c.name;
        int forwards = 0, resolves = 0;
        qz_smq_ns::PoolSlotHandle record;
        while (qz_smq_ns::QueueReader::Pop(m_pool, m_queues[0].Entry(), &record)) {
            const auto* h = record.Header();
            resolves += h->typeWord == 0xC00001 && h->versionWord == 1538;
            if (h->typeWord == 0x100001 && h->versionWord == 1539) {
                ++forwards;
                const auto* f = reinterpret_cast<const qzm::daemon::ForwardRequest*>(record.Payload());
                EXPECT_FALSE(qzm::daemon::RecordRefs::IsEmpty(f->message)) << c.name;
                const qzm::daemon::RecordRefs refs(m_pool.get());
                auto* resolver = refs.Open<qzm::daemon::PublisherResolver>(f->resolver, qzm::daemon::kPublisherResolverKind);
                ASSERT_NE(resolver, nullptr) << c.name;
                EXPECT_EQ(resolver->unresolvedCount, c.pending) << c.name;
                EXPECT_TRUE(qzm::daemon::RecordRefs::IsEmpty(resolver->crossConnect)) << c.name;
            }
            record.Release();
        }
        EXPECT_EQ(forwards, c.managerOpen ? 1 : 0) << c.name;
        EXPECT_EQ(resolves, 0) << c.name;
    }
    m_queues[0].SetState(qz_smq_ns::kQueueOpen);
}

// What reaches an offload queue that is no send-data request is logged and let go: an entry of
// the request's type whose record cannot be taken in (it would run past its buffer), and a
// record of another kind (a publisher resolver).
TEST_F(PubPublisher, AnOffloadThreadLogsWhatIsNoSendDataRequest) {
    std::shared_ptr<qzm::ipc::cQZMPool> pool = qzm::ipc::cPoolManager::Instance()->GetPool();
    qz_smq_ns::PoolSlotHandle broken, resolver;
    ASSERT_TRUE(pool->Pool()->AllocateSlot(&broken, 100));
    broken.Header()->typeWord = qzm::daemon::kSendPGMDataKind.typeWord;
    broken.Header()->versionWord = qzm::daemon::kSendPGMDataKind.versionWord;
    // The last 8 bytes of the buffer: room for an entry's count, not for a whole request.
    broken.Entry()->word2 = (pool->Pool()->UsableBufferSize() - 8) & ~7u;
    ASSERT_TRUE(pool->Allocator(qzm::ipc::kResolverAllocator).Allocate(&resolver, 1000));
    struct Case {
        const char* name;
        qz_smq_ns::PoolSlotHandle* record;
        uint32_t id;
        std::string text;
    } cases[] = {
        {"request type, no record", &broken, 10118176,
         "PGM offload send thread could not transfer buffer to the correct type 1048577!"},
        {"record of another kind", &resolver, 10118177, "PGM Offload Send thread received unknown buffer type 1048577"},
    };
    qzm::pgm::cOffloadedPGMSender sender(false);
    ASSERT_TRUE(sender.Start(0));
    qz_smq_ns::QueueWriter writer;
    ASSERT_TRUE(writer.Open(pool->Pool(), sender.QueueId(), nullptr));
    for (const auto& c : cases) {
        m_log.Take();
        ASSERT_EQ(writer.Push(c.record), qz_smq_ns::kSmqOk) << c.name;
        writer.WakeReader();
        const auto lines = m_log.TakeUntil(c.id, 10000);
        EXPECT_EQ(LogCapture::Texts(lines, c.id), std::vector<std::string>{c.text}) << c.name;
        EXPECT_EQ(LogCapture::Count(lines, c.id == 10118176 ? 10118177 : 10118176), 0u) << c.name;
    }
    EXPECT_TRUE(sender.IsRunning());
    EXPECT_TRUE(sender.Close());
}

// An offload sender that cannot start (here the pool has no queue left for it) fails the
// manager's start and is not kept; a restart that cannot replace them leaves the slots empty.
TEST_F(PubPublisher, OffloadSendersThatCannotStartAreReportedAndNotKept) {
    qzm::pgm::cPGMPublisherManager started;
    ASSERT_TRUE(started.Init(0));
    std::vector<qz_smq_ns::QueueRef> fillers;
    for (int i = 0; i < 64; ++i) {
        fillers.emplace_back();
        if (!fillers.back().Create(m_pool, ("F" + std::to_string(i)).c_str(), qz_smq_ns::kQueueOpen, 10)) {
            fillers.pop_back();
            break;
        }
    }
    ASSERT_FALSE(fillers.empty());
    m_log.Take();
    qzm::pgm::cPGMPublisherManager manager;
    EXPECT_FALSE(manager.Init(0));
    EXPECT_EQ(manager.OffloadSenderCount(), 0u);
    EXPECT_EQ(LogCapture::Count(m_log.Take(), 10118181), 1u);  // "Unable to generate a receive queue ..."
    // Room for one: the first starts, the second does not.
    fillers.back().Close();
    fillers.pop_back();
    EXPECT_FALSE(manager.Init(0));
    EXPECT_EQ(manager.OffloadSenderCount(), 1u);
    EXPECT_EQ(manager.SecondOffloadSender(), nullptr);
    EXPECT_EQ(LogCapture::Count(m_log.Take(), 10118181), 1u);
    EXPECT_FALSE(manager.Init(0));  // it has its senders: no second start
    EXPECT_EQ(manager.OffloadSenderCount(), 1u);
    // A restart with the pool full: the first replacement finds no queue; the second takes the
    // one the first old sender gave back. Both old senders are retired; with its first slot
    // empty the manager offers publishers no offload sender.
    EXPECT_FALSE(started.Reinitialize(0));
    EXPECT_EQ(started.OffloadSenderCount(), 1u);
    EXPECT_EQ(started.RetiredCount(), 2u);
    EXPECT_EQ(started.SecondOffloadSender(), nullptr);
    // With room again a restart fills the slots.
    for (auto& q : fillers) q.Close();
    EXPECT_TRUE(started.Reinitialize(0));
    EXPECT_EQ(started.OffloadSenderCount(), 2u);
    EXPECT_NE(started.SecondOffloadSender(), nullptr);
    fillers.clear();
}

// A message without a reply address or timing record gets the header the publisher wrote once
// for its subject: byte for byte what the header steps write into a fresh buffer, and nothing
// else of the buffer touched.
TEST_F(PubPublisher, AHeaderWithoutReplyIsWrittenByteForByteAsItsStepsWriteIt) {
    const std::string longest = "_LOCAL." + std::string(120, 'L');  // 127 characters
    cSubject inbox;
    inbox.SetAddressInbox(htonl(0x7F000001), htonl(0x12340001));
    inbox.SetServiceNumber(9);
    struct Case {
        const char* name;
        cSubject subject;
        bool unrecoverable;
        uint8_t flags;
        uint32_t payloadOffset;
    } cases[] = {
        {"text", cSubject("_LOCAL.A", 1), false, kFlagSubjectText, 512 + 9 + 4},
        {"unrecoverable", cSubject("_LOCAL.A", 1), true, kFlagSubjectText | kFlagOptionArea, 512 + 9 + 5 + 4},
        {"longest text", cSubject(longest.c_str(), 3), true, kFlagSubjectText | kFlagOptionArea, 512 + 128 + 5 + 4},
        {"address inbox", inbox, false, 0, 512 + 8 + 4},
    };
    const uint32_t room = m_pool->UsableBufferSize();
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        cPublisher p;
        ASSERT_TRUE(p.InitializePublisher(c.subject, c.unrecoverable, -1));
        sIPCMessagePtr m = NewMessage(), e = NewMessage();
        for (sIPCMessagePtr* h : {&m, &e}) {
            std::memset(h->Buffer() + qz_smq_ns::kBufferHeaderSize, 0x5A, room);
            InitDataBuffer(h->Buffer(), room);
        }
        ASSERT_TRUE(p.InitializeMessage(&m, nullptr, nullptr));
        // The steps by hand.
        sOptionBlock* o = OptionBlockOf(e.Buffer());
        o->transportHeaderOffset = TransportHeaderOffset(kDefaultCollectorCapacity);
        o->messageHeaderOffset = MessageHeaderOffset(kDefaultCollectorCapacity);
        MessageHeaderWriter writer(e.Buffer(), room);
        ASSERT_TRUE(writer.Start());
        ASSERT_TRUE(writer.WriteSubject(c.subject));
        if (c.unrecoverable) {
            ASSERT_TRUE(writer.WriteUnrecoverableMark());
        }
        ASSERT_TRUE(writer.WriteLength(0));
        o->currentLength = o->payloadOffset;
        EXPECT_EQ(0, std::memcmp(m.Buffer(), e.Buffer(), qz_smq_ns::kBufferHeaderSize + room));
        const sOptionBlock* got = OptionBlockOf(m.Buffer());
        EXPECT_EQ(got->subjectOffset, 512u);
        EXPECT_EQ(got->payloadOffset, c.payloadOffset);
        EXPECT_EQ(got->currentLength, c.payloadOffset);
        EXPECT_EQ(got->serviceNumber, c.subject.GetServiceNumber());
        EXPECT_EQ(DataMessageView(m.Buffer(), room).Flags(), c.flags);
        EXPECT_EQ(DataMessageView(m.Buffer(), room).PayloadLength(), 0u);
    }
}

TEST_F(PubPublisher, HeaderOfAnUnrecoverablePublisherAndReplyChecks) {
    cPublisher p;
    ASSERT_TRUE(p.InitializePublisher(cSubject("_LOCAL.A", 1), true, -1));
    sIPCMessagePtr m = NewMessage();
    cSubject reply("_LOCAL.R", 1);
    ASSERT_TRUE(p.InitializeMessage(&m, &reply, nullptr));
    const sOptionBlock* o = OptionBlockOf(m.Buffer());
    EXPECT_EQ(DataMessageView(m.Buffer(), m_pool->UsableBufferSize()).Flags(),
              kFlagSubjectText | kFlagReplyAddress | kFlagReplyText | kFlagOptionArea);
    EXPECT_EQ(o->subjectOffset, 512u);
    EXPECT_EQ(o->replyOffset, 521u);
    EXPECT_EQ(o->optionAreaOffset, 530u);
    const uint8_t area[5] = {0, 5, 1, 0, 0};
    EXPECT_EQ(0, std::memcmp(OptionBytes(m.Buffer()) + 530, area, 5));
    EXPECT_EQ(o->payloadOffset, 539u);
    EXPECT_EQ(o->currentLength, 539u);

    sIPCMessagePtr n = NewMessage();
    cSubject portless;
    portless.SetAddressInbox(0x0100007F, 0);
    m_log.Take();
    EXPECT_FALSE(p.InitializeMessage(&n, &portless, nullptr));
    const auto lines = m_log.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "cPublisher::InitializeMessage: reply subject is specified but empty");
    cPublisher uninitialized;
    EXPECT_FALSE(uninitialized.InitializeMessage(&n, nullptr, nullptr));
    EXPECT_EQ(uninitialized.PublishData(&n, false, true), 3);
    EXPECT_TRUE(n.IsValid());
}

TEST_F(PubPublisher, OnePublisherPerSubjectAndFlag) {
    auto* manager = cPublisherManager::Instance();
    cSubject a("DODOD.X", 7), same("DODOD.X", 7), otherService("DODOD.X", 8);
    const auto recoverable = manager->GetPublisher(a, false, -1, true);
    ASSERT_TRUE(recoverable);
    EXPECT_EQ(manager->GetPublisher(same, false, -1, true), recoverable);
    const auto unrecoverable = manager->GetPublisher(a, true, -1, true);
    ASSERT_TRUE(unrecoverable);
    EXPECT_NE(unrecoverable, recoverable);
    EXPECT_NE(manager->GetPublisher(otherService, false, -1, true), recoverable);
    EXPECT_EQ(manager->Count(), 3u);
    // With the daemon down an existing publisher is still given, a new one is not.
    m_log.Take();
    EXPECT_EQ(manager->GetPublisher(same, false, -1, false), recoverable);
    EXPECT_FALSE(manager->GetPublisher(cSubject("DODOD.NEW", 7), false, -1, false));
    const auto lines = m_log.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Unable to create publisher DODOD.NEW Daemon is not connected!");
}

// Publishers are released under a time-out of 5 cycles, then under one of 1 (a new daemon's
// configuration): each is removed once its own expiry has come, and the first, which expires
// last, holds up the others only until then.
TEST_F(PubPublisher, ACleanUpRemovesEveryPublisherPastItsExpiryWhateverTheTimeOutWas) {
    auto* manager = cPublisherManager::Instance();
    auto timeout = [](int32_t cycles) {
        qzm::client::cQZMClientConfigHolder::Instance()->Change(
            [cycles](qzm::client::cQZMClientConfigInfo& config) { config.iPublisherTimeoutIntvl = cycles; });
    };
    auto release = [](const char* text) {
        qzm::client::cQZMPublisherBase sender;
        ASSERT_TRUE(sender.Initialize(cSubject(text, 7), false, true, -1)) << text;
    };
    timeout(5);
    release("DODOD.LONG");
    timeout(1);
    release("DODOD.SHORT.A");
    release("DODOD.SHORT.B");
    ASSERT_EQ(manager->CleanupListLength(), 3u);
    for (int cycle = 1; cycle < 5; ++cycle) manager->Cleanup();
    EXPECT_EQ(manager->Count(), 3u) << "the first expires at cycle 5";
    manager->Cleanup();
    EXPECT_EQ(manager->Count(), 0u);
    EXPECT_EQ(manager->CleanupListLength(), 0u);
}

}  // namespace
