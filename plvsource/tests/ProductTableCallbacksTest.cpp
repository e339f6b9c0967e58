// The server's product-table callbacks on a store of this process, attached to a session of its
// own with them as the listener thread attaches it, with Palv-server and client peers through
// the stand-in daemon.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/TransactionCodes.h"
#include "plvsource/ClientRelay.h"
#include "plvsource/ProductTableCallbacks.h"
#include "tables/ProdTableFile.h"
#include "tables/ProdTableLoad.h"
#include "tables/ProdTableProtocol.h"
#include "tables/tests/ProdTableFixture.h"

namespace {

using namespace qz_core_ns;
using namespace pt_test;
using qz_coreutils_ns::QZCriticalSectionLock;
using qz_platform_testing::WaitUntil;

// The store with the server's two callbacks.
class ProductTableCallbacks : public StoreOnSession {
protected:
    ProductTableCallbacks() : StoreOnSession(&ProductTableEventCallback, &ProductTableInboxCallback) {}
};

// A live Palv server's full broadcast: the store takes it, its END sets the table's counter and
// writes the table file, and the clients hear every record of it relayed.
TEST_F(ProductTableCallbacks, ABroadcastIsTakenCountedWrittenAndRelayedToTheClients) {
    {
        QZCriticalSectionLock guard(PTLock());
        ProdTable& table = *PTFindTable(kXeur, false);
        table.m_iLoaded = 1;
        table.m_iUpdateCounter = 42;
    }
    TablePeer& clients = Peer("clients", {kClientBroadcastSubject});
    TablePeer& palv = Peer("palv");
    ServerSide::Get().AddLivePalvServer(palv.Inbox());
    const std::string file = PTGetProdTableFileName(kXeur);
    ASSERT_FALSE(std::filesystem::exists(file));
    BroadcastTable(palv, "DODOD.PW.PW.5", kXeur, {"A", "B", "C"}, 43);

    ASSERT_EQ(clients.Wait(QZ_PRODTBL_END, 1).size(), 1u);
    std::vector<int32_t> relayed;
    for (const Heard& h : clients.All())
        if (h.on == kClientBroadcastSubject) relayed.push_back(h.code);
    EXPECT_EQ(relayed, (std::vector<int32_t>{QZ_TICKTBL_BEGIN, QZ_TICKTBL_REPLY, QZ_TICKTBL_END, QZ_PRODTBL_BEGIN,
                                             QZ_PRODTBL_REPLY, QZ_PRODTBL_END}));
    const Heard chunk = clients.HeardCode(QZ_PRODTBL_REPLY).at(0);
    ASSERT_EQ(chunk.rows.size(), 3u);
    EXPECT_EQ(PTProductKey(chunk.rows[1]), "B");
    EXPECT_EQ(clients.HeardCode(QZ_PRODTBL_END).at(0).text, "43");
    EXPECT_EQ(clients.HeardCode(QZ_TICKTBL_REPLY).at(0).tickTable, "TT1");

    ASSERT_TRUE(WaitUntil([] { return PTGetUpdateCounter(kXeur) == 43; }, 3000));
    EXPECT_EQ(PTGetProductCount(kXeur), 3);
    EXPECT_TRUE(std::filesystem::exists(file));
    // The file holds what was taken: read into a fresh store, it gives the three products.
    ResetStore();
    ASSERT_EQ(PTReadProdTableFile(kXeur), 1);
    EXPECT_EQ(PTGetProductCount(kXeur), 3);
    EXPECT_EQ(PTGetUpdateCounter(kXeur), 43);
    const auto lines = CoreLogCapture::Instance().Take();
    EXPECT_EQ(TextsOf(lines, 10136112), (std::vector<std::string>{"Publishing XEUR product table",
                                                                  "Publishing XEUR product table"}));
}

// The exchange's table with the products and the counter, written to its file; the file's bytes.
std::string WriteTable(const std::vector<std::string>& products, int32_t counter) {
    {
        QZCriticalSectionLock guard(PTLock());
        ProdTable& table = *PTFindTable(kXeur, false);
        table.m_iLoaded = 1;
        table.m_iUpdateCounter = counter;
        PTStoreTickTable(kXeur, Ticks("TT1", {{1000, 1}}), true);
        for (const std::string& product : products) PTAddProduct(table, Item(kXeur, product.c_str()));
    }
    EXPECT_EQ(PTWriteProdTableFile(kXeur), 1);
    return Slurp(PTGetProdTableFileName(kXeur));
}

// A client application's file loads, binary (18485) and text (18484): the exchange's engine
// serves the table file, which arrives whole.
TEST_F(ProductTableCallbacks, AClientFileLoadIsServedByTheExchangesEngine) {
    const std::string table = WriteTable({"A", "B", "C"}, 42);
    m_host->OnRequestHeard([](CQZFTP_Ex&, const qz_stream_ns::DOVmSubject& replyTo, const Header& request) {
        PTLoadProdTableAcc(request, replyTo, 0);
    });
    for (int32_t code : {QZ_PRODTBL_LOADREQ_FTP_BINARY, QZ_PRODTBL_LOADREQ_FTP}) {
        SCOPED_TRACE(code);
        const std::string target = m_env.Dir() + "/client" + std::to_string(code) + ".tbl";
        const int32_t mode = code == QZ_PRODTBL_LOADREQ_FTP ? kTransferText : kTransferBinary;
        ftp_test::PeerProcess client(m_env, Port(),
                                     {"--role=request", "--direction=0", "--trncode=" + std::to_string(code),
                                      "--exchange=" + std::to_string(kXeur), "--peer=" + m_host->Requests(),
                                      "--file=" + target, "--mode=" + std::to_string(mode)});
        ASSERT_TRUE(client.WaitReady());
        ASSERT_TRUE(client.WaitEvent(QZ_FTP_END, 10000));
        EXPECT_EQ(Slurp(target), table);
        EXPECT_TRUE(WaitUntil([] { return State(kXeur) == PT_INITIAL_STATE; }, 3000));
    }
    EXPECT_EQ(CoreLogCapture::Count(CoreLogCapture::Instance().Take(), 10001148), 2u);
}

// The server's load of a table file from a Palv server (mode 3): the temporary file replaces
// the table file at QZ_FTP_END, its counter is taken and the clients hear QZ_PRODTBL_UPDATED; a
// load the Palv server refuses leaves the old file byte for byte and the table free.
TEST_F(ProductTableCallbacks, AFileLoadFromAPalvServerReplacesTheTableFileOrLeavesItWhole) {
    const std::string fresh = WriteTable({"A", "B", "C"}, 43);
    const std::string source = m_env.Dir() + "/palv.tbl";
    Spit(source, fresh);
    const std::string old = WriteTable({}, 42);
    ASSERT_NE(old, fresh);
    const std::string file = PTGetProdTableFileName(kXeur);
    TablePeer& clients = Peer("clients", {kClientBroadcastSubject});

    struct Case {
        const char* what;
        std::vector<std::string> palvArgs;
        int32_t palvEvent;
        const std::string& expectedFile;
        int32_t counter;
        size_t updates;
    };
    const std::vector<Case> cases = {
        {"refused", {"--role=accept", "--direction=2", "--file=" + m_env.Dir() + "/none"}, QZ_FTP_FAILED, old, 0, 0},
        {"served", {"--role=accept", "--direction=1", "--file=" + source, "--mode=0"}, QZ_FTP_ACCEPT, fresh, 43, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PTSetUpdateCounter(kXeur, 0);
        ftp_test::PeerProcess palv(m_env, Port(), c.palvArgs);
        ASSERT_TRUE(palv.WaitReady());
        ASSERT_NE(PTLoadProdTable(kXeur, qz_stream_ns::DOVmSubject(palv.Requests(), 0), nullptr, kPTLoadFileBinary),
                  0);
        ASSERT_TRUE(palv.WaitEvent(c.palvEvent, 10000));
        ASSERT_TRUE(WaitUntil([] { return State(kXeur) == PT_INITIAL_STATE; }, 5000));
        EXPECT_EQ(Slurp(file), c.expectedFile);
        EXPECT_FALSE(std::filesystem::exists(PTGetProdTableTmpFileName(kXeur)));
        if (c.updates != 0) {
            ASSERT_EQ(clients.Wait(QZ_PRODTBL_UPDATED, c.updates).size(), c.updates);
        }
        EXPECT_EQ(PTGetUpdateCounter(kXeur), c.counter);
    }
    EXPECT_EQ(clients.HeardCode(QZ_PRODTBL_UPDATED).at(0).exchange, kXeur);
}

}  // namespace
