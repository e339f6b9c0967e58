// The product-table transfer protocol end to end through the stand-in daemon: the store on its
// own session in this process, its peers (clients, Palv servers, a third process) each on a
// session and an inbox of their own.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <ctime>
#include <mutex>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/SAR_Arrays.h"
#include "core/TransactionCodes.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "messaging/client/DaemonMonitor.h"
#include "tables/ProdTableLoad.h"
#include "tables/ProdTableProtocol.h"
#include "tables/ProdTableServerHooks.h"
#include "tables/tests/FtpTestFixture.h"
#include "tables/tests/ProdTableFixture.h"
#include "tables/tests/ProdTablePeer.h"
#include "tables/tests/ProdTableTestSupport.h"

namespace {

using namespace qz_core_ns;
using namespace pt_test;
using qz_coreutils_ns::QZCriticalSectionLock;
using qz_platform_testing::WaitUntil;

constexpr int kQuietMs = 500;

ProdTableItem Product(int32_t type, int n) {
    char name[16];
    std::snprintf(name, sizeof name, "P%03d", n);
    ProdTableItem item = Item(kXeur, name);
    item.stProd.BlockData().prod_type = type;
    return item;
}

// The store on the host's session, listening on the clients' subject and on the broadcasts.
class ProdTableProtocol : public StoreOnSession {
protected:
    // A table of exchange 5 with the tick table and the products.
    static void FillTable(const std::vector<ProdTableItem>& items) {
        QZCriticalSectionLock guard(PTLock());
        ProdTable& table = *PTFindTable(kXeur, false);
        table.m_iUpdateCounter = 42;
        table.m_iLoaded = 1;
        PTStoreTickTable(kXeur, Ticks("TT1", {{1000, 1}, {5000, 5}}), true);
        for (const ProdTableItem& item : items) PTAddProduct(table, item);
    }
    // A client that drives a chunked load: REQUEST on LOADACC, REQNEXT after each chunk, ACCEPT on END.
    static void DriveLoad(TablePeer& client) {
        client.OnMessage([](TablePeer& peer, const Heard& h) {
            Reply next = TablePeer::Message(0, h.exchange, h.requestId);
            if (h.code == QZ_PRODTBL_LOADACC) {
                next.header.trnCode() = QZ_PRODTBL_REQUEST;
                peer.Send(h.replySubject, next);
            } else if (h.code == QZ_PRODTBL_REPLY && !h.rows.empty()) {
                SAR_ProdID last(1);
                last[0] = h.rows.back();
                next.SetPayload(&last, false);
                next.header.trnCode() = QZ_PRODTBL_REQNEXT;
                peer.Send(h.replySubject, next);
                next.SetPayload(nullptr, false);
            } else if (h.code == QZ_PRODTBL_END) {
                next.header.trnCode() = QZ_PRODTBL_ACCEPT;
                peer.Send(h.replySubject, next);
            }
        });
    }
    // A Palv server taking updates: UPDACC on UPDREQ, REQNEXT after each chunk, WRITE on END.
    static void ServeUpdates(TablePeer& palv) {
        palv.OnMessage([](TablePeer& peer, const Heard& h) {
            if (h.code == QZ_PRODTBL_UPDREQ) {
                Reply accepted = TablePeer::Message(QZ_PRODTBL_UPDACC, h.exchange, h.requestId);
                accepted.header.trnNumber() = h.trnNumber;
                peer.Send(h.replySubject, accepted);
            } else if (h.code == QZ_PRODTBL_REPLY) {
                SAR_ProdID last(1);
                last[0] = h.rows.back();
                Reply next = TablePeer::Message(QZ_PRODTBL_REQNEXT, h.exchange, h.requestId);
                next.header.trnNumber() = h.trnNumber;
                next.SetPayload(&last, false);
                peer.Send(h.replySubject, next);
                next.SetPayload(nullptr, false);
            } else if (h.code == QZ_PRODTBL_END) {
                peer.Send(h.replySubject, TablePeer::Message(QZ_PRODTBL_WRITE, h.exchange, h.requestId));
            }
        });
    }
    static std::vector<size_t> ChunkSizes(TablePeer& peer) {
        std::vector<size_t> out;
        for (const Heard& h : peer.HeardCode(QZ_PRODTBL_REPLY)) out.push_back(h.rows.size());
        return out;
    }
    static Header LoadRequest(TablePeer& client, int32_t exchange, int32_t code = QZ_PRODTBL_LOADREQ) {
        Header header;
        header.trnCode() = code;
        header.exchange() = exchange;
        header.requestId() = 77;
        header.nElements() = static_cast<int32_t>(*qz_coreutils_ns::GetCachedLocalIPAddress(false));
        static_cast<void>(client);
        return header;
    }

};

TEST_F(ProdTableProtocol, AClientLoadIsServedInChunksOfOneProductTypeAndEndsWithTheCounterAndItsAccept) {
    struct Case {
        std::vector<int32_t> types;
        int perType;
        std::vector<size_t> chunks;
    };
    const std::vector<Case> cases = {{{1}, 120, {50, 50, 20}}, {{1, 2, 3}, 40, {40, 40, 40}}};
    for (const Case& c : cases) {
        ResetStore();
        ASSERT_EQ(PTAttachToProdTblEventLoop(m_host->Session(), &Observer, 0), 1);
        std::vector<ProdTableItem> items;
        for (int32_t type : c.types)
            for (int i = 0; i < c.perType; ++i) items.push_back(Product(type, i));
        FillTable(items);
        TablePeer& client = Peer("client");
        DriveLoad(client);
        ASSERT_EQ(PTLoadProdTableAcc(LoadRequest(client, kXeur), client.InboxSubject(), 0), 1);
        ASSERT_EQ(client.Wait(QZ_PRODTBL_END, 1).size(), 1u);
        const Heard loadAcc = client.HeardCode(QZ_PRODTBL_LOADACC).at(0);
        EXPECT_EQ(loadAcc.replySubject, StoreInbox());
        EXPECT_EQ(loadAcc.requestId, 77);
        EXPECT_EQ(client.HeardCode(QZ_TICKTBL_BEGIN).at(0).nElements, 1);
        EXPECT_EQ(client.HeardCode(QZ_TICKTBL_REPLY).at(0).tickTable, "TT1");
        ASSERT_EQ(client.HeardCode(QZ_PRODTBL_BEGIN).size(), 1u);
        EXPECT_EQ(ChunkSizes(client), c.chunks);
        std::set<int32_t> typesOfChunk;
        for (const Heard& h : client.HeardCode(QZ_PRODTBL_REPLY)) {
            typesOfChunk.clear();
            for (const ProdID& id : h.rows) typesOfChunk.insert(id.BlockData().prod_type);
            EXPECT_EQ(typesOfChunk.size(), 1u);
        }
        EXPECT_EQ(client.HeardCode(QZ_PRODTBL_END).at(0).text, "42");
        EXPECT_TRUE(WaitUntil([] { return State(kXeur) == PT_INITIAL_STATE; }, 3000));
        EXPECT_EQ(CoreLogCapture::Count(CoreLogCapture::Instance().Take(), 10001148), 1u);
        m_peers.clear();
    }
}

TEST_F(ProdTableProtocol, ALoadForAnExchangeWithoutTableIsRefusedWithGetTable) {
    TablePeer& client = Peer("client");
    EXPECT_EQ(PTLoadProdTableAcc(LoadRequest(client, kXcme), client.InboxSubject(), 0), 0);
    const auto failed = client.Wait(QZ_PRODTBL_FAILED, 1);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].requestId, PT_ERROR_GET_TABLE);
    const auto lines = CoreLogCapture::Instance().Take();
    const auto texts = TextsOf(lines, 10001143);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("because of an invalid Product Table"), std::string::npos);
    const auto rejected = TextsOf(lines, 10001170);
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_NE(rejected[0].find("to load the XCME Product Table rejected. PT_ERROR_GET_TABLE [-2]"), std::string::npos);
}

