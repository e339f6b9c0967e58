// One engine of this process against a scripted peer: the test publishes the peer's messages
// to the engine's inbox and hears what the engine sends on a subject of its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <fstream>
#include <mutex>

#include "config/tests/ConfigTestSupport.h"
#include "core/TransactionCodes.h"
#include "tables/tests/FtpTestFixture.h"

using namespace ftp_test;
using namespace qz_core_ns;

namespace {

class FileTransferEngine : public FtpTest {
protected:
    void Listen(EngineHost& host) {
        host.OnRequestHeard([this](CQZFTP_Ex&, const qz_stream_ns::DOVmSubject&, const Header& h) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_heard.push_back(Event{h.trnCode(), h.requestId(), h.exchange(), h.nElements(), h.trnNumber()});
        });
    }
    std::vector<Event> Heard() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_heard;
    }
    // A message of the scripted peer to the engine's inbox, with the given reply address.
    static void FromPeer(EngineHost& host, const qz_stream_ns::Streamable& record, const std::string& replyTo) {
        qz_stream_ns::DOVmSender(qz_stream_ns::DOVmSubject(host.Inbox(), 0))
            .SendWithReply(record, qz_stream_ns::DOVmSubject(replyTo, 0));
    }
    static Reply Message(int32_t code, int32_t requestId) {
        Reply r;
        r.header.trnCode() = code;
        r.header.requestId() = requestId;
        return r;
    }

    std::mutex m_lock;
    std::vector<Event> m_heard;
};

TEST_F(FileTransferEngine, InitOnceAndCallersThatCannotStartAreRefusedAtTheirDestination) {
    EngineHost& host = Host();
    ASSERT_TRUE(host.Up());
    Listen(host);
    qz_stream_ns::DOVmSession session("again", "0", "", 0);
    EXPECT_EQ(host.Engine().Init(session), kFtpAlreadyInitialised);

    const qz_stream_ns::DOVmSubject here(host.Requests(), 0);
    struct Case {
        const char* name;
        int32_t direction;
        std::string file;
        FileTransferCallback callback;
        int32_t result;
    } cases[] = {
        {"no callback", kTransferReceive, m_env.Dir() + "/f", nullptr, kFtpNotInitialised},
        {"empty name", kTransferReceive, "", &EventRecord::Callback, kFtpBadFileName},
        {"name of 256 characters", kTransferReceive, "/" + std::string(255, 'n'), &EventRecord::Callback,
         kFtpBadFileName},
        {"refused", kTransferRefuse, m_env.Dir() + "/f", &EventRecord::Callback, kFtpRefused},
        {"no file to send", kTransferSend, m_env.Dir() + "/missing", &EventRecord::Callback, kFtpCannotOpen},
        {"no folder to write in", kTransferReceive, m_env.Dir() + "/missing/f", &EventRecord::Callback,
         kFtpCannotOpen},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        Reply envelope;
        EXPECT_EQ(host.Engine().Request(c.direction, here, envelope, c.file.c_str(), c.callback, 0, kTransferBinary),
                  c.result)
            << c.name;
        ++n;
        ASSERT_TRUE(WaitUntil([&] { return Heard().size() == n; }, 3000)) << c.name;
        EXPECT_EQ(Heard().back().code, QZ_FTP_FAILED) << c.name;
        EXPECT_EQ(Heard().back().trnNumber, c.result) << c.name;
        EXPECT_EQ(Heard().back().nElements, 0) << c.name;
        EXPECT_TRUE(host.Engine().IsIdle()) << c.name;
    }
    // Every refusal but the one without a callback is reported to the caller's callback.
    EXPECT_EQ(EventRecord::Get().Events().size(), n - 1);
    for (const Event& e : EventRecord::Get().Events()) EXPECT_EQ(e.exchange, -1);

    EXPECT_EQ(host.Engine().Shutdown(), 0);
    EXPECT_EQ(host.Engine().Init(session), 0);
    host.Engine().Shutdown();
    session.Stop();
}

