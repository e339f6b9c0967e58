// File transfers between the engine of this process and ftp_peer, a process of its own,
// through the stand-in daemon.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/TransactionCodes.h"
#include "tables/tests/FtpTestFixture.h"

using namespace ftp_test;
using namespace qz_core_ns;

namespace {

// The files the engines write beside a target while a transfer runs.
int TemporaryFilesBeside(const std::string& target) {
    const std::filesystem::path p(target);
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(p.parent_path()))
        if (e.path().filename().string().rfind("." + p.filename().string() + ".", 0) == 0) ++n;
    return n;
}

int CountOf(const std::vector<Event>& events, int32_t code) {
    int n = 0;
    for (const Event& e : events) n += e.code == code ? 1 : 0;
    return n;
}

class FileTransferEndToEnd : public FtpTest {};

TEST_F(FileTransferEndToEnd, FilesArriveWholeInEitherDirection) {
    struct Case {
        const char* name;
        size_t bytes;
        bool thisSideReceives;
        std::vector<int32_t> receiverEvents;
        std::vector<int32_t> senderEvents;
        // The accepting peer's bound of the file it receives (0: none); past it the file is
        // stopped, the sender told with the refusal's code and the part written removed.
        int peerBound = 0;
        bool arrives = true;
    };
    const Case cases[] = {
        {"empty file, asked for", 0, true,
         {QZ_FTP_ACK, QZ_FTP_BEGIN, QZ_FTP_COMPLETE, QZ_FTP_END}, {QZ_FTP_ACCEPT}},
        {"two blocks, asked for", 8192, true,
         {QZ_FTP_ACK, QZ_FTP_BEGIN, QZ_FTP_REPLY, QZ_FTP_REPLY, QZ_FTP_COMPLETE, QZ_FTP_END},
         {QZ_FTP_NEXT, QZ_FTP_NEXT, QZ_FTP_ACCEPT}},
        {"two blocks, offered", 8192, false,
         {QZ_FTP_BEGIN, QZ_FTP_REPLY, QZ_FTP_REPLY, QZ_FTP_COMPLETE, QZ_FTP_END},
         {QZ_FTP_ACK, QZ_FTP_NEXT, QZ_FTP_NEXT, QZ_FTP_ACCEPT}},
        {"two blocks, offered, as large as the receiver's bound", 8192, false,
         {QZ_FTP_BEGIN, QZ_FTP_REPLY, QZ_FTP_REPLY, QZ_FTP_COMPLETE, QZ_FTP_END},
         {QZ_FTP_ACK, QZ_FTP_NEXT, QZ_FTP_NEXT, QZ_FTP_ACCEPT}, 8192},
        {"offered, one byte over the receiver's bound", 8193, false,
         {QZ_FTP_BEGIN, QZ_FTP_REPLY, QZ_FTP_REPLY, QZ_FTP_FAILED, QZ_FTP_REPLY},
         {QZ_FTP_ACK, QZ_FTP_NEXT, QZ_FTP_NEXT, QZ_FTP_FAILED}, 8192, false},
    };
    EngineHost& host = Host();
    ASSERT_TRUE(host.Up());
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = std::to_string(n++);
        const std::string content = Bytes(c.bytes);
        const std::string source = WriteFile(m_env, "source" + tag, content);
        const std::string target = WriteFile(m_env, "target" + tag, "OLD CONTENT");
        PeerProcess peer(m_env, Port(),
                         {"--role=accept", "--direction=" + std::string(c.thisSideReceives ? "1" : "0"),
                          "--file=" + (c.thisSideReceives ? source : target), "--mode=0",
                          "--max-bytes=" + std::to_string(c.peerBound)});
        ASSERT_TRUE(peer.WaitReady());
        const size_t before = EventRecord::Get().Events().size();
        const int32_t id = host.Request(c.thisSideReceives ? kTransferReceive : kTransferSend, peer.Requests(),
                                        c.thisSideReceives ? target : source, kTransferBinary);
        ASSERT_GT(id, 0);
        const std::vector<int32_t>& expectedMine = c.thisSideReceives ? c.receiverEvents : c.senderEvents;
        const std::vector<int32_t>& expectedPeer = c.thisSideReceives ? c.senderEvents : c.receiverEvents;
        std::vector<Event> mine;
        EXPECT_TRUE(WaitUntil(
            [&] {
                const std::vector<Event> all = EventRecord::Get().Events();
                mine.assign(all.begin() + static_cast<long>(before), all.end());
                return mine.size() >= expectedMine.size() && peer.Events().size() >= expectedPeer.size();
            },
            5000));
        EXPECT_EQ(Codes(mine), expectedMine);
        EXPECT_EQ(Codes(peer.Events()), expectedPeer);
        EXPECT_TRUE(host.Engine().IsIdle());
        for (const Event& e : mine) EXPECT_EQ(e.requestId, id);
        EXPECT_EQ(peer.Result("ACCEPT"), 0);
        if (!c.arrives && !mine.empty()) {
            EXPECT_EQ(mine.back().trnNumber, kFtpRefused);
        }
        EXPECT_EQ(Slurp(target), c.arrives ? content : "OLD CONTENT");
        EXPECT_EQ(Slurp(source), content);
        EXPECT_EQ(TemporaryFilesBeside(target), 0);
    }
}

