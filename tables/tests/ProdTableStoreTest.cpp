// The product-table store: tables, products and their merge rules, tick tables with their
// mark and sweep, the validation message, and the attach and detach of the store's session.
#include <gtest/gtest.h>

#include "tables/ProdTableStore.h"
#include "tables/qz_ftp/QZFTP.h"
#include "tables/tests/FtpTestFixture.h"
#include "tables/tests/ProdTableTestSupport.h"

using namespace qz_core_ns;
using namespace pt_test;

namespace {

class ProdTableStore : public StoreTest {};

int32_t Changed(int32_t exchange, const char* product) {
    ProdTable* table = PTFindTable(exchange, true);
    ProdTableItem key = Item(exchange, product);
    ProdTableSlot* slot = table == nullptr ? nullptr : PTFindSlot(*table, key.stProd);
    return slot == nullptr ? -1 : slot->m_iChanged;
}
int32_t Stale(int32_t exchange, const char* product) {
    ProdTableItem key = Item(exchange, product);
    ProdTableSlot* slot = PTFindSlot(*PTFindTable(exchange, false), key.stProd);
    return slot == nullptr ? -1 : slot->m_iStale;
}
std::vector<std::string> TickTableNames(int32_t exchange) {
    std::vector<std::string> names;
    for (const PTTickTableEntry& entry : PTFindTable(exchange, false)->m_tickTables) names.push_back(entry.m_table.szName);
    return names;
}

TEST_F(ProdTableStore, TablesProductsAndTickTablesFollowTheMergeRules) {
    // Lookups of an unknown exchange make no table; a read does.
    EXPECT_EQ(PTGetProductCount(kXeur), 0);
    EXPECT_EQ(PTGetUpdateCounter(kXeur), 0);
    EXPECT_EQ(PTSetUpdateCounter(kXeur, 3), 0);
    EXPECT_EQ(PTClearProducts(kXeur), 0);
    EXPECT_EQ(PTMarkProductsStale(kXeur, 1), 0);
    EXPECT_EQ(PTSweepTickTables(kXeur), 0);
    EXPECT_EQ(PTFindTable(kXeur, true), nullptr);
    PTReadProdTableFile(kXeur, "none");
    ASSERT_NE(PTFindTable(kXeur, true), nullptr);
    EXPECT_EQ(PTFindTable(kXeur, true)->m_iTransactionState, PT_INITIAL_STATE);

    ProdTable& table = *PTFindTable(kXeur, false);
    ASSERT_EQ(PTStoreTickTable(kXeur, Ticks("TT1", {{1000, 1}, {5000, 5}}), true), 1);
    ASSERT_EQ(PTAddProduct(table, Item(kXeur, "ES DEC")), 1);
    ASSERT_EQ(PTAddProduct(table, Item(kXeur, "NQ DEC")), 1);
    ProdTableItem option = Item(kXeur, "OES DEC");
    option.stProd.BlockData().prod_type = 3;
    ASSERT_EQ(PTAddProduct(table, option), 1);
    EXPECT_EQ(PTGetProductCount(kXeur), 3);
    EXPECT_EQ(Changed(kXeur, "ES DEC"), 1);

    // A received product identical to the stored one keeps its changed flag.
    PTSetChangedFlags(kXeur, 0);
    PTMarkProductsStale(kXeur, 1);
    EXPECT_EQ(PTUpdateProduct(Item(kXeur, "ES DEC"), false), 1);
    EXPECT_EQ(Changed(kXeur, "ES DEC"), 0);
    EXPECT_EQ(Stale(kXeur, "ES DEC"), 0);

    // One whose tick table the table lacks is not taken; "None" is.
    ProdTableItem unknownTicks = Item(kXeur, "ES DEC", "TT9");
    unknownTicks.iMargin = 9999;
    PTMarkProductsStale(kXeur, 1);
    EXPECT_EQ(PTUpdateProduct(unknownTicks, false), 1);
    EXPECT_EQ(Stale(kXeur, "ES DEC"), 0);
    EXPECT_EQ(Changed(kXeur, "ES DEC"), 0);
    EXPECT_EQ(PTFindSlot(table, unknownTicks.stProd)->m_item.iMargin, 2500);
    ProdTableItem noTicks = Item(kXeur, "ES DEC", "None");
    noTicks.iMargin = 9999;
    EXPECT_EQ(PTUpdateProduct(noTicks, false), 1);
    EXPECT_EQ(Changed(kXeur, "ES DEC"), 1);
    EXPECT_EQ(PTFindSlot(table, noTicks.stProd)->m_item.iMargin, 9999);

    // A missing product is added only when asked; an invalid one is refused with its call site.
    EXPECT_EQ(PTUpdateProduct(Item(kXeur, "FDAX"), false), 1);
    EXPECT_EQ(PTGetProductCount(kXeur), 3);
    EXPECT_EQ(PTUpdateProduct(Item(kXeur, "FDAX"), true), 1);
    EXPECT_EQ(PTGetProductCount(kXeur), 4);
    EXPECT_EQ(PTUpdateProduct(option, false), 1);
    Log();
    EXPECT_EQ(PTUpdateProduct(Item(99, "FDAX"), true), 0);
    EXPECT_EQ(TextsOf(Log(), 10001167),
              std::vector<std::string>{"Bad product ignored 0 FDAX 1 USD              TT1 50 25 100. [1719]"});

    // Stale products are swept; the stale flags were cleared only for the products received.
    EXPECT_EQ(Stale(kXeur, "NQ DEC"), 1);
    EXPECT_EQ(PTSweepStaleProducts(kXeur), 1);
    EXPECT_EQ(PTGetProductCount(kXeur), 3);
    EXPECT_EQ(Changed(kXeur, "NQ DEC"), -1);

    // Deleting the last product of a type removes its group.
    EXPECT_EQ(table.m_products.count(3), 1u);
    EXPECT_EQ(PTDeleteProduct(option.stProd), 1);
    EXPECT_EQ(table.m_products.count(3), 0u);
    EXPECT_EQ(PTGetProductCount(kXeur), 2);
    EXPECT_EQ(PTDeleteProduct(option.stProd), 0);

    // Tick tables: 19 entries are stored and 20 refused, as are empty and long names.
    std::vector<std::pair<int32_t, int32_t>> entries;
    for (int i = 1; i <= 20; ++i) entries.emplace_back(i * 100, i);
    EXPECT_EQ(PTStoreTickTable(kXeur, Ticks("T20", entries), true), 0);
    entries.pop_back();
    EXPECT_EQ(PTStoreTickTable(kXeur, Ticks("T19", entries), true), 1);
    EXPECT_EQ(PTStoreTickTable(kXeur, Ticks("", {{1, 1}}), true), 0);
    EXPECT_EQ(PTStoreTickTable(kXeur, Ticks("SIXTEEN_CHARS_XX", {{1, 1}}), true), 0);
    EXPECT_EQ(PTStoreTickTable(kXeur, Ticks("T3", {{100, 1}}), false), 0);
    EXPECT_EQ(PTStoreTickTable(kXeur, Ticks("T3", {{100, 1}}), true), 1);
    EXPECT_EQ(TickTableNames(kXeur), (std::vector<std::string>{"TT1", "T19", "T3"}));

    // Mark and sweep: an identical table clears its mark and is not stored again, a changed one
    // replaces the stored one, the one not received goes.
    EXPECT_EQ(PTMarkTickTables(kXeur), 1);
    EXPECT_EQ(PTStoreTickTable(kXeur, Ticks("TT1", {{1000, 1}, {5000, 5}}), true), 0);
    EXPECT_EQ(PTStoreTickTable(kXeur, Ticks("T3", {{100, 2}}), true), 1);
    EXPECT_EQ(PTSweepTickTables(kXeur), 1);
    EXPECT_EQ(TickTableNames(kXeur), (std::vector<std::string>{"TT1", "T3"}));
    // Under the field mask's bit 0 another mode replaces too.
    EXPECT_EQ(PTSetTickTable(kXeur, Ticks("T3", {{100, 3}}), 0, true), 0);
    table.m_iFieldMask = 1;
    EXPECT_EQ(PTSetTickTable(kXeur, Ticks("T3", {{100, 3}}), 0, true), 1);

    // Lookups copy.
    TickTable copy;
    EXPECT_EQ(PTGetTickTable(kXeur, "T3", copy), 1);
    EXPECT_EQ(copy.pTickItem[0].iTicks, 3);
    EXPECT_EQ(PTGetTickTable(kXeur, "t3", copy), 0);
    EXPECT_EQ(PTGetTickTable(kXcme, "T3", copy), 0);
    ProductTickSettings settings;
    EXPECT_EQ(PTGetProductTickSettings(Item(kXeur, "FDAX").stProd, settings), 1);
    EXPECT_STREQ(settings.szTickTbl, "TT1");
    EXPECT_EQ(settings.stTickPrice.n(), 25);
    EXPECT_EQ(settings.iPointValue, 50);
    EXPECT_EQ(PTGetProductTickSettings(Item(kXeur, "NONE").stProd, settings), 0);

    EXPECT_EQ(PTClearProducts(kXeur), 1);
    EXPECT_EQ(PTGetProductCount(kXeur), 0);
    EXPECT_EQ(TickTableNames(kXeur).size(), 2u);
    EXPECT_EQ(PTFreeTables(), 1);
    EXPECT_EQ(PTFindTable(kXeur, true), nullptr);
}

TEST_F(ProdTableStore, ValidationNamesTheFieldsOfABadProduct) {
    ProdTable& table = *PTFindTable(kXeur, false);
    struct Case {
        const char* what;
        ProdTableItem item;
        int32_t exchange;
        const char* text;
    };
    ProdTableItem noType = Item(kXeur, "ES");
    noType.stProd.BlockData().prod_type = 0;
    ProdTableItem longProduct = Item(kXeur, "");
    std::memcpy(longProduct.stProd.BlockData().prod_chr, "ABCDEFGHIJKLMNOP", 16);
    ProdTableItem longCurrency = Item(kXeur, "ES");
    std::memcpy(longCurrency.szCurrency, "EURO", 4);
    ProdTableItem longAlias = Item(kXeur, "ES");
    std::memset(longAlias.szAlias, 'a', sizeof longAlias.szAlias);
    ProdTableItem longDescription = Item(kXeur, "ES");
    std::memset(longDescription.szDescription, 'd', sizeof longDescription.szDescription);
    const Case cases[] = {
        {"table's exchange unknown", Item(kXeur, "ES"), 99, "Bad product ignored 99 ES 1 USD              TT1 50 25 100. [4500]"},
        {"product's exchange unknown", Item(99, "ES"), kXeur, "Bad product ignored 5 ES 1 USD              TT1 50 25 100. [4500]"},
        {"type 0", noType, kXeur, "Bad product ignored 5 ES 0 USD              TT1 50 25 100. [4500]"},
        {"16 product characters", longProduct, kXeur,
         "Bad product ignored 5 ABCDEFGHIJKLMNOP 1 USD              TT1 50 25 100. [4500]"},
        {"4-character currency", longCurrency, kXeur, "Bad product ignored 5 ES 1 EUR              TT1 50 25 100. [4500]"},
        {"16-character alias", longAlias, kXeur, "Bad product ignored 5 ES 1 USD              TT1 50 25 100. [4500]"},
        {"128-character description", longDescription, kXeur,
         "Bad product ignored 5 ES 1 USD              TT1 50 25 100. [4500]"},
    };
    for (const Case& c : cases) {
        table.m_iExchange = c.exchange;
        Log();
        EXPECT_EQ(PTAddProduct(table, c.item), 0) << c.what;
        EXPECT_EQ(TextsOf(Log(), 10001167), std::vector<std::string>{c.text}) << c.what;
    }
    table.m_iExchange = kXeur;
    EXPECT_EQ(PTGetProductCount(kXeur), 0);
    EXPECT_EQ(PTValidateProduct(Item(kXeur, "ES"), kPTValidateFileWrite, kXeur), 1);
}

TEST_F(ProdTableStore, StateAndReasonTextsAreLookedUpByValue) {
    EXPECT_EQ(PTStateText(PT_INITIAL_STATE), "PT_INITIAL_STATE");
    EXPECT_EQ(PTStateText(PT_LOAD_TABLE_PT), "PT_LOAD_TABLE_PT");
    EXPECT_EQ(PTStateText(PT_TABLE_SERVER), "PT_TABLE_SERVER");
    EXPECT_EQ(PTStateText(5), "");
    EXPECT_EQ(PTRejectReasonText(PT_ERROR_INIT), "PT_ERROR_INIT");
    EXPECT_EQ(PTRejectReasonText(PT_ERROR_BAD_STATE), "PT_ERROR_BAD_STATE");
    EXPECT_EQ(PTRejectReasonText(0), "");
}

void Observer(int32_t, int32_t, int32_t, PTEventInfo*, int32_t) {}
void OtherObserver(int32_t, int32_t, int32_t, PTEventInfo*, int32_t) {}

TEST_F(ProdTableStore, AttachRefusesASessionWithoutReceiverAndAnotherObserver) {
    qz_stream_ns::DOVmSession empty;
    EXPECT_EQ(PTAttachToProdTblEventLoop(empty, &Observer, 0), 0);
    EXPECT_EQ(TextsOf(Log(), 10001132), std::vector<std::string>{"PTAttachToProdTblEventLoop: Session is not initialized"});
    EXPECT_EQ(PTGetSession(), nullptr);
    // The observer stays registered: another one is refused before the session is looked at.
    EXPECT_EQ(PTAttachToProdTblEventLoop(empty, &OtherObserver, 0), 0);
    EXPECT_TRUE(Log().empty());
    int32_t value = -1;
    EXPECT_EQ(PTGetMainObserver(&value), &Observer);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(PTAddProdTableInbox("_LOCAL.DODOD.Client2Palvoren", 0), 1);
    EXPECT_EQ(PTGetFileTransferEngine(kXeur), nullptr);
}

// The store's session on the stand-in daemon.
class ProdTableSession : public ftp_test::FtpTest {
protected:
    void SetUp() override {
        FtpTest::SetUp();
        ResetStore();
    }
    // The event loop ends first: the engines' inboxes then close at once.
    void TearDown() override {
        m_host.reset();
        ResetStore();
        FtpTest::TearDown();
    }
    StoreSettings m_settings;
};

TEST_F(ProdTableSession, AttachKeepsACopyOfTheSessionAndOneEnginePerExchangeUntilDetach) {
    Host();
    ASSERT_TRUE(m_host->Up());
    qz_stream_ns::DOVmSession& session = m_host->Session();
    EXPECT_EQ(PTSetEventCallback(&OtherObserver, 3), 1);
    qz_stream_ns::DOVmSession empty;
    EXPECT_EQ(PTAttachToProdTblEventLoop(empty, &Observer, 0), 0);
    ASSERT_EQ(PTAttachToProdTblEventLoop(session, &Observer, 0), 1);
    qz_stream_ns::DOVmSession* copy = PTGetSession();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &session);
    EXPECT_EQ(copy->GetReceiver(), session.GetReceiver());

