// Publishing through the real stand-in daemon: the publisher is this test process, the
// subscribers a second process (this test binary again, in its receiver role) that reads its
// queues through the pool library and parses the messages with the message layout.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "messaging/QZMException.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/client/DaemonMonitor.h"
#include "messaging/client/LowPriorityWorker.h"
#include "messaging/client/PublisherManager.h"
#include "messaging/client/QZMClientConfigInfo.h"
#include "messaging/client/Receiver.h"
#include "messaging/message/MessageLayout.h"
#include "messaging/testing/DaemonProcess.h"
#include "recv_Support.h"
#include "stream/DOVmOpaque.h"
#include "stream/FastStreamBuffer.h"
#include "stream/StreamContext.h"

using qz_stream_ns::DOVmException;
using qz_stream_ns::DOVmOpaque;
using qz_stream_ns::DOVmSender;
using qz_stream_ns::DOVmSubject;
using qzm::message::cSubject;

namespace {

const std::string kEndMark = "end-of-test";

// FNV-1a over each payload's length and bytes, in order.
struct SequenceHash {
    uint64_t value = 1469598103934665603ull;
    size_t count = 0;
    void Add(const std::string& payload) {
        const uint32_t n = static_cast<uint32_t>(payload.size());
        auto mix = [this](const void* p, size_t len) {
            for (size_t i = 0; i < len; ++i) value = (value ^ static_cast<const uint8_t*>(p)[i]) * 1099511628211ull;
        };
        mix(&n, 4);
        mix(payload.data(), payload.size());
        ++count;
    }
};

// The payload bytes a record becomes.
std::string RecordBytes(const qz_stream_ns::Streamable& record) {
    qz_stream_ns::FastStreamBuffer buffer;
    {
        qz_stream_ns::StreamContext ctx(buffer, true);
        ctx.WriteStreamable("object", const_cast<qz_stream_ns::Streamable&>(record));
    }
    return buffer.ToString();
}

std::string Env(const char* name, const char* fallback = "") {
    const char* v = std::getenv(name);
    return v != nullptr ? v : fallback;
}

std::string SelfPath() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return std::string(path, n > 0 ? static_cast<size_t>(n) : 0);
}

// ---- the receiving process ----

// Attaches to the pool PUB_CHILD_POOL, subscribes PUB_CHILD_READERS queues and PUB_CHILD_STALLED queues of PUB_CHILD_LIMIT entries
// that it never reads to PUB_CHILD_SUBJECT, says "ready", reads every reader until the end
// mark, answers the first message that carries a reply address (PUB_CHILD_ANSWER), and writes
// what it got.
TEST(PubChild, Receiver) {
    if (Env("PUB_CHILD_DIR").empty()) GTEST_SKIP() << "receiver role of the publishing tests";
    using namespace qzmd_testing;
    const std::string dir = Env("PUB_CHILD_DIR");
    const uint16_t port = static_cast<uint16_t>(std::atoi(Env("PUB_CHILD_PORT").c_str()));
    const std::string subject = Env("PUB_CHILD_SUBJECT");
    const int readers = std::atoi(Env("PUB_CHILD_READERS", "1").c_str());
    const int stalled = std::atoi(Env("PUB_CHILD_STALLED", "0").c_str());
    const uint32_t limit = static_cast<uint32_t>(std::atoi(Env("PUB_CHILD_LIMIT", "10000").c_str()));
    // Only the answering receiver needs the whole client; the others read the pool directly.
    ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
    qz_stream_ns::detail::DOVmFiniHelper facade;
    if (Env("PUB_CHILD_ANSWER") == "1") {
        QZMInitSettings settings;
        settings.usRequestPort = port;
        ASSERT_TRUE(facade.Init(&settings));
    }
    PoolClient client;
    ASSERT_TRUE(client.Attach(Env("PUB_CHILD_POOL")));
    std::vector<Subscription> subs(static_cast<size_t>(readers + stalled));
    for (size_t i = 0; i < subs.size(); ++i)
        ASSERT_EQ(client.Subscribe(&subs[i], subject.c_str(), 0, true, i < static_cast<size_t>(readers) ? 10000 : limit), 2);
    std::ofstream(dir + "/ready") << "ready";

    std::vector<SequenceHash> got(static_cast<size_t>(readers));
    std::string replyText;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int r = 0; r < readers; ++r) {
        for (;;) {
            if (std::chrono::steady_clock::now() > end) break;
            qz_smq_ns::PoolSlotHandle message;
            qz_smq_ns::QueueEventPtr event;
            if (!qz_smq_ns::QueueReader::PopWait(client.Pool(), subs[r].queue.Entry(), &message, &event, 200)) continue;
            std::string payload;
            ASSERT_TRUE(qzm::message::CopyPayload(client.Pool().get(), message.Buffer(), &payload));
            const int64_t callback =
                static_cast<int64_t>(static_cast<uint64_t>(message.Entry()->word3) << 32 | message.Entry()->word2);
            EXPECT_EQ(callback, subs[r].callbackId);
            cSubject reply;
            ASSERT_TRUE(qzm::message::ReadReplySubject(message.Buffer(), client.Pool()->UsableBufferSize(), &reply));
            if (reply.GetKind() != cSubject::kNone && replyText.empty()) {
                replyText = reply.GetText();
                if (Env("PUB_CHILD_ANSWER") == "1") {
                    DOVmSender answer(reply);
                    answer.Send(DOVmOpaque("answer", 6));
                }
            }
            if (payload == RecordBytes(DOVmOpaque(kEndMark.data(), kEndMark.size()))) break;
            got[r].Add(payload);
        }
    }
    std::ofstream out(dir + "/result.tmp");
    for (const SequenceHash& h : got) out << "reader " << h.count << " " << h.value << "\n";
    for (int s = 0; s < stalled; ++s) out << "stalled state " << subs[readers + s].queue.State() << "\n";
    out << "reply " << (replyText.empty() ? "-" : replyText) << "\n";
    out.close();
    std::rename((dir + "/result.tmp").c_str(), (dir + "/result").c_str());
    subs.clear();
    facade.Release();
}