TEST_F(FileTransferEndToEnd, ALongTextLineTravelsInThreePiecesAndIsWrittenBackUnchanged) {
    EngineHost& host = Host();
    ASSERT_TRUE(host.Up());
    const std::string text = std::string(3000, 'x') + "\n" + "second line\n";
    const std::string source = WriteFile(m_env, "source.txt", text);
    const std::string target = m_env.Dir() + "/target.txt";
    PeerProcess peer(m_env, Port(), {"--role=accept", "--direction=1", "--file=" + source, "--mode=1"});
    ASSERT_TRUE(peer.WaitReady());
    ASSERT_GT(host.Request(kTransferReceive, peer.Requests(), target, kTransferText), 0);
    ASSERT_TRUE(EventRecord::Get().WaitFor(QZ_FTP_END));
    std::vector<int32_t> lengths;
    for (const Event& e : EventRecord::Get().Events())
        if (e.code == QZ_FTP_REPLY) lengths.push_back(e.nElements);
    // Each block carries its piece's length and the NUL: 1247 + 1247 + 507 = 3000 and the line end.
    EXPECT_EQ(lengths, (std::vector<int32_t>{1248, 1248, 508, 13}));
    EXPECT_EQ(Slurp(target), text);
}

TEST_F(FileTransferEndToEnd, ASecondRequestDuringATransferIsRefusedAndTheFirstGoesOn) {
    EngineHost& host = Host();
    ASSERT_TRUE(host.Up());
    std::mutex lock;
    std::vector<Event> heard;
    host.OnRequestHeard([&](CQZFTP_Ex&, const qz_stream_ns::DOVmSubject&, const Header& h) {
        std::lock_guard<std::mutex> guard(lock);
        heard.push_back(Event{h.trnCode(), h.requestId(), h.exchange(), h.nElements(), h.trnNumber()});
    });
    const std::string content = Bytes(3 * 4096);
    const std::string source = WriteFile(m_env, "source", content);
    const std::string target = m_env.Dir() + "/target";
    // The sender stops for a while after its first acknowledged block.
    PeerProcess peer(m_env, Port(),
                     {"--role=accept", "--direction=1", "--file=" + source, "--pause-after=1", "--pause-ms=1500"});
    ASSERT_TRUE(peer.WaitReady());
    const int32_t first = host.Request(kTransferReceive, peer.Requests(), target, kTransferBinary);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(EventRecord::Get().WaitFor(QZ_FTP_REPLY));
    const size_t before = EventRecord::Get().Events().size();

    // The new caller names this process's own request subject, where its refusal is heard.
    EXPECT_EQ(host.Request(kTransferReceive, host.Requests(), m_env.Dir() + "/other", kTransferBinary), kFtpInProgress);
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::lock_guard<std::mutex> guard(lock);
            return !heard.empty();
        },
        3000));
    {
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(heard.size(), 1u);  // the refusal alone: the request never went out
        EXPECT_EQ(heard[0].code, QZ_FTP_FAILED);
        EXPECT_EQ(heard[0].trnNumber, kFtpInProgress);
    }
    EXPECT_FALSE(host.Engine().IsIdle());
    // The first transfer's own events may go on meanwhile; the refused call adds none.
    const std::vector<Event> events = EventRecord::Get().Events();
    for (size_t i = before; i < events.size(); ++i) {
        EXPECT_EQ(events[i].requestId, first) << "event " << i << " code " << events[i].code;
        EXPECT_NE(events[i].code, QZ_FTP_FAILED) << "event " << i;
    }

    ASSERT_TRUE(EventRecord::Get().WaitFor(QZ_FTP_END));
    EXPECT_EQ(Slurp(target), content);
    EXPECT_FALSE(std::filesystem::exists(m_env.Dir() + "/other"));
}

