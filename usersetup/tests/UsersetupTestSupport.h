#pragma once
// Test support of the fast layer and the data tables: captured log lines, a test with its own
// daemon and a running fast session, the datatable_peer program as a far side, and owners that
// record what they hear.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "coreutils/log/LogStream.h"
#include "coreutils/log/QZLogger.h"
#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/client/QZMInit.h"
#include "messaging/testing/DaemonProcess.h"
#include "platform/testing/TestEnvironment.h"
#include "stream/FastStreamBuffer.h"
#include "stream/StreamContext.h"
#include "stream/tests/TestBytes.h"
#include "usersetup/DataTableHandler.h"
#include "usersetup/FastDataHandler.h"
#include "usersetup/FastSession.h"

namespace usersetup_test {

using qz_platform_testing::ChildProcess;
using qz_platform_testing::Slurp;
using qz_platform_testing::TestEnvironment;
using qz_platform_testing::WaitUntil;
using qz_stream_test::Hex;
using qz_stream_test::ToHex;

// The text of the exception of type E the call throws ("<none>" when it throws nothing).
template <class E>
std::string TextOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const E& e) {
        return e.what();
    }
    return "<none>";
}
inline std::string ErrorOf(const std::function<void()>& call) { return TextOf<qz_datatable_ns::DatatableException>(call); }
inline std::string LogicError(const std::function<void()>& call) { return TextOf<std::logic_error>(call); }

// The lines of one logger, kept from the first use on (the logger keeps its stream until exit).
class LogCapture {
public:
    struct Line {
        int32_t severity;
        uint32_t id;
        std::string text;
    };
    static LogCapture& Core() {
        static LogCapture* capture = new LogCapture(qz_log::GetCoreLogger());
        return *capture;
    }
    static LogCapture& App() {
        static LogCapture* capture = new LogCapture(GetAppLogger());
        return *capture;
    }
    // The lines so far, which are forgotten.
    std::vector<Line> Take() {
        m_logger->WriteOut(true);
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<Line> out;
        out.swap(m_lines);
        return out;
    }
    // The texts of the lines so far with the id (kept).
    std::vector<std::string> Texts(uint32_t id) {
        m_logger->WriteOut(true);
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::string> out;
        for (const Line& l : m_lines)
            if (l.id == id) out.push_back(l.text);
        return out;
    }
    // Every line so far (kept), one per line with its id: the trace a failed wait shows.
    std::string Trace() {
        m_logger->WriteOut(true);
        std::lock_guard<std::mutex> guard(m_lock);
        std::string out;
        for (const Line& l : m_lines) out += std::to_string(l.id) + " " + l.text + "\n";
        return out;
    }
    // Whether a line with the id whose text contains the part arrives within the time.
    bool WaitFor(uint32_t id, const std::string& part, int timeoutMs = 5000) {
        return WaitUntil([&] { return Has(id, part); }, timeoutMs);
    }
    bool Has(uint32_t id, const std::string& part) {
        for (const std::string& t : Texts(id))
            if (t.find(part) != std::string::npos) return true;
        return false;
    }
    void Clear() { Take(); }

private:
    class Stream : public qz_log::LogStream {
    public:
        explicit Stream(LogCapture& owner) : qz_log::LogStream(qz_log::kFormatCustom), m_owner(owner) {}
        void WriteMessage(const qz_log::LogBatch& batch, const std::string&, const std::string&) override {
            std::lock_guard<std::mutex> guard(m_owner.m_lock);
            for (const qz_log::LogItem* item : batch)
                if (item != nullptr) m_owner.m_lines.push_back(Line{item->severity, item->messageId, item->text});
        }

    private:
        LogCapture& m_owner;
    };
    // The logger runs with the capture as its stream: a logger that never started keeps only
    // its first 250 lines.
    explicit LogCapture(qz_log::QZLogger* logger) : m_logger(logger) {
        m_logger->StartWithStream(std::make_shared<Stream>(*this), "usersetup_tests", "");
    }

    qz_log::QZLogger* m_logger;
    std::mutex m_lock;
    std::vector<Line> m_lines;
};

