// A session against the stand-in daemon: a listener subscribed through the daemon receives
// the messages of its subject on the event loop as rebuilt records, timers tick on the same
// loop, and a handler's exception costs only its own message.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "coreutils/tests/CoreLogCapture.h"
#include "api_TestRecord.h"
#include "messaging/api/DOVErrorHooks.h"
#include "messaging/api/DOVmCallback.h"
#include "messaging/QZMException.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/api/SessionReceiver.h"
#include "messaging/client/DaemonMonitor.h"
#include "messaging/client/QZMInit.h"
#include "messaging/client/Subscriber.h"
#include "messaging/ipc/PoolManager.h"
#include "messaging/message/MessageHeaderWriter.h"
#include "messaging/message/MessageLayout.h"
#include "messaging/testing/DataMessages.h"
#include "messaging/testing/DaemonProcess.h"
#include "messaging/util/ThreadUtil.h"

using namespace qz_stream_ns;
using qzm::message::cSubject;

namespace {

// What the handler saw of one message.
struct Seen {
    std::string subject;
    bool record = false;
    int32_t number = 0;
    std::string text;
    bool hadReply = false;
};

class Recorder : public NonSelfDeletingDOVmCallback {
public:
    void HandleData(DOVmSession& session, const DOVmSubject& subject, DOVmSender* reply, Streamable* object,
                    const DOVmListenerHandle&) override {
        Seen s;
        s.subject = subject.GetText();
        s.hadReply = reply != nullptr;
        if (auto* r = dynamic_cast<api_testing::ApiRecord*>(object)) {
            s.record = true;
            s.number = r->number;
            s.text = r->text;
            if (r->number == 13) throw std::runtime_error("unlucky record");
        } else if (auto* o = dynamic_cast<DOVmOpaque*>(object)) {
            s.text = o->Payload();
        }
        seen.push_back(s);
        if (count.fetch_add(1) + 1 == stopAfter) session.Stop();
    }
    void HandleTimer(DOVmSession&, DOVmTimerHandle&) override { ++ticks; }

    std::vector<Seen> seen;
    std::atomic<size_t> count{0};
    size_t stopAfter = 0;
    int ticks = 0;
};

// Runs the session's event loop until the recorder has seen n messages (its handler stops the
// loop) or, bounded, for at most 10 s.
void RunUntilSeen(DOVmSession& session, Recorder& recorder, size_t n) {
    recorder.stopAfter = n;
    std::thread watchdog([&session, &recorder, n] {
        for (int i = 0; i < 200 && recorder.count.load() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (recorder.count.load() < n) session.Stop();
    });
    session.ProcessEvents();
    watchdog.join();
}

// A data message for the subscription's callback, posted on the receiver's queue as a
// publisher on this host routes it; kept, when given, gets a handle of its own on the message.
bool PostMessage(qzm::client::cSubscriber* registration, const char* subjectText, const std::string& payload,
                 qz_smq_ns::PoolSlotHandle* kept = nullptr) {
    std::shared_ptr<qzm::ipc::cQZMPool> pool = qzm::ipc::cPoolManager::Instance()->GetPool();
    qz_smq_ns::PoolSlotHandle message;
    if (!pool || !qzm_testing::MakeDataMessage(pool->Pool(), subjectText, 7500, payload, &message)) return false;
    const int64_t id = registration->GetCallback()->Identifier();
    message.Entry()->word2 = static_cast<uint32_t>(id);
    message.Entry()->word3 = static_cast<uint32_t>(static_cast<uint64_t>(id) >> 32);
    if (kept != nullptr && !message.Duplicate(kept, 100)) return false;
    auto receiver = std::static_pointer_cast<qzm::api::cQZMReceiver>(registration->GetReceiver());
    return detail::PostToReceiverQueue(*receiver, &message);
}

class SessionQzmd : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
        ::unsetenv("QZM_SMQ_REQUEST_PORT");
        m_port = qzmd_testing::FreePort();
        m_daemon = std::make_unique<qzmd_testing::Daemon>(m_env, m_port, "apiqzmd");
        ASSERT_TRUE(m_daemon->Up());
        QZMInitSettings settings;
        settings.usRequestPort = m_port;
        ASSERT_TRUE(m_core.Init(&settings));
    }
    void TearDown() override {
        m_core.Release();
        if (m_daemon) m_daemon->Stop();
    }