// ---- the publishing process ----

class PubQzmd : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
        ::unsetenv("QZM_SMQ_REQUEST_PORT");
        m_port = qzmd_testing::FreePort();
        m_daemon = std::make_unique<qzmd_testing::Daemon>(m_env, m_port);
        ASSERT_TRUE(m_daemon->Up());
        QZMInitSettings settings;
        settings.usRequestPort = m_port;
        ASSERT_TRUE(m_facade.Init(&settings));
        m_subject = "PUB.T." + std::to_string(::getpid()) + "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override {
        m_child.reset();
        m_facade.Release();
        if (m_daemon) m_daemon->Stop();
    }

    // Starts the receiving process and waits until it has subscribed.
    void StartReceiver(int readers, int stalled = 0, uint32_t limit = 10000, bool answer = false) {
        ::setenv("PUB_CHILD_DIR", m_env.Dir().c_str(), 1);
        ::setenv("PUB_CHILD_PORT", std::to_string(m_port).c_str(), 1);
        ::setenv("PUB_CHILD_SUBJECT", m_subject.c_str(), 1);
        ::setenv("PUB_CHILD_READERS", std::to_string(readers).c_str(), 1);
        ::setenv("PUB_CHILD_STALLED", std::to_string(stalled).c_str(), 1);
        ::setenv("PUB_CHILD_LIMIT", std::to_string(limit).c_str(), 1);
        ::setenv("PUB_CHILD_ANSWER", answer ? "1" : "0", 1);
        ::setenv("PUB_CHILD_POOL", qzm::api::detail::cDaemonMonitor::Instance()->PoolName().c_str(), 1);
        m_child = std::make_unique<qz_platform_testing::ChildProcess>(
            std::vector<std::string>{SelfPath(), "--gtest_filter=PubChild.Receiver"}, m_env.Dir() + "/child.out");
        for (const char* name : {"PUB_CHILD_DIR", "PUB_CHILD_PORT", "PUB_CHILD_SUBJECT", "PUB_CHILD_READERS",
                                 "PUB_CHILD_STALLED", "PUB_CHILD_LIMIT", "PUB_CHILD_ANSWER", "PUB_CHILD_POOL"})
            ::unsetenv(name);
        ASSERT_TRUE(m_child->Started());
        ASSERT_TRUE(qz_platform_testing::WaitUntil(
            [&] { return std::ifstream(m_env.Dir() + "/ready").good(); }, 10000))
            << qz_platform_testing::Slurp(m_env.Dir() + "/child.out");
    }
    // Sends the end mark and reads what the receiver wrote.
    std::vector<std::string> Finish(DOVmSender& sender) {
        sender.Send(DOVmOpaque(kEndMark.data(), kEndMark.size()));
        int status = 0;
        EXPECT_TRUE(m_child->Wait(20000, &status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << qz_platform_testing::Slurp(m_env.Dir() + "/child.out");
        std::vector<std::string> lines;
        std::istringstream in(qz_platform_testing::Slurp(m_env.Dir() + "/result"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    static std::string ReaderLine(const SequenceHash& h) {
        return "reader " + std::to_string(h.count) + " " + std::to_string(h.value);
    }
    // Sends until the publisher delivers straight into the queues (no longer through the
    // subscription manager).
    static void SendUntilResolved(DOVmSender& sender, SequenceHash* expected) {
        for (int i = 0; i < 200 && !sender.Publisher()->LocalPart()->IsResolved(); ++i) {
            const DOVmOpaque warm("warm-up", 7);
            sender.Send(warm);
            expected->Add(RecordBytes(warm));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(sender.Publisher()->LocalPart()->IsResolved());
    }

    void ServeAll(int readers) {
        StartReceiver(readers);
        DOVmSender sender(cSubject(m_subject.c_str(), 0));
        SequenceHash expected;
        SendUntilResolved(sender, &expected);
        for (int i = 0; i < 20; ++i) {
            const std::string text = "to all " + std::to_string(i);
            sender.Send(DOVmOpaque(text.data(), text.size()));
            expected.Add(RecordBytes(DOVmOpaque(text.data(), text.size())));
        }
        const auto result = Finish(sender);
        ASSERT_EQ(result.size(), static_cast<size_t>(readers) + 1);
        for (int r = 0; r < readers; ++r) EXPECT_EQ(result[r], ReaderLine(expected)) << "reader " << r;
    }

    qz_platform_testing::TestEnvironment m_env;
    LogCapture m_log;
    uint16_t m_port = 0;
    std::unique_ptr<qzmd_testing::Daemon> m_daemon;
    qz_stream_ns::detail::DOVmFiniHelper m_facade;
    std::string m_subject;
    std::unique_ptr<qz_platform_testing::ChildProcess> m_child;
};

TEST_F(PubQzmd, MessagesArriveInOrderAndLargePayloadsWhole) {
    StartReceiver(1);
    DOVmSender sender(cSubject(m_subject.c_str(), 0));
    SequenceHash expected;
    for (int i = 0; i < 1000; ++i) {
        const std::string text = "message " + std::to_string(i);
        const DOVmOpaque record(text.data(), text.size());
        sender.Send(record);
        expected.Add(RecordBytes(record));
    }
    // 3000 bytes span several 1024-byte buffers of this daemon's pool.
    const std::string big(3000, 'x');
    sender.Send(DOVmOpaque(big.data(), big.size()));
    expected.Add(RecordBytes(DOVmOpaque(big.data(), big.size())));
    // Exactly 32768 payload bytes still go; one more is refused.
    const size_t overhead = RecordBytes(DOVmOpaque("", 0)).size() + 2;  // the length's compressed form grows
    std::string limit(32768 - overhead, 'y');
    ASSERT_EQ(RecordBytes(DOVmOpaque(limit.data(), limit.size())).size(), 32768u);
    sender.Send(DOVmOpaque(limit.data(), limit.size()));
    expected.Add(RecordBytes(DOVmOpaque(limit.data(), limit.size())));
    limit.push_back('y');
    try {
        sender.Send(DOVmOpaque(limit.data(), limit.size()));
        ADD_FAILURE() << "32769 payload bytes were sent";
    } catch (const DOVmException& e) {
        EXPECT_EQ(e.what().rfind("Send from DOVMessaging:297 Failed; sendResult=4 msgSize=", 0), 0u) << e.what();
        EXPECT_NE(e.what().find(" subj=" + m_subject), std::string::npos) << e.what();
    }
    const auto lines = m_log.Take();
    bool sizeText = false;
    for (const auto& l : lines)
        sizeText |= l.id == 10118537 && l.text == "cPublisher::PublishData Failed to publish, message size(32769) greater than 32K.";
    EXPECT_TRUE(sizeText);
    const auto result = Finish(sender);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0], ReaderLine(expected));
    EXPECT_EQ(result[1], "reply -");
}

TEST_F(PubQzmd, PublishedMessagesAreCountedInThePublishersStatisticsRecord) {
    DOVmSender sender(cSubject(m_subject.c_str(), 0));
    ASSERT_TRUE(sender.Publisher());
    const qzm::client::ServiceCounters* counters = sender.Publisher()->Counters();
    ASSERT_NE(counters, nullptr) << "no statistics record for the publisher's service";
    const std::string small(10, 's'), large(110, 'l');
    sender.Send(DOVmOpaque(small.data(), small.size()));
    const uint32_t first = counters->bytes;
    EXPECT_GT(first, RecordBytes(DOVmOpaque(small.data(), small.size())).size());
    sender.Send(DOVmOpaque(large.data(), large.size()));
    // A message counts its headers, subject and payload: the second is 100 payload bytes longer.
    EXPECT_EQ(counters->messages, 2u);
    EXPECT_EQ(counters->messages64, 2u);
    EXPECT_EQ(counters->bytes, 2 * first + 100);
    EXPECT_EQ(counters->bytes64, counters->bytes);
}

// A destination block holds 16 destinations; the 17th is in a second block.
TEST_F(PubQzmd, SixteenSubscribersAreAllServed) { ServeAll(16); }
TEST_F(PubQzmd, SeventeenSubscribersAreAllServed) { ServeAll(17); }

TEST_F(PubQzmd, AReplyAddressRoundTrips) {
    // This process listens on the reply subject through the pool library.
    cSubject inbox;
    inbox.MakeUniqueInbox();
    const std::string replySubject = inbox.GetText();
    qzmd_testing::PoolClient self;
    ASSERT_TRUE(self.Attach(qzm::api::detail::cDaemonMonitor::Instance()->PoolName()));
    qzmd_testing::Subscription answers;
    ASSERT_EQ(self.Subscribe(&answers, replySubject.c_str(), 0, true), 2);
    StartReceiver(1, 0, 10000, true);
    DOVmSender sender(cSubject(m_subject.c_str(), 0));
    sender.SendWithReply(DOVmOpaque("question", 8), DOVmSubject(replySubject.c_str(), 0));
    // An empty reply subject is no reply address.
    sender.SendWithReply(DOVmOpaque("no reply", 8), DOVmSubject());
    qz_smq_ns::PoolSlotHandle message;
    qz_smq_ns::QueueEventPtr event;
    ASSERT_TRUE(qz_smq_ns::QueueReader::PopWait(self.Pool(), answers.queue.Entry(), &message, &event, 10000));
    std::string payload;
    ASSERT_TRUE(qzm::message::CopyPayload(self.Pool().get(), message.Buffer(), &payload));
    EXPECT_EQ(payload, RecordBytes(DOVmOpaque("answer", 6)));
    cSubject on;
    ASSERT_TRUE(qzm::message::ReadDestinationSubject(message.Buffer(), self.Pool()->UsableBufferSize(), &on));
    EXPECT_EQ(std::string(on.GetText()), replySubject);
    message.Release();
    const auto result = Finish(sender);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[1], "reply " + replySubject);
    // A publisher on an inbox that a process of this host listens on keeps to this host.
    DOVmSender toInbox(inbox);
    EXPECT_FALSE(toInbox.Publisher()->IsInboxLocal());
    toInbox.Send(DOVmOpaque("again", 5));
    for (int i = 0; i < 200 && !toInbox.Publisher()->IsInboxLocal(); ++i) toInbox.Send(DOVmOpaque("again", 5));
    EXPECT_TRUE(toInbox.Publisher()->IsInboxLocal());
    EXPECT_TRUE(qz_smq_ns::QueueReader::PopWait(self.Pool(), answers.queue.Entry(), &message, &event, 5000));
}

TEST_F(PubQzmd, ASlowConsumerIsStalledOnceAndTheOthersKeepReceiving) {
    constexpr uint32_t kLimit = 40;
    StartReceiver(2, 1, kLimit);
    DOVmSender sender(cSubject(m_subject.c_str(), 0));
    SequenceHash expected;
    SendUntilResolved(sender, &expected);
    m_log.Take();
    // The slow process never fails the publisher: the message was taken by the route.
    for (uint32_t i = 0; i < kLimit + 10; ++i) {
        const std::string text = "tick " + std::to_string(i);
        EXPECT_NO_THROW(sender.Send(DOVmOpaque(text.data(), text.size()))) << text;
        expected.Add(RecordBytes(DOVmOpaque(text.data(), text.size())));
    }
    const auto lines = m_log.Take();
    std::vector<std::string> slow;
    for (const auto& l : lines)
        if (l.id == 10118822) slow.push_back(l.text);
    ASSERT_EQ(slow.size(), 1u);
    const std::string prefix = "Detected slow consumer in PID " + std::to_string(m_child->Pid()) + " QID 0x";
    EXPECT_EQ(slow[0].rfind(prefix, 0), 0u) << slow[0];
    EXPECT_NE(slow[0].find(" while publishing on subject " + m_subject), std::string::npos) << slow[0];
    EXPECT_EQ(LogCapture::Count(lines, 10118805), 1u);  // "Local Publisher::ResolveSubscribers push failed. Dropping data!"
    const auto result = Finish(sender);
    ASSERT_EQ(result.size(), 4u);
    EXPECT_EQ(result[0], ReaderLine(expected));
    EXPECT_EQ(result[1], ReaderLine(expected));
    EXPECT_EQ(result[2], "stalled state 7");
}

// One listener of this host is too slow (its queue is full) while another reads: every send
// goes through, the reader gets every message, and the slow listener is told by its receive
// loop that it lost messages (a disconnect, the dropped data, a reconnect).
TEST_F(PubQzmd, AFullListenerNeverFailsTheSendTheLiveOneGetsEveryMessageAndTheFullOneIsTold) {
    constexpr uint32_t kLimit = 10;
    constexpr int kMessages = 60;
    StartReceiver(1);  // the live listener, in another process
    auto receiver = qzm::api::cQZMReceiver::Create(false, 1, qzm::client::cReceiver::kDefaultCacheSwitch,
                                                   qzm::client::cReceiver::kDefaultCacheCutoff);
    receiver->SetReceiveTimeoutMs(20);
    ASSERT_TRUE(receiver->IsReady());
    recv_testing::RecordingListener slow;
    ASSERT_TRUE(receiver->AddListener(&slow));
    slow.Gate();
    {
        recv_testing::LoopThread loop(receiver);
        const recv_testing::GateOpener opener(&slow);
        cSubject subject(m_subject.c_str(), 0);
        ASSERT_NE(slow.Start(receiver, &subject, true, true, 0, 0), nullptr);
        qz_smq_ns::QueueEntry* queue = receiver->Pool()->Pool()->FindQueue(receiver->QueueId(), nullptr, 0);
        ASSERT_NE(queue, nullptr);
        std::atomic_ref<uint32_t>(queue->limit).store(kLimit);

        DOVmSender sender(subject);
        SequenceHash expected;
        SendUntilResolved(sender, &expected);
        ASSERT_TRUE(slow.WaitForCount(1));  // held on its first message from here on
        m_log.Take();
        for (int i = 0; i < kMessages; ++i) {
            const std::string text = "past a slow one " + std::to_string(i);
            EXPECT_NO_THROW(sender.Send(DOVmOpaque(text.data(), text.size()))) << text;
            expected.Add(RecordBytes(DOVmOpaque(text.data(), text.size())));
        }
        EXPECT_EQ(receiver->Pool()->Pool()->FindQueue(receiver->QueueId(), nullptr, 0)->state, qz_smq_ns::kQueueStalled);
        std::vector<LogCapture::Line> lines = m_log.Take();
        EXPECT_EQ(LogCapture::Count(lines, 10118822), 1u);  // "Detected slow consumer in PID ..."
        EXPECT_EQ(LogCapture::Count(lines, 10118805), 1u);  // "Local Publisher::ResolveSubscribers push failed. ..."

        const auto result = Finish(sender);
        ASSERT_EQ(result.size(), 2u);
        EXPECT_EQ(result[0], ReaderLine(expected));

        slow.Open();
        ASSERT_TRUE(qz_platform_testing::WaitUntil(
            [&] {
                auto more = m_log.Take();
                lines.insert(lines.end(), more.begin(), more.end());
                return LogCapture::Count(lines, 10118538) == 1;  // "Stalled queue: 0x%x was reconnected"
            },
            10000));
        ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return slow.connected.load() == 1; }, 5000));
        EXPECT_EQ(slow.disconnected.load(), 1);
        EXPECT_GT(slow.dropped.load(), 0);
        EXPECT_LT(slow.Count(), expected.count);
        EXPECT_TRUE(slow.StopListening());
        EXPECT_TRUE(qz_platform_testing::WaitUntil([&] { return slow.closed.load() == 1; }, 5000));
    }
    receiver->RemoveListener(&slow);
}