// A test with its own daemon, the messaging client of this process on it, and a fast session
// whose reader thread runs.
class FastSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
        const uint16_t port = qzmd_testing::FreePort();
        ASSERT_NE(port, 0);
        m_daemon = std::make_unique<qzmd_testing::Daemon>(m_env, port, "usqzmd", DaemonOptions());
        ASSERT_TRUE(m_daemon->Up());
        QZMInitSettings settings;
        settings.usRequestPort = port;
        ASSERT_TRUE(m_facade.Init(&settings));
        m_session = std::make_unique<qz_stream_ns::FastSessionThreadBase>("", "0");
        ASSERT_TRUE(m_session->StartSessionThread("TestReader"));
        LogCapture::Core().Clear();
        LogCapture::App().Clear();
    }
    // The daemon's options beyond the fixture's own.
    virtual std::vector<std::string> DaemonOptions() const { return {}; }
    void TearDown() override {
        if (m_session && m_session->IsInitialized()) m_session->Shutdown();
        m_session.reset();
        m_facade.Release();
        if (m_daemon) m_daemon->Stop();
    }
    uint16_t Port() const { return m_daemon->Port(); }
    qz_stream_ns::FastSessionThreadBase& Session() { return *m_session; }
    // A subject only this test uses.
    static std::string OwnSubject(const std::string& what) {
        static std::atomic<int> n{0};
        return "USTEST." + std::to_string(::getpid()) + "." + what + "." + std::to_string(n++);
    }

    TestEnvironment m_env;
    std::unique_ptr<qzmd_testing::Daemon> m_daemon;
    qz_stream_ns::detail::DOVmFiniHelper m_facade;
    std::unique_ptr<qz_stream_ns::FastSessionThreadBase> m_session;
};

// The datatable_peer program on the test's daemon, running the steps it is given.
class Peer {
public:
    Peer(const TestEnvironment& env, uint16_t port, const std::vector<std::string>& steps,
         const std::string& tag = "peer")
        : m_events(env.Dir() + "/" + tag + ".events") {
        std::vector<std::string> argv{std::string(QZ_TEST_BINARY_DIR) + "/usersetup/datatable_peer",
                                      "--port=" + std::to_string(port), "--events=" + m_events};
        for (const std::string& s : steps) argv.push_back("--do=" + s);
        m_child = std::make_unique<ChildProcess>(argv, env.Dir() + "/" + tag + ".out");
    }
    std::string Events() const { return Slurp(m_events); }
    // Whether every step was carried out within the time.
    bool WaitDone(size_t steps, int timeoutMs = 20000) const {
        return WaitUntil([&] { return Count("DONE ") >= steps; }, timeoutMs);
    }
    // The peer's inbox subject, once its session runs.
    std::string Inbox(int timeoutMs = 10000) const {
        std::string inbox;
        WaitUntil(
            [&] {
                const std::string text = Events();
                const size_t at = text.find("INBOX ");
                if (at == std::string::npos) return false;
                inbox = text.substr(at + 6, text.find('\n', at) - at - 6);
                return true;
            },
            timeoutMs);
        return inbox;
    }
    pid_t Pid() const { return m_child->Pid(); }

private:
    size_t Count(const std::string& what) const {
        const std::string text = Events();
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    std::string m_events;
    std::unique_ptr<ChildProcess> m_child;
};

// What an owner heard, kept across threads.
template <class T>
class Collected {
public:
    void Add(const T& item) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_items.push_back(item);
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_items.size();
    }
    // The items once there are n of them, or after the time.
    std::vector<T> Wait(size_t n, int timeoutMs = 10000) {
        WaitUntil([&] { return Count() >= n; }, timeoutMs);
        std::lock_guard<std::mutex> guard(m_lock);
        return m_items;
    }

private:
    std::mutex m_lock;
    std::vector<T> m_items;
};

// An owner of a data-table handler that keeps the messages it hears.
class RecordingTableOwner : public qz_datatable_ns::DataTableCallback {
public:
    void OnDataTableMsg(qz_datatable_ns::DataTableMsg& message) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_messages.push_back(message);
        m_changed.notify_all();
    }
    std::vector<qz_datatable_ns::DataTableMsg> Messages() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_messages;
    }
    bool WaitCount(size_t n, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_messages.size() >= n; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<qz_datatable_ns::DataTableMsg> m_messages;
};

// The text of a cell of the one row of table t, column c, of a message.
inline std::string CellOf(qz_datatable_ns::DataTableMsg& message) {
    qz_datatable_ns::DataTable* t = message.FindTable("t");
    return t != nullptr && t->RowCount() == 1 ? t->GetString(0, "c") : std::string("<none>");
}

}  // namespace usersetup_test