    qz_platform_testing::TestEnvironment m_env;
    uint16_t m_port = 0;
    std::unique_ptr<qzmd_testing::Daemon> m_daemon;
    detail::DOVmFiniHelper m_core;
};

TEST_F(SessionQzmd, ListenerGetsRecordsAndOpaquePayloadsAndSurvivesAThrowingHandler) {
    CoreLogCapture::Instance().Take();
    Recorder listener;
    {
        DOVmSession session("apitest", "7500", "", 0);
        DOVmListenerHandle handle = session.CreateListener("API.TEST.RECORDS", &listener);
        ASSERT_NE(handle.registration, nullptr);
        EXPECT_EQ(handle.subject.GetText(), "API.TEST.RECORDS");
        EXPECT_EQ(listener.StartedListeners(), 1);
        session.CreateTimer(&listener, 0, false);

        api_testing::ApiRecord unlucky, sent;
        unlucky.number = 13;
        sent.number = 5;
        sent.text = "position";
        api_testing::ApiRecord unknown;
        std::string unknownBytes = api_testing::Written(unknown);
        const uint16_t code = api_testing::kUnregisteredCode;
        std::memcpy(&unknownBytes[4], &code, 2);
        ASSERT_TRUE(PostMessage(handle.registration, "API.TEST.RECORDS", api_testing::Written(unlucky)));
        ASSERT_TRUE(PostMessage(handle.registration, "API.TEST.RECORDS", unknownBytes));
        ASSERT_TRUE(PostMessage(handle.registration, "API.TEST.RECORDS", api_testing::Written(sent)));
        ASSERT_TRUE(PostMessage(handle.registration, "API.TEST.RECORDS", "VI"));
        RunUntilSeen(session, listener, 2);
        listener.Close();
    }
    ASSERT_EQ(listener.seen.size(), 2u);
    EXPECT_TRUE(listener.seen[0].record);
    EXPECT_EQ(listener.seen[0].subject, "API.TEST.RECORDS");
    EXPECT_EQ(listener.seen[0].number, 5);
    EXPECT_EQ(listener.seen[0].text, "position");
    EXPECT_FALSE(listener.seen[0].hadReply);
    EXPECT_FALSE(listener.seen[1].record);
    EXPECT_EQ(listener.seen[1].text, "VI");
    EXPECT_EQ(listener.ticks, 1);
    const auto lines = CoreLogCapture::Instance().Take();
    ASSERT_EQ(CoreLogCapture::Count(lines, 10000708), 1u);
    ASSERT_EQ(CoreLogCapture::Count(lines, 10000709), 1u);
    for (const auto& l : lines) {
        if (l.id == 10000708) {
            EXPECT_EQ(l.text, "std::exception, DOVmCallback::onData: unlucky record");
        }
        if (l.id == 10000709) {
            EXPECT_EQ(l.text.rfind("DOVMessaging, line: 834 ", 0), 0u) << l.text;
        }
    }
}