// Both roads of local delivery push through one routine: a destination whose queue is full is
// marked stalled and reported once, by the publisher on its own road and by the daemon on the
// road through the subscription manager's forward requests; the later messages find the queue
// stalled and are dropped for it without another line.
enum class Road { kLocalRoute, kDaemonForward };

class SlowConsumerRoads : public PubQzmd, public ::testing::WithParamInterface<Road> {};

TEST_P(SlowConsumerRoads, AFullQueueIsMarkedStalledAndLoggedOnce) {
    constexpr uint32_t kLimit = 2;
    constexpr int kMessages = kLimit + 4;
    const std::string slowLine = "Detected slow consumer in PID " + std::to_string(::getpid()) + " QID 0x";
    qzmd_testing::PoolClient self;
    ASSERT_TRUE(self.Attach(qzm::api::detail::cDaemonMonitor::Instance()->PoolName()));
    qzmd_testing::Subscription slow;

    if (GetParam() == Road::kLocalRoute) {
        DOVmSender sender(cSubject(m_subject.c_str(), 0));
        SequenceHash unused;
        SendUntilResolved(sender, &unused);
        ASSERT_EQ(self.Subscribe(&slow, m_subject.c_str(), 0, true, kLimit), 2);
        m_log.Take();
        for (int i = 0; i < kMessages; ++i) {
            const std::string text = "local " + std::to_string(i);
            EXPECT_NO_THROW(sender.Send(DOVmOpaque(text.data(), text.size()))) << text;  // even the one that found it full
        }
    } else {
        ASSERT_EQ(self.Subscribe(&slow, m_subject.c_str(), 0, true, kLimit), 2);
        qzmd_testing::Publisher publisher;
        ASSERT_TRUE(self.Resolve(&publisher, m_subject.c_str(), 0));
        m_log.Take();
        for (int i = 0; i < kMessages; ++i)
            ASSERT_EQ(self.Forward(&publisher, "forward " + std::to_string(i)), qz_smq_ns::kSmqOk);
        // The manager lowers the count for every forward request it handled.
        ASSERT_TRUE(qz_platform_testing::WaitUntil(
            [&] { return std::atomic_ref<uint32_t>(self.Resolver(&publisher)->unresolvedCount).load() == 0; }, 5000));
    }

    EXPECT_EQ(slow.queue.State(), qz_smq_ns::kQueueStalled);
    std::vector<std::string> clientLines;
    for (const auto& l : m_log.Take())
        if (l.id == 10118822 || l.id == 10118827) clientLines.push_back(l.text);
    // The daemon's logger writes on a thread of its own: its line may follow the count's return.
    if (GetParam() == Road::kDaemonForward) {
        EXPECT_TRUE(m_daemon->LogHas(slowLine));
    }
    const std::string daemonLog = m_daemon->LogText();
    size_t daemonCount = 0;
    for (size_t at = daemonLog.find("Detected slow consumer"); at != std::string::npos;
         at = daemonLog.find("Detected slow consumer", at + 1))
        ++daemonCount;
    EXPECT_EQ(daemonLog.find("Could not mark queue as stalled"), std::string::npos);
    if (GetParam() == Road::kLocalRoute) {
        ASSERT_EQ(clientLines.size(), 1u);
        EXPECT_EQ(clientLines[0].rfind(slowLine, 0), 0u) << clientLines[0];
        EXPECT_NE(clientLines[0].find(" while publishing on subject " + m_subject), std::string::npos);
        EXPECT_EQ(daemonCount, 0u) << daemonLog;
    } else {
        EXPECT_TRUE(clientLines.empty());
        EXPECT_EQ(daemonCount, 1u) << daemonLog;
        EXPECT_NE(daemonLog.find(slowLine), std::string::npos) << daemonLog;
        EXPECT_NE(daemonLog.find(" while publishing on subject " + m_subject), std::string::npos) << daemonLog;
    }
    // The stalled queue holds what came before it was full, and nothing after.
    std::string text;
    for (uint32_t i = 0; i < kLimit; ++i) EXPECT_TRUE(self.Receive(&slow, 1000, &text)) << i;
    EXPECT_FALSE(self.Receive(&slow, 100, &text));
}

