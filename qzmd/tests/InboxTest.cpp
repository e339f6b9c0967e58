// Address inboxes end to end: processes on the messaging client library open inboxes through
// the daemon, which gives each its own address; an answer sent to an inbox as reply address
// arrives there and nowhere else.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/api/DOVmSession.h"
#include "messaging/client/QZMInit.h"
#include "messaging/testing/DaemonProcess.h"
#include "stream/ClassRegistration.h"
#include "stream/CoreClass.h"
#include "stream/StreamContext.h"

namespace {

using namespace qz_stream_ns;

constexpr uint16_t kNoteCode = 4731;
constexpr const char* kQuestions = "QZMD.TEST.INBOX.ASK";

// The one record of these processes: a text.
class InboxNote : public CoreClass {
public:
    StreamContext& Stream(StreamContext& ctx, int mode) override {
        CoreClass::Stream(ctx, mode);
        if (mode == kStreamWrite) ctx.WriteString("text", text);
        else ctx.ReadString(text);
        return ctx;
    }
    VerClsId GetVerClsId() const override;
    std::string text;
};

QZ_DEFINE_VERCLSID(InboxNote, kNoteCode, "InboxNote")

InboxNote Note(const std::string& text) {
    InboxNote n;
    n.text = text;
    return n;
}

// Writes one line (a text ended by '\n') to the pipe.
void WriteLine(int fd, const std::string& text) {
    const std::string line = text + "\n";
    EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
}

// Reads the pipe's lines until the count is reached, the pipe ends or the time is up.
class LineReader {
public:
    explicit LineReader(int fd) : m_fd(fd) {}
    bool WaitFor(size_t count, int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (lines.size() < count) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            pollfd p{m_fd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
            char buffer[256];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) return false;
            m_partial.append(buffer, static_cast<size_t>(n));
            for (size_t at = m_partial.find('\n'); at != std::string::npos; at = m_partial.find('\n')) {
                lines.push_back(m_partial.substr(0, at));
                m_partial.erase(0, at + 1);
            }
        }
        return true;
    }
    std::vector<std::string> lines;

private:
    int m_fd;
    std::string m_partial;
};

// Hears what arrives on an inbox or a subject; answers questions when it is the answerer.
class Hearer : public NonSelfDeletingDOVmCallback {
public:
    void HandleData(DOVmSession&, const DOVmSubject&, DOVmSender* reply, Streamable* object,
                    const DOVmListenerHandle&) override {
        auto* note = dynamic_cast<InboxNote*>(object);
        if (note == nullptr) return;
        if (answer) {
            if (reply != nullptr) reply->Send(Note("answer to " + note->text));
            return;
        }
        std::lock_guard<std::mutex> guard(lock);
        heard.push_back(note->text);
        if (reportFd >= 0) WriteLine(reportFd, note->text);
    }
    // A tick on the event loop: the loop runs and the listener's queue takes messages.
    void HandleTimer(DOVmSession&, DOVmTimerHandle&) override {
        if (onLoop) onLoop();
    }
    std::vector<std::string> Heard() {
        std::lock_guard<std::mutex> guard(lock);
        return heard;
    }
    std::function<void()> onLoop;
    bool answer = false;
    int reportFd = -1;
    std::mutex lock;
    std::vector<std::string> heard;
};

// The body of a child process with its messaging client up; the exit code 0 when it ran,
// 3 when the client could not start.
template <class Body>
[[noreturn]] void RunChild(uint16_t port, Body body) {
    ::alarm(30);
    int rc = 3;
    {
        detail::DOVmFiniHelper core;
        QZMInitSettings settings;
        settings.usRequestPort = port;
        if (core.Init(&settings)) {
            body();
            rc = 0;
        }
    }
    ::_exit(rc);
}

// A child process: answers every question with the reply address as subject.
void Answer(int reportFd, int controlFd) {
    Hearer answerer;
    answerer.answer = true;
    {
        DOVmSession session("answerer", "0", "", 0);
        session.CreateListener(kQuestions, &answerer);
        answerer.onLoop = [reportFd] { WriteLine(reportFd, "ready"); };
        session.CreateTimer(&answerer, 0, false);
        std::thread loop([&session] { session.ProcessEvents(); });
        char c;
        while (::read(controlFd, &c, 1) > 0) {
        }
        session.Stop();
        loop.join();
    }
    answerer.Close();
}

// A child process: opens an inbox, reports its text, asks one question with the inbox as reply
// address when told to and reports every note the inbox hears.
void OwnInbox(int reportFd, int controlFd) {
    Hearer inbox;
    {
        DOVmSession session("owner", "0", "", 0);
        const DOVmListenerHandle handle = session.CreateInbox(&inbox);
        const DOVmSubject subject = handle.subject;
        inbox.onLoop = [&] {
            WriteLine(reportFd, subject.GetText());
            inbox.reportFd = reportFd;
        };
        session.CreateTimer(&inbox, 0, false);
        std::thread loop([&session] { session.ProcessEvents(); });
        char c;
        if (::read(controlFd, &c, 1) == 1)
            DOVmSender(DOVmSubject(kQuestions, 0)).SendWithReply(Note("question of the child"), subject);
        while (::read(controlFd, &c, 1) > 0) {
        }
        session.Stop();
        loop.join();
    }
    inbox.Close();
}