// The facade's error hooks run once for a record that cannot be created, in mode 1 and in
// order, with the reason the line-834 report gives; a state of 1 left by a hook is 0 after the
// run. Records that can be read and opaque payloads run no hook.
TEST_F(SessionQzmd, ARecordThatCannotBeCreatedRunsTheErrorHooks) {
    struct Call {
        std::string hook;
        int32_t mode;
        int32_t state;
        std::string text;
    };
    static std::vector<Call> calls;  // the hooks run on this thread, the event loop's
    calls.clear();
    DOVErrorHookRegistry* chain = GetDOVErrorHookRegistry();
    ASSERT_EQ(chain, GetDOVErrorHookRegistry());
    chain->Add([](qz_hook_ns::HookContext& c, const DOVErrorHookArg& a) {
        calls.push_back({"second", c.mode, c.state, a.text});
    }, 20);
    chain->Add([](qz_hook_ns::HookContext& c, const DOVErrorHookArg& a) {
        calls.push_back({"first", c.mode, c.state, a.text});
        c.state = 1;
    }, 10);
    CoreLogCapture::Instance().Take();
    Recorder listener;
    {
        DOVmSession session("apitest", "7500", "", 0);
        DOVmListenerHandle handle = session.CreateListener("API.TEST.HOOKS", &listener);
        api_testing::ApiRecord unknown, sent;
        std::string unknownBytes = api_testing::Written(unknown);
        const uint16_t code = api_testing::kUnregisteredCode;
        std::memcpy(&unknownBytes[4], &code, 2);
        sent.number = 5;
        ASSERT_TRUE(PostMessage(handle.registration, "API.TEST.HOOKS", api_testing::Written(sent)));
        ASSERT_TRUE(PostMessage(handle.registration, "API.TEST.HOOKS", unknownBytes));
        ASSERT_TRUE(PostMessage(handle.registration, "API.TEST.HOOKS", "not a record"));
        RunUntilSeen(session, listener, 2);
        listener.Close();
    }
    const auto lines = CoreLogCapture::Instance().Take();
    std::string reason;
    for (const auto& l : lines) {
        const std::string prefix = "DOVMessaging, line: 834 ";
        if (l.id == 10000709 && l.text.rfind(prefix, 0) == 0)
            reason = l.text.substr(prefix.size(), l.text.find(" (subject ") - prefix.size());
    }
    ASSERT_FALSE(reason.empty());
    EXPECT_EQ(listener.seen.size(), 2u);
    ASSERT_EQ(calls.size(), 2u);
    const std::string text = "DOV (error): exception creating object: " + reason;
    EXPECT_EQ(calls[0].hook, "first");
    EXPECT_EQ(calls[1].hook, "second");
    for (const Call& c : calls) {
        EXPECT_EQ(c.mode, 1) << c.hook;
        EXPECT_EQ(c.text, text) << c.hook;
    }
    EXPECT_EQ(calls[0].state, 0);
    EXPECT_EQ(calls[1].state, 1);  // what the first hook set, during the run
    {
        qz_coreutils_ns::QZCriticalSectionLock lock(chain->Lock());
        EXPECT_EQ(chain->Context().state, 0);
        EXPECT_EQ(chain->Context().mode, 0);
        chain->Context().state = 3;  // the next run empties the chain
    }
    chain->RunInMode(1, DOVErrorHookArg{});
    chain->Context().state = 0;
    EXPECT_EQ(chain->Count(), 0u);
}

// Answers each request on its reply address with the number plus one.
class Answerer : public NonSelfDeletingDOVmCallback {
public:
    void HandleData(DOVmSession&, const DOVmSubject&, DOVmSender* reply, Streamable* object,
                    const DOVmListenerHandle&) override {
        auto* request = dynamic_cast<api_testing::ApiRecord*>(object);
        if (request == nullptr || reply == nullptr) return;
        ++answered;
        api_testing::ApiRecord answer;
        answer.number = request->number + 1;
        answer.text = "re: " + request->text;
        reply->Send(answer);
    }
    int answered = 0;
};

// Sends its request from the event loop, when its timer ticks.
class Requester : public Recorder {
public:
    void HandleTimer(DOVmSession& session, DOVmTimerHandle&) override {
        api_testing::ApiRecord request;
        request.number = 41;
        request.text = "limits?";
        DOVmSender sender = session.CreateSender("API.TEST.REQUESTS", 0);
        sender.SendWithReply(request, inbox);
    }
    DOVmSubject inbox;
};

TEST_F(SessionQzmd, RequestSentWithAReplyAddressIsAnsweredThroughTheReplySender) {
    Answerer server;
    Requester client;
    {
        DOVmSession session("apitest", "7500", "", 0);
        session.CreateListener("API.TEST.REQUESTS", &server);
        // The stand-in daemon leaves address inboxes as they were asked for (address and port
        // 0), so the answers come back on a named reply subject.
        session.CreateListener("API.TEST.ANSWERS", &client);
        client.inbox = DOVmSubject("API.TEST.ANSWERS", 7500);
        session.CreateTimer(&client, 0, false);
        RunUntilSeen(session, client, 1);
        server.Close();
        client.Close();
    }
    EXPECT_EQ(server.answered, 1);
    ASSERT_EQ(client.seen.size(), 1u);
    EXPECT_TRUE(client.seen[0].record);
    EXPECT_EQ(client.seen[0].number, 42);
    EXPECT_EQ(client.seen[0].text, "re: limits?");
}

// A listener that tells a waiting peer process, from its event loop, that it listens.
class ReadyRecorder : public Recorder {
public:
    void HandleTimer(DOVmSession&, DOVmTimerHandle&) override {
        const char ready = 'r';
        EXPECT_EQ(::write(readyFd, &ready, 1), 1);
    }
    int readyFd = -1;
};