    CQZFTP_Ex* xeur = PTGetFileTransferEngine(kXeur);
    ASSERT_NE(xeur, nullptr);
    EXPECT_TRUE(xeur->IsIdle());
    EXPECT_EQ(PTGetFileTransferEngine(kXeur), xeur);
    ASSERT_NE(PTGetFileTransferEngine(kXcme), nullptr);
    EXPECT_NE(PTGetFileTransferEngine(kXcme), xeur);
    EXPECT_EQ(PTFileTransferEngineCount(), 2u);

    // A second attach with the same observer and value makes nothing new; another value is refused.
    EXPECT_EQ(PTAttachToProdTblEventLoop(session, &Observer, 0), 1);
    EXPECT_EQ(PTGetSession(), copy);
    EXPECT_EQ(PTFileTransferEngineCount(), 2u);
    EXPECT_EQ(PTAttachToProdTblEventLoop(session, &Observer, 2), 1);  // the value 0 was registered
    EXPECT_EQ(PTAttachToProdTblEventLoop(session, &Observer, 5), 0);

    EXPECT_EQ(PTDetachFromProdTblEventLoop(), 1);
    EXPECT_EQ(PTGetSession(), nullptr);
    EXPECT_EQ(PTFileTransferEngineCount(), 0u);
    EXPECT_EQ(PTGetFileTransferEngine(kXeur), nullptr);
    EXPECT_EQ(PTGetMainObserver(nullptr), nullptr);
    int32_t value = 0;
    EXPECT_EQ(PTGetPreDispatchObserver(&value), &OtherObserver);
    EXPECT_EQ(value, 3);
    // Attached again after the detach, with another observer.
    EXPECT_EQ(PTAttachToProdTblEventLoop(session, &OtherObserver, 0), 1);
    EXPECT_NE(PTGetSession(), nullptr);
}

}  // namespace
