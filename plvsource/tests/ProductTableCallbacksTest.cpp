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

}  // namespace