struct Child {
    pid_t pid = -1;
    int report = -1;   // the child's lines
    int control = -1;  // closed to end the child
};

template <class Body>
Child Fork(Body body) {
    int report[2], control[2];
    EXPECT_EQ(::pipe(report), 0);
    EXPECT_EQ(::pipe(control), 0);
    Child c;
    c.pid = ::fork();
    if (c.pid == 0) {
        ::close(report[0]);
        ::close(control[1]);
        body(report[1], control[0]);
    }
    ::close(report[1]);
    ::close(control[0]);
    c.report = report[0];
    c.control = control[1];
    return c;
}

// Ends the child; its exit status (-1 when it had to be killed).
int End(Child& c) {
    ::close(c.control);
    int status = 0;
    for (int i = 0; i < 200 && ::waitpid(c.pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (::waitpid(c.pid, &status, WNOHANG) == 0) {
        ::kill(c.pid, SIGKILL);
        ::waitpid(c.pid, &status, 0);
        status = -1;
    }
    ::close(c.report);
    return status;
}

bool IsCompletedInbox(const std::string& text) {
    qzm::message::cSubject s(text.c_str(), 0, 1);
    return text.rfind("_INBOX.", 0) == 0 && s.GetKind() == qzm::message::cSubject::kAddressInbox &&
           s.GetAddress() != 0 && s.GetPortWord() != 0;
}

TEST(InboxTest, AnAnswerToAnInboxArrivesThereAndNeverAtAnotherProcesssInbox) {
    ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
    ::unsetenv("QZM_SMQ_REQUEST_PORT");
    qzmd_testing::TestEnvironment env;
    const uint16_t port = qzmd_testing::FreePort();
    ASSERT_NE(port, 0);
    qzmd_testing::Daemon daemon(env, port, "inbox");
    ASSERT_TRUE(daemon.Up());
    // The children are forked before this process starts its messaging client.
    Child answerer = Fork([port](int report, int control) { RunChild(port, [=] { Answer(report, control); }); });
    Child owner = Fork([port](int report, int control) { RunChild(port, [=] { OwnInbox(report, control); }); });
    LineReader answererLines(answerer.report), ownerLines(owner.report);
    ASSERT_TRUE(answererLines.WaitFor(1, 10000));
    ASSERT_TRUE(ownerLines.WaitFor(1, 10000));
    const std::string childInbox = ownerLines.lines[0];
    EXPECT_TRUE(IsCompletedInbox(childInbox)) << childInbox;

    detail::DOVmFiniHelper core;
    QZMInitSettings settings;
    settings.usRequestPort = port;
    ASSERT_TRUE(core.Init(&settings));
    Hearer mine;
    std::string myInbox;
    {
        DOVmSession session("asker", "0", "", 0);
        const DOVmListenerHandle handle = session.CreateInbox(&mine);
        const DOVmSubject subject = handle.subject;
        myInbox = subject.GetText();
        mine.onLoop = [&] { DOVmSender(DOVmSubject(kQuestions, 0)).SendWithReply(Note("question of the parent"), subject); };
        session.CreateTimer(&mine, 0, false);
        std::thread loop([&session] { session.ProcessEvents(); });
        EXPECT_TRUE(qzmd_testing::WaitUntil([&] { return !mine.Heard().empty(); }, 5000));
        ASSERT_EQ(::write(owner.control, "a", 1), 1);
        EXPECT_TRUE(ownerLines.WaitFor(2, 5000));
        // Nothing more comes to either inbox.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_FALSE(ownerLines.WaitFor(3, 100));
        session.Stop();
        loop.join();
    }
    mine.Close();
    EXPECT_TRUE(IsCompletedInbox(myInbox)) << myInbox;
    EXPECT_NE(myInbox, childInbox);
    EXPECT_EQ(mine.Heard(), std::vector<std::string>({"answer to question of the parent"}));
    EXPECT_EQ(ownerLines.lines, std::vector<std::string>({childInbox, "answer to question of the child"}));
    EXPECT_EQ(End(owner), 0);
    EXPECT_EQ(End(answerer), 0);
    core.Release();
    // The daemon keyed each inbox by the address it gave.
    EXPECT_TRUE(daemon.LogHas("StartListen on subject " + myInbox + " "));
    EXPECT_TRUE(daemon.LogHas("StartListen on subject " + childInbox + " "));
}

}  // namespace

QZ_REGISTER_RECORD_CLASS(InboxNote, kNoteCode, "InboxNote", qz_stream_ns::DOVFactory<InboxNote>);