TEST_F(FileTransferEngine, OnlyThePeersMessagesOfTheTransferCount) {
    EngineHost& host = Host();
    ASSERT_TRUE(host.Up());
    Listen(host);
    const std::string target = m_env.Dir() + "/target";
    // Nothing is handled while idle.
    FromPeer(host, Message(QZ_FTP_ACK, 1), "SCRIPTED.PEER");
    const int32_t id = host.Request(kTransferReceive, host.Requests(), target, kTransferBinary);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(WaitUntil([&] { return Heard().size() == 1; }, 3000));
    EXPECT_EQ(Heard()[0].requestId, id);

    // Before the acknowledgement only an acknowledgement can name the peer.
    FromPeer(host, Message(QZ_FTP_BEGIN, id), "SCRIPTED.PEER");
    FromPeer(host, Message(QZ_FTP_ACK, id + 1), "SCRIPTED.PEER");
    FromPeer(host, Message(QZ_FTP_ACK, id), "SCRIPTED.PEER");
    // A message with the engine's own inbox as reply address, from someone else, with another
    // request id, a binary block that is no block: all dropped.
    FromPeer(host, Message(12345, id), host.Inbox());
    FromPeer(host, Message(12345, id), "SOMEONE.ELSE");
    FromPeer(host, Message(12345, id + 1), "SCRIPTED.PEER");
    BinaryData notABlock;
    notABlock.m_cHeader.trnCode() = QZ_FTP_BEGIN;
    notABlock.m_cHeader.requestId() = id;
    FromPeer(host, notABlock, "SCRIPTED.PEER");
    BinaryData foreignBlock;
    foreignBlock.m_cHeader.trnCode() = QZ_FTP_REPLY;
    foreignBlock.m_cHeader.requestId() = id;
    foreignBlock.m_sData = "FOREIGN";
    FromPeer(host, foreignBlock, "SOMEONE.ELSE");
    // Codes the engine does not act on reach the callback only.
    FromPeer(host, Message(QZ_FTP_BEGIN, id), "SCRIPTED.PEER");
    FromPeer(host, Message(12345, id), "SCRIPTED.PEER");
    ASSERT_TRUE(WaitUntil([&] { return EventRecord::Get().Events().size() >= 3; }, 3000));
    EXPECT_EQ(Codes(EventRecord::Get().Events()), (std::vector<int32_t>{QZ_FTP_ACK, QZ_FTP_BEGIN, 12345}));
    EXPECT_FALSE(host.Engine().IsIdle());

    // The peer's own block is written and acknowledged to it.
    BinaryData block;
    block.m_cHeader.trnCode() = QZ_FTP_REPLY;
    block.m_cHeader.requestId() = id;
    block.m_sData = "PEER";
    FromPeer(host, block, "SCRIPTED.PEER");
    ASSERT_TRUE(EventRecord::Get().WaitFor(QZ_FTP_REPLY));
    // The peer gives up: the transfer ends, the target never appears.
    Reply failed = Message(QZ_FTP_FAILED, id);
    failed.header.trnNumber() = -6;
    qz_stream_ns::DOVmSender(qz_stream_ns::DOVmSubject(host.Inbox(), 0)).Send(failed);
    ASSERT_TRUE(EventRecord::Get().WaitFor(QZ_FTP_FAILED));
    EXPECT_EQ(EventRecord::Get().Events().back().trnNumber, -6);
    EXPECT_TRUE(host.Engine().IsIdle());
    EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace

namespace {

// The log lines of the captured loggers with the text.
int LinesWith(const std::string& log, const std::string& text) {
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

}  // namespace

// An acceptor that sends a binary file: a message of another transfer or another host's address
// from the peer breaks the transfer off ("FTP error from peer"), without a word to the peer or a
// callback; the same from anyone else is only ignored.
TEST_F(FileTransferEngine, APeerThatNamesAnotherTransferOrHostEndsTheSendingSide) {
    EngineHost& host = Host();
    ASSERT_TRUE(host.Up());
    Listen(host);
    const std::string source = m_env.Dir() + "/source";
    std::ofstream(source, std::ios::binary) << std::string(3 * kFtpBinaryBlockSize, 'x');
    const int32_t peer = static_cast<int32_t>(inet_addr("10.0.0.7"));
    struct Case {
        const char* name;
        int32_t requestId;  // of the peer's QZ_FTP_NEXT; 0: the transfer's
        int32_t address;    // its nElements
    };
    const int32_t otherHost = static_cast<int32_t>(inet_addr("10.0.0.8"));
    for (const Case& c : {Case{"another transfer", 78, peer}, Case{"another host", 0, otherHost}}) {
        config_test::Log().Clear();
        const size_t events = EventRecord::Get().Events().size();
        Header request;
        request.trnCode() = 18590;
        request.requestId() = 77;
        request.nElements() = peer;
        const size_t before = host.HeardCount();
        ASSERT_EQ(host.Engine().Accept(kTransferSend, qz_stream_ns::DOVmSubject(host.Requests(), 0), request,
                                       source.c_str(), &EventRecord::Callback, 0, kTransferBinary),
                  0)
            << c.name;
        // QZ_FTP_ACK, QZ_FTP_BEGIN and the first block.
        ASSERT_TRUE(WaitUntil([&] { return host.HeardCount() >= before + 3; }, 3000)) << c.name;
        Reply next = Message(QZ_FTP_NEXT, c.requestId != 0 ? c.requestId : 77);
        next.header.nElements() = c.address;
        // From another subject: ignored, the transfer goes on.
        FromPeer(host, next, "SOMEONE.ELSE");
        FromPeer(host, next, host.Requests());
        ASSERT_TRUE(WaitUntil([&] { return host.Engine().IsIdle(); }, 3000)) << c.name;
        const std::string log = config_test::Log().Take();
        EXPECT_EQ(LinesWith(log, "10002537 | CQZFTP::OnData: Ignoring unexpected reply"), 2) << log;
        EXPECT_EQ(LinesWith(log, "INFO | 10001003 | FTP error from peer"), 1) << log;
        WaitUntil([] { return false; }, 300);
        EXPECT_EQ(host.HeardCount(), before + 3) << c.name;  // nothing more was sent
        EXPECT_EQ(EventRecord::Get().Events().size(), events) << c.name;
    }
}

// An acceptor told the host the request came from takes the transfer's messages only from that
// host, whatever reply address and request id they name; this test process is another host.
TEST_F(FileTransferEngine, AnAcceptorTakesMessagesOnlyFromTheHostTheRequestCameFrom) {
    EngineHost& host = Host();
    ASSERT_TRUE(host.Up());
    Listen(host);
    const std::string target = m_env.Dir() + "/target";
    Header request;
    request.trnCode() = 18590;
    request.requestId() = 91;
    config_test::Log().Clear();
    ASSERT_EQ(host.Engine().Accept(kTransferReceive, qz_stream_ns::DOVmSubject(host.Requests(), 0), request,
                                   target.c_str(), &EventRecord::Callback, 0, kTransferBinary, 0,
                                   inet_addr("10.0.0.7")),
              0);
    ASSERT_TRUE(WaitUntil([&] { return Heard().size() == 1; }, 3000));  // the acknowledgement
    const size_t events = EventRecord::Get().Events().size();
    BinaryData block;
    block.m_cHeader.trnCode() = QZ_FTP_REPLY;
    block.m_cHeader.requestId() = 91;
    block.m_sData = "FORGED";
    FromPeer(host, block, host.Requests());
    FromPeer(host, Message(QZ_FTP_COMPLETE, 91), host.Requests());
    FromPeer(host, Message(QZ_FTP_END, 91), host.Requests());
    // Each is logged as it is dropped.
    std::string log;
    EXPECT_TRUE(WaitUntil(
        [&] {
            log += config_test::Log().Take();
            return LinesWith(log, "10002537 | CQZFTP::OnData: Ignoring unexpected reply") == 3;
        },
        3000))
        << log;
    EXPECT_FALSE(host.Engine().IsIdle());
    EXPECT_EQ(Heard().size(), 1u);  // no QZ_FTP_NEXT, no QZ_FTP_ACCEPT
    EXPECT_EQ(EventRecord::Get().Events().size(), events);
    EXPECT_FALSE(std::filesystem::exists(target));
}