INSTANTIATE_TEST_SUITE_P(BothRoads, SlowConsumerRoads, ::testing::Values(Road::kLocalRoute, Road::kDaemonForward),
                         [](const auto& info) {
                             return info.param == Road::kLocalRoute ? "LocalRoute" : "DaemonForward";
                         });

// A full pool holds a record's further buffers back as it does its first one: the send waits for
// a buffer to come free and goes on, or, when none comes within the wait, fails with the
// facade's exception and gives back what it took, so that the next send finds the pool as it was.
TEST_F(PubQzmd, AFullPoolMakesTheSendWaitForFurtherBuffersOrFailWithTheFacadesException) {
    qzmd_testing::PoolClient self;
    ASSERT_TRUE(self.Attach(qzm::api::detail::cDaemonMonitor::Instance()->PoolName()));
    DOVmSender sender(cSubject(m_subject.c_str(), 0));
    SequenceHash unused;
    SendUntilResolved(sender, &unused);
    // Four subscribers that do not read while the pool runs dry.
    std::vector<qzmd_testing::Subscription> readers(4);
    for (auto& r : readers) ASSERT_EQ(self.Subscribe(&r, m_subject.c_str(), 0, true, 100000), 2);
    SendUntilResolved(sender, &unused);
    for (auto& r : readers) {
        std::string text;
        while (self.Receive(&r, 0, &text)) {
        }
    }
    // Everything but two buffers is taken: a 4 KB record (five buffers of 1024 bytes) gets its
    // first buffer and one more, then finds the pool empty.
    std::vector<qz_smq_ns::PoolSlotHandle> held;
    for (;;) {
        qz_smq_ns::PoolSlotHandle h;
        if (!self.Pool()->AllocateSlot(&h, 0)) break;
        held.push_back(std::move(h));
    }
    ASSERT_GT(held.size(), 16u);
    held.resize(held.size() - 2);
    const std::string payload(4096, 'q');
    const DOVmOpaque record(payload.data(), payload.size());
    try {
        sender.Send(record);
        ADD_FAILURE() << "the send found buffers";
    } catch (const DOVmException& e) {
        EXPECT_EQ(e.what(), "Unable to acquire a free buffer");
    }
    // The failed send gave its two buffers back and delivered nothing.
    for (auto& r : readers) {
        std::string text;
        EXPECT_FALSE(self.Receive(&r, 0, &text));
    }
    {
        qz_smq_ns::PoolSlotHandle a, b, none;
        EXPECT_TRUE(self.Pool()->AllocateSlot(&a, 0));
        EXPECT_TRUE(self.Pool()->AllocateSlot(&b, 0));
        EXPECT_FALSE(self.Pool()->AllocateSlot(&none, 0));
    }
    // Buffers that come free while the send waits let it go on.
    std::thread freeing([&held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        held.resize(held.size() - 8);
    });
    EXPECT_NO_THROW(sender.Send(record));
    freeing.join();
    for (auto& r : readers) {
        std::string text;
        EXPECT_TRUE(self.Receive(&r, 1000, &text));
        EXPECT_FALSE(self.Receive(&r, 0, &text));
    }
}