void Broadcast(TablePeer& palv, const std::vector<std::string>& products) {
    BroadcastTable(palv, "DODOD.PW.PW.5", kXeur, products, 43);
}

TEST_F(ProdTableProtocol, ABroadcastOfALivePalvServerIsTakenAndAnOmittedProductGoesAtItsEnd) {
    FillTable({});
    TablePeer& stranger = Peer("stranger");
    Broadcast(stranger, {"A", "B", "C"});
    WaitUntil([] { return false; }, kQuietMs);
    EXPECT_EQ(PTGetProductCount(kXeur), 0);
    EXPECT_TRUE(ServerSide::Get().Observed().empty());

    TablePeer& palv = Peer("palv");
    {
        std::lock_guard<std::mutex> guard(ServerSide::Get().lock);
        ServerSide::Get().livePalvServers.insert(palv.Inbox());
    }
    Broadcast(palv, {"A", "B", "C"});
    ASSERT_TRUE(WaitUntil([] { return PTGetProductCount(kXeur) == 3 && State(kXeur) == PT_INITIAL_STATE; }, 4000));
    const std::vector<int32_t> codes = ServerSide::Get().Observed();
    EXPECT_EQ(codes, (std::vector<int32_t>{QZ_TICKTBL_BEGIN, QZ_TICKTBL_REPLY, QZ_TICKTBL_END, QZ_PRODTBL_BEGIN,
                                           QZ_PRODTBL_REPLY, QZ_PRODTBL_END}));
    Broadcast(palv, {"A", "C"});
    ASSERT_TRUE(WaitUntil([] { return PTGetProductCount(kXeur) == 2; }, 4000));
    QZCriticalSectionLock guard(PTLock());
    ProdTable& table = *PTFindTable(kXeur, true);
    EXPECT_EQ(table.m_products.at(1).count("B"), 0u);
    EXPECT_EQ(table.m_products.at(1).count("C"), 1u);
}