TEST_F(FileTransferEndToEnd, ARefusedRequestLeavesTheTargetAsItWas) {
    EngineHost& host = Host();
    ASSERT_TRUE(host.Up());
    const std::string target = WriteFile(m_env, "target", "OLD CONTENT");
    PeerProcess peer(m_env, Port(), {"--role=accept", "--direction=2", "--file=" + m_env.Dir() + "/whatever"});
    ASSERT_TRUE(peer.WaitReady());
    const int32_t id = host.Request(kTransferReceive, peer.Requests(), target, kTransferBinary);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(EventRecord::Get().WaitFor(QZ_FTP_FAILED));
    const std::vector<Event> events = EventRecord::Get().Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].requestId, id);
    EXPECT_EQ(events[0].trnNumber, kFtpRefused);
    ASSERT_TRUE(peer.WaitLine("ACCEPT"));
    EXPECT_EQ(peer.Result("ACCEPT"), kFtpRefused);
    ASSERT_TRUE(peer.WaitEvent(QZ_FTP_FAILED));
    EXPECT_EQ(peer.Events().front(), (Event{QZ_FTP_FAILED, id, -1, 0, 0}));
    EXPECT_TRUE(host.Engine().IsIdle());
    EXPECT_EQ(Slurp(target), "OLD CONTENT");
    EXPECT_EQ(TemporaryFilesBeside(target), 0);
}

TEST_F(FileTransferEndToEnd, EachSideEndsAloneWhenThePeerFallsSilent) {
    // This side sends and stalls in its callback after the second block; the peer's receiving
    // side times out first, then this side does once it runs again.
    EngineHost& host = Host(800);
    ASSERT_TRUE(host.Up());
    const std::string source = WriteFile(m_env, "source", Bytes(5 * 4096));
    const std::string target = WriteFile(m_env, "target", "OLD CONTENT");
    PeerProcess peer(m_env, Port(), {"--role=accept", "--direction=0", "--file=" + target, "--timeout=300"});
    ASSERT_TRUE(peer.WaitReady());
    EventRecord::Get().StallAt(2);
    const int32_t id = host.Request(kTransferSend, peer.Requests(), source, kTransferBinary);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(peer.WaitEvent(QZ_REQUEST_TIMEOUT));
    EXPECT_EQ(peer.Events().back().requestId, id);
    EventRecord::Get().Release();
    ASSERT_TRUE(EventRecord::Get().WaitFor(QZ_REQUEST_TIMEOUT));
    const Event last = EventRecord::Get().Events().back();
    EXPECT_EQ(last.code, QZ_REQUEST_TIMEOUT);
    EXPECT_EQ(last.requestId, id);
    EXPECT_TRUE(host.Engine().IsIdle());
    EXPECT_EQ(Slurp(target), "OLD CONTENT");
    EXPECT_EQ(TemporaryFilesBeside(target), 0);
}