// The peer: waits for the word, then sends one record on the subject through its own
// connection to the daemon.
[[noreturn]] void RunPeer(uint16_t port, int readyFd) {
    ::alarm(20);
    char ready = 0;
    if (::read(readyFd, &ready, 1) != 1) ::_exit(2);
    int rc = 3;
    {
        detail::DOVmFiniHelper core;
        QZMInitSettings settings;
        settings.usRequestPort = port;
        if (core.Init(&settings)) {
            try {
                DOVmSession session("peer", "7500", "", 0);
                DOVmSender sender = session.CreateSender("API.TEST.PEER", 0);
                api_testing::ApiRecord record;
                record.number = 7;
                record.text = "from another process";
                sender.Send(record);
                rc = 0;
            } catch (const QZMException&) {
                rc = 4;
            } catch (const std::exception&) {
                rc = 5;
            }
        }
    }
    ::_exit(rc);
}

class PeerQzmd : public SessionQzmd {
protected:
    void SetUp() override {
        ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
        ::unsetenv("QZM_SMQ_REQUEST_PORT");
        m_port = qzmd_testing::FreePort();
        m_daemon = std::make_unique<qzmd_testing::Daemon>(m_env, m_port, "apipeer");
        ASSERT_TRUE(m_daemon->Up());
    }
    // Forks the peer before this process starts its messaging client (with message
    // time-stamping when asked), runs the listener's session until it has heard the peer's
    // record, and gives the peer's wait status.
    int HearThePeer(ReadyRecorder& listener, bool timestamping = false) {
        int fds[2];
        if (::pipe(fds) != 0) return -1;
        const pid_t peer = ::fork();
        if (peer < 0) return -1;
        if (peer == 0) {
            ::close(fds[1]);
            RunPeer(m_port, fds[0]);
        }
        ::close(fds[0]);
        qzm::util::SetMessageTimestamping(timestamping);
        QZMInitSettings settings;
        settings.usRequestPort = m_port;
        EXPECT_TRUE(m_core.Init(&settings));
        listener.readyFd = fds[1];
        {
            DOVmSession session("apitest", "7500", "", 0);
            session.CreateListener("API.TEST.PEER", &listener);
            session.CreateTimer(&listener, 0, false);
            RunUntilSeen(session, listener, 1);
            listener.Close();
        }
        qzm::util::SetMessageTimestamping(false);
        ::close(fds[1]);
        int status = 0;
        for (int i = 0; i < 200 && ::waitpid(peer, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (::waitpid(peer, &status, WNOHANG) == 0) {
            ::kill(peer, SIGKILL);
            ::waitpid(peer, &status, 0);
        }
        return status;
    }
};

TEST_F(PeerQzmd, RecordSentByAnotherProcessArrivesAtTheListenerOfItsSubject) {
    ReadyRecorder listener;
    const int status = HearThePeer(listener);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(listener.seen.size(), 1u);
    EXPECT_TRUE(listener.seen[0].record);
    EXPECT_EQ(listener.seen[0].subject, "API.TEST.PEER");
    EXPECT_EQ(listener.seen[0].number, 7);
    EXPECT_EQ(listener.seen[0].text, "from another process");
}

// Closes itself from its own timer tick on the loop; its close reaction ends the loop.
class ClosingListener : public SelfDeletingDOVmCallback {
public:
    ClosingListener(std::atomic<int>* deletions, DOVmSession* loop) : m_deletions(deletions), m_loop(loop) {}
    ~ClosingListener() override { ++*m_deletions; }
    void HandleTimer(DOVmSession&, DOVmTimerHandle&) override { Close(); }
    void CloseReaction() override {
        m_loop->Stop();
        SelfDeletingDOVmCallback::CloseReaction();
    }

private:
    std::atomic<int>* m_deletions;
    DOVmSession* m_loop;
};

TEST_F(SessionQzmd, SelfDeletingListenerWithSeveralSubjectsIsDeletedOnceWhenClosed) {
    std::atomic<int> deletions{0};
    DOVmSession session("apitest", "7500", "", 0);
    auto* listener = new ClosingListener(&deletions, &session);
    session.CreateListener("API.TEST.ONE", listener);
    session.CreateListener("API.TEST.TWO", listener);
    EXPECT_EQ(listener->StartedListeners(), 2);
    session.CreateTimer(listener, 0, false);
    std::thread watchdog([&] {
        for (int i = 0; i < 200 && deletions.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (deletions.load() == 0) session.Stop();
    });
    session.ProcessEvents();
    watchdog.join();
    EXPECT_EQ(deletions.load(), 1);
}

// Message time-stamping, switched on or off for one test.
class TimestampingSwitch {
public:
    explicit TimestampingSwitch(bool on) { qzm::util::SetMessageTimestamping(on); }
    ~TimestampingSwitch() { qzm::util::SetMessageTimestamping(false); }
};

int32_t References(const qz_smq_ns::PoolSlotHandle& message) {
    return std::atomic_ref<int32_t>(message.Header()->refCount).load();
}

// What a handler sees of its message besides the record: the thread's current message, its
// stamps, and the references held on a message the test keeps a handle of.
class StampRecorder : public ReadyRecorder {
public:
    struct Look {
        bool held = false;
        std::vector<qzm::message::TimingStamp> stamps;
        int32_t keptReferences = 0;
    };
    void HandleData(DOVmSession& session, const DOVmSubject& subject, DOVmSender* reply, Streamable* object,
                    const DOVmListenerHandle& handle) override {
        Look look;
        const qz_smq_ns::PoolSlotHandle* current = qzm::util::GetThreadIPCMessage();
        look.held = current != nullptr && current->IsValid();
        if (look.held) look.stamps = qzm::message::ReadTimingStamps(current->Buffer(), current->Pool()->UsableBufferSize());
        if (kept != nullptr) look.keptReferences = References(*kept);
        looks.push_back(look);
        Recorder::HandleData(session, subject, reply, object, handle);
    }
    std::vector<Look> looks;
    const qz_smq_ns::PoolSlotHandle* kept = nullptr;
};

std::vector<uint32_t> Codes(const std::vector<qzm::message::TimingStamp>& stamps) {
    std::vector<uint32_t> codes;
    for (const auto& s : stamps) codes.push_back(s.code);
    return codes;
}

bool InTickOrder(const std::vector<qzm::message::TimingStamp>& stamps) {
    for (size_t i = 1; i < stamps.size(); ++i)
        if (stamps[i].tick < stamps[i - 1].tick) return false;
    return true;
}

TEST_F(SessionQzmd, WithTimestampingTheHandlerSeesItsStampedMessageElseItIsReleasedFirst) {
    struct {
        bool on;
        std::vector<uint32_t> stamps;
        int32_t referencesDuringHandler;  // the test's own handle, and the thread's when it holds one
    } cases[] = {{true, {40, 50, 51}, 2}, {false, {}, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.on ? "time-stamping on" : "time-stamping off");
        const TimestampingSwitch stamping(c.on);
        StampRecorder listener;
        qz_smq_ns::PoolSlotHandle kept;
        listener.kept = &kept;
        {
            DOVmSession session("apitest", "7500", "", 0);
            DOVmListenerHandle handle = session.CreateListener("API.TEST.STAMPS", &listener);
            api_testing::ApiRecord record;
            record.number = 40;
            ASSERT_TRUE(PostMessage(handle.registration, "API.TEST.STAMPS", api_testing::Written(record), &kept));
            RunUntilSeen(session, listener, 1);
            listener.Close();
        }
        ASSERT_EQ(listener.looks.size(), 1u);
        const StampRecorder::Look& look = listener.looks[0];
        EXPECT_EQ(look.held, c.on);
        EXPECT_EQ(Codes(look.stamps), c.stamps);
        EXPECT_TRUE(InTickOrder(look.stamps));
        EXPECT_EQ(look.keptReferences, c.referencesDuringHandler);
        EXPECT_EQ(listener.seen[0].number, 40);
        // Once the handler returned, only the test's own handle is left, and nothing was stamped
        // without the switch.
        EXPECT_EQ(References(kept), 1);
        const qz_smq_ns::PoolSlotHandle* current = qzm::util::GetThreadIPCMessage();
        EXPECT_TRUE(current == nullptr || !current->IsValid());
        EXPECT_EQ(Codes(qzm::message::ReadTimingStamps(kept.Buffer(), kept.Pool()->UsableBufferSize())), c.stamps);
    }
}

TEST_F(PeerQzmd, ARecordFromAnotherProcessCarriesTheStampsOfItsRoadWhileItsHandlerRuns) {
    StampRecorder listener;
    const int status = HearThePeer(listener, true);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(listener.seen.size(), 1u);
    EXPECT_EQ(listener.seen[0].text, "from another process");
    ASSERT_EQ(listener.looks.size(), 1u);
    EXPECT_TRUE(listener.looks[0].held);
    EXPECT_EQ(Codes(listener.looks[0].stamps), (std::vector<uint32_t>{40, 50, 51}));
    EXPECT_TRUE(InTickOrder(listener.looks[0].stamps));
}

}  // namespace