TEST_F(ProdTableProtocol, OnlyTheTransactionsPeerEndsIt) {
    FillTable({Product(1, 1)});
    TablePeer& client = Peer("client");
    TablePeer& third = Peer("third");
    ASSERT_EQ(PTLoadProdTableAcc(LoadRequest(client, kXeur), client.InboxSubject(), 0), 1);
    ASSERT_EQ(client.Wait(QZ_PRODTBL_LOADACC, 1).size(), 1u);
    for (int32_t code : {QZ_PRODTBL_UPDATED, QZ_PRODTBL_FAILED, QZ_PRODTBL_ACCEPT}) {
        third.Send(StoreInbox(), TablePeer::Message(code, kXeur, 77));
    }
    WaitUntil([] { return false; }, kQuietMs);
    EXPECT_EQ(State(kXeur), PT_TABLE_SERVER);
    EXPECT_TRUE(ServerSide::Get().Observed().empty());
    client.Send(StoreInbox(), TablePeer::Message(QZ_PRODTBL_ACCEPT, kXeur, 77));
    EXPECT_TRUE(WaitUntil([] { return State(kXeur) == PT_INITIAL_STATE; }, 3000));
    EXPECT_EQ(ServerSide::Get().Observed(), std::vector<int32_t>{QZ_PRODTBL_ACCEPT});
}

TEST_F(ProdTableProtocol, AChunkOfNoOrTooManyRowsIsDroppedAndAsksForNothing) {
    FillTable({});
    for (int32_t rows : {0, 51}) {
        TablePeer& palv = Peer("palv");
        palv.OnMessage([rows](TablePeer& peer, const Heard& h) {
            if (h.code != QZ_PRODTBL_REQUEST) return;
            SAR_ProdTblReply chunk(kPTChunkRows);
            Reply reply = TablePeer::Message(QZ_PRODTBL_REPLY, kXeur, h.requestId);
            reply.header.nElements() = rows;
            reply.SetPayload(&chunk, false);
            peer.Send(h.replySubject, reply);
            reply.SetPayload(nullptr, false);
        });
        ASSERT_NE(PTLoadProdTable(kXeur, palv.InboxSubject(), nullptr, 0), 0);
        ASSERT_EQ(palv.Wait(QZ_PRODTBL_LOADREQ, 1).size(), 1u);
        palv.Send(StoreInbox(), TablePeer::Message(QZ_PRODTBL_LOADACC, kXeur, 0));
        ASSERT_EQ(palv.Wait(QZ_PRODTBL_REQUEST, 1).size(), 1u);
        WaitUntil([] { return false; }, kQuietMs);
        EXPECT_TRUE(palv.HeardCode(QZ_PRODTBL_REQNEXT).empty()) << rows;
        EXPECT_EQ(PTGetProductCount(kXeur), 0);
        EXPECT_EQ(State(kXeur), PT_LOAD_TABLE_PT);
        // The time-out ends it; one of an earlier transaction would not.
        Header timedOut = ServerSide::Get().timeouts.back();
        PTDownloadTimeoutCallback(QZ_REQUEST_TIMEOUT, timedOut.requestId() - 1, kXeur, nullptr, 0);
        EXPECT_EQ(State(kXeur), PT_LOAD_TABLE_PT);
        PTDownloadTimeoutCallback(QZ_REQUEST_TIMEOUT, timedOut.requestId(), kXeur, nullptr, 0);
        EXPECT_EQ(State(kXeur), PT_INITIAL_STATE);
    }
}