TEST_F(PubQzmd, AWildcardSubjectIsRefusedAsASender) {
    for (const char* text : {"PUB.W.>", "PUB.*.X"}) {
        m_log.Take();
        try {
            DOVmSender sender(cSubject(text, 0));
            ADD_FAILURE() << text;
        } catch (const DOVmException& e) {
            EXPECT_EQ(e.what(), "Could not initialize cQZMPublisher while constructing DOVmSender");
        }
        const auto lines = m_log.Take();
        ASSERT_EQ(LogCapture::Count(lines, 10118507), 1u) << text;
        for (const auto& l : lines) {
            if (l.id == 10118507) {
                EXPECT_EQ(l.text, std::string("Cannot create publisher on wildcard subject: ") + text);
            }
        }
    }
    EXPECT_EQ(qzm::client::cPublisherManager::Instance()->Count(), 0u);
}

TEST_F(PubQzmd, AnUnusedPublisherIsRemovedAfterTheTimeoutCycles) {
    using qzm::client::cPublisherManager;
    qzm::client::cQZMClientConfigHolder::Instance()->Change([](qzm::client::cQZMClientConfigInfo& config) {
        config.iPublisherTimeoutIntvl = 3;
        config.iPublisherCleanupTimerMs = 10;  // the clean-up timer of the low-priority worker
    });
    ASSERT_TRUE(qzm::client::cLowPriorityWorker::Instance()->Restart());
    auto* manager = cPublisherManager::Instance();
    auto held = std::make_unique<DOVmSender>(cSubject(("_LOCAL.PUB.kept." + m_subject).c_str(), 0));
    uint32_t released;
    {
        DOVmSender sender(cSubject(("_LOCAL.PUB.gone." + m_subject).c_str(), 0));
        DOVmSender again(cSubject(("_LOCAL.PUB.gone." + m_subject).c_str(), 0));
        EXPECT_EQ(sender.Publisher(), again.Publisher());  // one publisher per subject
        EXPECT_EQ(manager->Count(), 2u);
        released = manager->Cycle();
    }
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return manager->Count() == 1; }, 5000));
    // Erased once its expiry cycle was reached, not before.
    EXPECT_GE(manager->Cycle(), released + 3);
    // A publisher a sender holds is never erased.
    const uint32_t now = manager->Cycle();
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return manager->Cycle() >= now + 8; }, 5000));
    EXPECT_EQ(manager->Count(), 1u);
    held.reset();
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return manager->Count() == 0; }, 5000));
}