TEST_F(FileTransferEndToEnd, ABlockFromAThirdProcessIsDropped) {
    EngineHost& host = Host();
    ASSERT_TRUE(host.Up());
    const std::string content = Bytes(3 * 4096);
    const std::string source = WriteFile(m_env, "source", content);
    const std::string target = m_env.Dir() + "/target";
    PeerProcess peer(m_env, Port(),
                     {"--role=accept", "--direction=1", "--file=" + source, "--pause-after=1", "--pause-ms=3000"});
    ASSERT_TRUE(peer.WaitReady());
    const int32_t id = host.Request(kTransferReceive, peer.Requests(), target, kTransferBinary);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(EventRecord::Get().WaitFor(QZ_FTP_REPLY));
    PeerProcess intruder(m_env, Port(),
                         {"--role=inject", "--peer=" + host.Inbox(), "--request-id=" + std::to_string(id)});
    ASSERT_TRUE(intruder.WaitLine("INJECTED", 8000));
    ASSERT_TRUE(EventRecord::Get().WaitFor(QZ_FTP_END, 8000));
    EXPECT_EQ(CountOf(EventRecord::Get().Events(), QZ_FTP_REPLY), 3);
    EXPECT_EQ(Slurp(target), content);
}

TEST_F(FileTransferEndToEnd, ASenderKilledHalfwayLeavesTheOldTargetWhole) {
    EngineHost& host = Host(500);
    ASSERT_TRUE(host.Up());
    const std::string source = WriteFile(m_env, "source", Bytes(6 * 4096));
    const std::string target = WriteFile(m_env, "target", "OLD CONTENT");
    PeerProcess peer(m_env, Port(), {"--role=accept", "--direction=1", "--file=" + source, "--pause-after=1"});
    ASSERT_TRUE(peer.WaitReady());
    const int32_t id = host.Request(kTransferReceive, peer.Requests(), target, kTransferBinary);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(WaitUntil([&] { return CountOf(EventRecord::Get().Events(), QZ_FTP_REPLY) >= 2; }, 5000));
    peer.Kill();
    ASSERT_TRUE(EventRecord::Get().WaitFor(QZ_REQUEST_TIMEOUT));
    EXPECT_EQ(EventRecord::Get().Events().back().requestId, id);
    EXPECT_EQ(Slurp(target), "OLD CONTENT");
    EXPECT_EQ(TemporaryFilesBeside(target), 0);
}

TEST_F(FileTransferEndToEnd, ABlockThatCannotBeWrittenFailsTheTransferOnBothSides) {
    EngineHost& host = Host();
    ASSERT_TRUE(host.Up());
    const std::string source = WriteFile(m_env, "source", Bytes(3 * 4096));
    const std::string target = m_env.Dir() + "/target";
    // The peer may write no more than one block.
    PeerProcess peer(m_env, Port(), {"--role=accept", "--direction=0", "--file=" + target, "--fsize-limit=4096"});
    ASSERT_TRUE(peer.WaitReady());
    const int32_t id = host.Request(kTransferSend, peer.Requests(), source, kTransferBinary);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(EventRecord::Get().WaitFor(QZ_FTP_FAILED));
    const Event failed = EventRecord::Get().Events().back();
    EXPECT_EQ(failed.code, QZ_FTP_FAILED);
    EXPECT_EQ(failed.trnNumber, kFtpWriteFailed);
    EXPECT_EQ(Codes(EventRecord::Get().Events()), (std::vector<int32_t>{QZ_FTP_ACK, QZ_FTP_NEXT, QZ_FTP_FAILED}));
    ASSERT_TRUE(WaitUntil([&] { return peer.Events().size() >= 4; }, 3000));
    EXPECT_EQ(Codes(peer.Events()), (std::vector<int32_t>{QZ_FTP_BEGIN, QZ_FTP_REPLY, QZ_FTP_FAILED, QZ_FTP_REPLY}));
    EXPECT_EQ(peer.Events()[2], (Event{QZ_FTP_FAILED, id, -1, 0, 0}));
    EXPECT_TRUE(host.Engine().IsIdle());
    EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