TEST_F(ProdTableProtocol, AClientLoadDuringAPalvLoadEndsItAndALaterLoadIsServed) {
    FillTable({Product(1, 1)});
    TablePeer& palv = Peer("palv");
    TablePeer& client = Peer("client");
    ASSERT_NE(PTLoadProdTable(kXeur, palv.InboxSubject(), nullptr, 0), 0);
    ASSERT_EQ(State(kXeur), PT_LOAD_TABLE_PT);
    const int before = ServerSide::Get().processNext.load();
    EXPECT_EQ(PTLoadProdTableAcc(LoadRequest(client, kXeur), client.InboxSubject(), 0), 0);
    const auto texts = TextsOf(CoreLogCapture::Instance().Take(), 10001145);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("Reason: state=PT_LOAD_TABLE_PT, expected PT_INITIAL_STATE"), std::string::npos);
    EXPECT_EQ(State(kXeur), PT_INITIAL_STATE);
    EXPECT_EQ(ServerSide::Get().processNext.load(), before + 1);
    WaitUntil([] { return false; }, kQuietMs);
    EXPECT_TRUE(client.HeardCode(QZ_PRODTBL_FAILED).empty());
    EXPECT_EQ(PTLoadProdTableAcc(LoadRequest(client, kXeur), client.InboxSubject(), 0), 1);
    EXPECT_EQ(client.Wait(QZ_PRODTBL_LOADACC, 1).size(), 1u);
}

TEST_F(ProdTableProtocol, AnUpdateServesTheChangedProductsAndAWriteRaisesTheCounter) {
    FillTable({Product(1, 1), Product(1, 2)});
    TablePeer& palv = Peer("palv", {kPTServerToPalvServer});
    ServeUpdates(palv);
    int previous = 0;
    qz_coreutils_ns::SetApplicationKind(&previous);
    EXPECT_EQ(_UpdateProdTable(kXeur, qz_stream_ns::DOVmSubject(kPTServerToPalvServer, 0), kPTChangedAndStale), 0);
    EXPECT_EQ(CoreLogCapture::Count(CoreLogCapture::Instance().Take(), 10002547), 1u);
    static const int active = 4;
    qz_coreutils_ns::SetApplicationKind(&active);
    ASSERT_NE(_UpdateProdTable(kXeur, qz_stream_ns::DOVmSubject(kPTServerToPalvServer, 0), kPTChangedAndStale), 0);
    EXPECT_EQ(State(kXeur), PT_TABLE_SERVER);
    ASSERT_EQ(palv.Wait(QZ_PRODTBL_UPDATED, 1).size(), 1u);
    qz_coreutils_ns::SetApplicationKind(&previous);
    EXPECT_EQ(ChunkSizes(palv), std::vector<size_t>{2});
    EXPECT_EQ(palv.HeardCode(QZ_PRODTBL_UPDREQ).at(0).trnNumber, kPTChangedAndStale);
    EXPECT_TRUE(WaitUntil([] { return State(kXeur) == PT_INITIAL_STATE; }, 3000));
    EXPECT_EQ(PTGetUpdateCounter(kXeur), 43);
    EXPECT_TRUE(std::filesystem::exists(PTGetProdTableFileName(kXeur)));
    // A table busy with another transaction is not updated.
    ASSERT_NE(PTLoadProdTable(kXeur, palv.InboxSubject(), nullptr, 0), 0);
    qz_coreutils_ns::SetApplicationKind(&active);
    const int32_t rejections = PTGetRejectionCount();
    EXPECT_EQ(_UpdateProdTable(kXeur, qz_stream_ns::DOVmSubject(kPTServerToPalvServer, 0), kPTChangedAndStale), 0);
    qz_coreutils_ns::SetApplicationKind(&previous);
    EXPECT_EQ(PTGetRejectionCount(), rejections + 1);
}