// Publishers are made and let go in a loop on two threads while the clean-up removes the
// expired ones every few milliseconds and the daemon is restarted twice: creation and clean-up
// take the map lock and the clean-up lock at once and never wait for each other for ever.
TEST_F(PubQzmd, PublishersComeAndGoWhileTheCleanUpRemovesThemAndTheDaemonRestarts) {
    using qzm::client::cPublisherManager;
    qzm::api::detail::cDaemonMonitor::Instance()->SetSleepFunction(
        [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms / 50)); });
    // Short clean-up cycles; a reconnect brings the daemon's own again, so they are set anew.
    auto shortCycles = [] {
        qzm::client::cQZMClientConfigHolder::Instance()->Change([](qzm::client::cQZMClientConfigInfo& config) {
            config.iPublisherTimeoutIntvl = 1;
            config.iPublisherCleanupTimerMs = 2;
        });
        return qzm::client::cLowPriorityWorker::Instance()->Restart();
    };
    ASSERT_TRUE(shortCycles());
    auto* manager = cPublisherManager::Instance();
    const uint32_t firstCycle = manager->Cycle();
    std::atomic<bool> stop{false};
    std::atomic<int> made{0};
    auto churn = [&](int thread) {
        for (int i = 0; !stop.load(); ++i) {
            const std::string text =
                "_LOCAL.PUB.churn." + std::to_string(thread) + "." + std::to_string(i % 40) + "." + m_subject;
            try {
                DOVmSender sender(cSubject(text.c_str(), 0));
                ++made;
            } catch (const DOVmException&) {
                // A new publisher while the daemon is away is refused.
            }
        }
    };
    {
        std::future<void> first = std::async(std::launch::async, churn, 0);
        std::future<void> second = std::async(std::launch::async, churn, 1);
        // Also when a check below fails: deadlocked threads cannot be joined, so the process
        // ends rather than hang the run.
        struct Ending {
            std::atomic<bool>& stop;
            std::future<void>* churns[2];
            std::unique_ptr<qzmd_testing::Daemon>& daemon;
            ~Ending() {
                stop.store(true);
                for (std::future<void>* f : churns) {
                    if (f->wait_for(std::chrono::seconds(30)) == std::future_status::ready) continue;
                    std::fprintf(stderr, "creating and cleaning up publishers block each other\n");
                    daemon.reset();
                    std::_Exit(1);
                }
            }
        } ending{stop, {&first, &second}, m_daemon};
        size_t reconnects = 0;
        for (int restart = 0; restart < 2; ++restart) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            ASSERT_TRUE(m_daemon->Stop());
            m_daemon = std::make_unique<qzmd_testing::Daemon>(m_env, m_port, "restart" + std::to_string(restart));
            ASSERT_TRUE(m_daemon->Up());
            ASSERT_TRUE(qz_platform_testing::WaitUntil(
                [&] {
                    reconnects += LogCapture::Count(m_log.Take(), 10119854);
                    return reconnects > static_cast<size_t>(restart);
                },
                10000));
            ASSERT_TRUE(shortCycles());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    EXPECT_GT(made.load(), 100);
    EXPECT_GT(manager->Cycle(), firstCycle + 100);
    // Every publisher let go is removed in the end.
    EXPECT_TRUE(qz_platform_testing::WaitUntil([&] { return manager->Count() == 0; }, 5000)) << manager->Count();
}

}  // namespace