// A client's requests for the next chunk, each naming the product it got last: the rows after
// it, or END after the last one; a product the table does not hold, or none at all, ends the
// transfer with END and the bad product in the log, and nothing is read beyond what came.
TEST_F(ProdTableProtocol, ARequestForTheNextChunkIsServedAfterTheNamedProductOrEndsTheTransfer) {
    std::vector<ProdTableItem> items;
    for (int i = 0; i < 120; ++i) items.push_back(Product(1, i));
    FillTable(items);
    TablePeer& client = Peer("client");
    ASSERT_EQ(PTLoadProdTableAcc(LoadRequest(client, kXeur), client.InboxSubject(), 0), 1);
    const std::vector<Heard> accepted = client.Wait(QZ_PRODTBL_LOADACC, 1);
    ASSERT_EQ(accepted.size(), 1u);
    const int32_t requestId = accepted[0].requestId;
    Reply first = TablePeer::Message(QZ_PRODTBL_REQUEST, kXeur, requestId);
    client.Send(StoreInbox(), first);
    ASSERT_EQ(client.Wait(QZ_PRODTBL_REPLY, 1).size(), 1u);

    enum class Named { kProduct, kEmptyArray, kNoPayload };
    struct Case {
        const char* what;
        Named named;
        int32_t type;
        const char* product;
        int32_t answer;       // QZ_PRODTBL_REPLY or QZ_PRODTBL_END
        size_t rows;          // of the REPLY
        const char* firstRow; // of the REPLY
        const char* badProduct;  // the logged text, or null
    };
    const std::vector<Case> cases = {
        {"after the first chunk", Named::kProduct, 1, "P049", QZ_PRODTBL_REPLY, 50, "P050", nullptr},
        {"within the last chunk", Named::kProduct, 1, "P109", QZ_PRODTBL_REPLY, 10, "P110", nullptr},
        {"after the last product", Named::kProduct, 1, "P119", QZ_PRODTBL_END, 0, "", nullptr},
        {"a product not held", Named::kProduct, 1, "ZZZ", QZ_PRODTBL_END, 0, "", "Bad product 5 ZZZ 1"},
        {"a product type not held", Named::kProduct, 9, "P001", QZ_PRODTBL_END, 0, "", "Bad product 5 P001 9"},
        {"an empty array", Named::kEmptyArray, 0, "", QZ_PRODTBL_END, 0, "", "Bad product 0  0"},
        {"no payload", Named::kNoPayload, 0, "", QZ_PRODTBL_END, 0, "", "Bad product 0  0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = client.All().size();
        Reply next = TablePeer::Message(QZ_PRODTBL_REQNEXT, kXeur, requestId);
        SAR_ProdID one(1);
        SAR_ProdID none(0);
        if (c.named == Named::kProduct) {
            ProdTableItem item = Product(c.type, 0);
            PutText(item.stProd.BlockData().prod_chr, c.product);
            one[0] = item.stProd;
            next.SetPayload(&one, false);
        } else if (c.named == Named::kEmptyArray) {
            next.SetPayload(&none, false);
        }
        client.Send(StoreInbox(), next);
        next.SetPayload(nullptr, false);
        ASSERT_TRUE(WaitUntil([&] { return client.All().size() > before; }, 5000));
        const Heard answer = client.All().at(before);
        EXPECT_EQ(answer.code, c.answer);
        EXPECT_EQ(answer.replySubject, StoreInbox());
        if (c.answer == QZ_PRODTBL_REPLY) {
            ASSERT_EQ(answer.rows.size(), c.rows);
            EXPECT_EQ(PTProductKey(answer.rows.front()), c.firstRow);
        } else {
            EXPECT_EQ(answer.text, "42");
        }
        const auto bad = TextsOf(CoreLogCapture::Instance().Take(), 10001135);
        if (c.badProduct == nullptr) {
            EXPECT_TRUE(bad.empty());
        } else {
            ASSERT_EQ(bad.size(), 1u);
            EXPECT_EQ(bad[0], std::string("Exit product table transaction. ") + c.badProduct);
        }
        // The transfer waits for the client's word: END alone ends nothing on this side.
        EXPECT_EQ(State(kXeur), PT_TABLE_SERVER);
    }
    client.Send(StoreInbox(), TablePeer::Message(QZ_PRODTBL_ACCEPT, kXeur, requestId));
    EXPECT_TRUE(WaitUntil([] { return State(kXeur) == PT_INITIAL_STATE; }, 3000));
}

// What the update timer tells of its pending requests.
struct UpdateEvents : PTUpdateObserver {
    std::mutex lock;
    std::vector<std::string> events;
    void Started(int32_t exchange, const std::string& subject, int32_t requestId) override {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back("started " + std::to_string(exchange) + " " + subject + " " + std::to_string(requestId));
    }
    void TimedOut(int32_t exchange, const std::string& subject) override {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back("timed out " + std::to_string(exchange) + " " + subject);
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
};

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// The process runs as the active server (application kind 4) for the object's life.
class ActiveApplication {
public:
    ActiveApplication() : m_previous(qz_coreutils_ns::GetApplicationKind()) {
        static const int active = 4;
        qz_coreutils_ns::SetApplicationKind(&active);
    }
    ~ActiveApplication() { qz_coreutils_ns::SetApplicationKind(m_previous); }
    ActiveApplication(const ActiveApplication&) = delete;
    ActiveApplication& operator=(const ActiveApplication&) = delete;

private:
    const int* m_previous;
};

// The timer's ticks: a request whose deadline has passed is dropped with its notice; one whose
// table is busy waits for the next tick; once the table is free the update goes to the Palv
// server, which takes it to UPDATED.
TEST_F(ProdTableProtocol, TheUpdateTimerSendsAWaitingUpdateOnceItsTableIsFree) {
    FillTable({Product(1, 1), Product(1, 2)});
    TablePeer& palv = Peer("palv", {kPTServerToPalvServer});
    ServeUpdates(palv);
    TablePeer& loader = Peer("loader");
    const ActiveApplication active;
    ASSERT_NE(PTLoadProdTable(kXeur, loader.InboxSubject(), nullptr, 0), 0);
    ASSERT_EQ(State(kXeur), PT_LOAD_TABLE_PT);
    CoreLogCapture::Instance().Take();

    UpdateEvents events;
    PTUpdateProdTableTimer* timer = PTGetUpdateTimer();
    ASSERT_NE(timer, nullptr);
    timer->AddPendingUpdate(kXeur, kPTServerToPalvServer, &events, Now() + 600);
    timer->AddPendingUpdate(kXcme, kPTServerToPalvServer, &events, Now() - 1);
    // The first tick: the exchange without a table is past its deadline, the busy one waits.
    ASSERT_TRUE(WaitUntil([&] { return !events.Events().empty(); }, 10000));
    EXPECT_EQ(events.Events(), std::vector<std::string>{"timed out 7 " + std::string(kPTServerToPalvServer)});
    EXPECT_EQ(timer->PendingCount(), 1u);
    auto lines = CoreLogCapture::Instance().Take();
    EXPECT_EQ(TextsOf(lines, 10002439), std::vector<std::string>{"XCME product table transfer timed out."});
    EXPECT_TRUE(palv.HeardCode(QZ_PRODTBL_UPDREQ).empty());

    // The load times out; the next tick starts the update.
    PTDownloadTimeoutCallback(QZ_REQUEST_TIMEOUT, ServerSide::Get().LastTimeoutRequestId(), kXeur, nullptr, 0);
    ASSERT_EQ(State(kXeur), PT_INITIAL_STATE);
    ASSERT_EQ(palv.Wait(QZ_PRODTBL_UPDATED, 1, 10000).size(), 1u);
    const std::vector<std::string> seen = events.Events();
    ASSERT_EQ(seen.size(), 2u);
    const int32_t id = ServerSide::Get().LastTimeoutRequestId();
    EXPECT_EQ(seen[1], "started 5 " + std::string(kPTServerToPalvServer) + " " + std::to_string(id));
    EXPECT_EQ(TextsOf(CoreLogCapture::Instance().Take(), 10002437),
              std::vector<std::string>{"XEUR product table transfer started, id=" + std::to_string(id) + "."});
    EXPECT_EQ(timer->PendingCount(), 0u);
    EXPECT_EQ(palv.HeardCode(QZ_PRODTBL_UPDREQ).at(0).trnNumber, kPTChangedAndStale);
    EXPECT_EQ(ChunkSizes(palv), std::vector<size_t>{2});
    EXPECT_TRUE(WaitUntil([] { return State(kXeur) == PT_INITIAL_STATE; }, 3000));
}

// The daemon comes back: an update timer without requests is replaced by a fresh one, which
// ticks as the old one did; a timer with a request waiting is kept with it.
TEST_F(ProdTableProtocol, ADaemonRestartRenewsAnIdleUpdateTimerAndKeepsOneWithRequests) {
    qzm::api::detail::cDaemonMonitor::Instance()->SetSleepFunction(
        [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms / 20)); });
    const std::unique_ptr<void, void (*)(void*)> restoreSleep(
        this, [](void*) { qzm::api::detail::cDaemonMonitor::Instance()->SetSleepFunction(nullptr); });
    const uint16_t port = Port();
    int restarts = 0;
    auto restart = [&] {
        ASSERT_EQ(::kill(m_daemon->Pid(), SIGKILL), 0);
        m_daemon.reset();
        m_daemon = std::make_unique<qzmd_testing::Daemon>(m_env, port, "ftpqzmd" + std::to_string(++restarts));
        ASSERT_TRUE(m_daemon->Up());
    };
    // Told of the daemon on the store's receiver, as the store's handler is; heard only while
    // whole.
    struct Connected : qz_stream_ns::DOVmAdvisoryCallback {
        void OnDaemonConnected() override { ++count; }
        std::atomic<int> count{0};
    } connected;
    ASSERT_TRUE(connected.AssociateWithReceiver(m_host->Session().GetReceiver()));
    const std::unique_ptr<Connected, void (*)(Connected*)> leave(&connected,
                                                                 [](Connected* c) { c->DisassociateFromReceiver(); });
    FillTable({Product(1, 1)});
    const ActiveApplication active;
    PTUpdateProdTableTimer* idle = PTGetUpdateTimer();
    ASSERT_NE(idle, nullptr);
    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_TRUE(WaitUntil([&] { return PTGetUpdateTimer() != idle && connected.count.load() == 1; }, 20000));
    PTUpdateProdTableTimer* fresh = PTGetUpdateTimer();
    ASSERT_NE(fresh, nullptr);

    // The store hears again, and the fresh timer starts an update.
    TablePeer& palv = Peer("palv", {kPTServerToPalvServer});
    ServeUpdates(palv);
    UpdateEvents events;
    fresh->AddPendingUpdate(kXeur, kPTServerToPalvServer, &events, Now() + 600);
    ASSERT_EQ(palv.Wait(QZ_PRODTBL_UPDATED, 1, 10000).size(), 1u);
    ASSERT_EQ(events.Events().size(), 1u);
    EXPECT_EQ(events.Events()[0].rfind("started 5 ", 0), 0u) << events.Events()[0];
    ASSERT_TRUE(WaitUntil([] { return State(kXeur) == PT_INITIAL_STATE; }, 3000));
    m_peers.clear();

    // A request waits on a busy table across the restart: the timer stays, with the request.
    TablePeer& loader = Peer("loader");
    ASSERT_NE(PTLoadProdTable(kXeur, loader.InboxSubject(), nullptr, 0), 0);
    fresh->AddPendingUpdate(kXeur, kPTServerToPalvServer, &events, Now() + 600);
    m_peers.clear();
    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_TRUE(WaitUntil([&] { return connected.count.load() == 2; }, 20000));
    // The store's handler hears it in the same round.
    WaitUntil([] { return false; }, kQuietMs);
    EXPECT_EQ(PTGetUpdateTimer(), fresh);
    EXPECT_EQ(fresh->PendingCount(), 1u);
    EXPECT_EQ(events.Events().size(), 1u);
}

}  // namespace
