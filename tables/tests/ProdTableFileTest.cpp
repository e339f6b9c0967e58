// The product-table files: their names, the bytes written, reading back both versions, the
// messages of bad files, a failed write that leaves the old file whole, a failed read that
// leaves the table as it was, and the check with its complaint throttle.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <thread>

#include "tables/ProdTableFile.h"
#include "tables/ProdTableStore.h"
#include "tables/tests/ProdTableTestSupport.h"

using namespace qz_core_ns;
using namespace pt_test;

namespace {

const char* kEnv = "UNIT";

const std::vector<std::string> kHeaderLines = {"3", "42", "1", "1", "TT1; 2", "10000 1", "999999999 5"};
const std::string kEsDecLine = "ES|DEC; 1 2500 50 2 100 1 0 0 25 100 USD; TT1; ES|Dec|24; E-mini|S&P|500|December;";

std::vector<std::string> Lines(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

class ProdTableFile : public StoreTest {
protected:
    static std::string Path(int32_t exchange = kXeur) { return PTGetProdTableFileName(exchange, kEnv); }

    // Exchange 5 as the example table: counter 42, mask 1, tick table TT1 of two entries, product
    // "ES DEC".
    static ProdTable& ExampleTable() {
        ProdTable& table = *PTFindTable(kXeur, false);
        table.m_iUpdateCounter = 42;
        table.m_iFieldMask = 1;
        EXPECT_EQ(PTStoreTickTable(kXeur, Ticks("TT1", {{10000, 1}, {999999999, 5}}), true), 1);
        ProdTableItem item = Item(kXeur, "ES DEC");
        std::strcpy(item.szAlias, "ES Dec 24");
        std::strcpy(item.szDescription, "E-mini S&P 500 December");
        EXPECT_EQ(PTAddProduct(table, item), 1);
        return table;
    }
    static std::vector<std::string> FolderEntries() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Folder())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string TickNames(int32_t exchange) {
        std::string names;
        for (const PTTickTableEntry& entry : PTFindTable(exchange, false)->m_tickTables)
            names += std::string(entry.m_table.szName) + ":" + std::to_string(entry.m_table.iNumEntries) + " ";
        return names;
    }
    static std::string ProductNames(int32_t exchange) {
        std::string names;
        for (const auto& group : PTFindTable(exchange, false)->m_products)
            for (const auto& product : group.second) names += product.first + "|";
        return names;
    }
};

TEST_F(ProdTableFile, NamesFollowTheExchangeAndTheEnvironment) {
    EXPECT_EQ(PTGetProdTableFileName(kXeur, "PROD"), Folder() + "QZProdTbl_XEUR_PROD.dat");
    EXPECT_EQ(PTGetProdTableFileName(kXeur), Folder() + "QZProdTbl_XEUR_TEST.dat");
    EXPECT_EQ(PTGetProdTableFileName(-1, "PROD"), Folder() + "QZProdTbl_Master_PROD.dat");
    EXPECT_EQ(PTGetProdTableFileName(-1), Folder() + "QZProdTbl_Master_TEST.dat");
    EXPECT_EQ(PTGetProdTableTmpFileName(kXcme), Folder() + "QZProdTbl_XCME_TEST.dat_tmp");
    EXPECT_EQ(PTGetProdTableFileName(99, "PROD"), "");
    EXPECT_EQ(PTGetProdTableTmpFileName(99), "");

    EXPECT_EQ(PTWriteProdTableFile(99, kEnv), 0);  // no table: nothing logged
    EXPECT_TRUE(Log().empty());
    PTFindTable(99, false);
    EXPECT_EQ(PTWriteProdTableFile(99, kEnv), 0);
    EXPECT_EQ(PTReadProdTableFile(99, kEnv), 0);
    EXPECT_EQ(TextsOf(Log(), 10001109), (std::vector<std::string>{"Cannot get product table filename for exchange 99",
                                                                  "Cannot get product table filename for exchange 99"}));
    // The master table is written under its own name.
    PTFindTable(-1, false)->m_iUpdateCounter = 9;
    EXPECT_EQ(PTWriteProdTableFile(-1, "PROD"), 1);
    EXPECT_EQ(Slurp(Folder() + "QZProdTbl_Master_PROD.dat"), CrLf({"3", "9", "0", "0", "-1 ; 0"}));
}

TEST_F(ProdTableFile, TheTableOfOneExchangeIsWrittenByteForByteAndReadBack) {
    ExampleTable();
    ASSERT_EQ(PTWriteProdTableFile(kXeur, kEnv), 1);
    EXPECT_EQ(Slurp(Path()), CrLf(Lines(kHeaderLines, {"5 XEUR; 1", kEsDecLine})));
    struct stat info {};
    ASSERT_EQ(::stat(Path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0660u);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"QZProdTbl_XEUR_UNIT.dat"});

    ResetStore();
    Log();
    ASSERT_EQ(PTReadProdTableFile(kXeur, kEnv), 1);
    const auto log = Log();
    EXPECT_EQ(TextsOf(log, 10001112), std::vector<std::string>{"Reading XEUR product table file " + Path() +
                                                                " length " + std::to_string(Slurp(Path()).size()) + " [5]"});
    EXPECT_EQ(log.size(), 1u);
    ProdTable& table = *PTFindTable(kXeur, true);
    EXPECT_EQ(table.m_iLoaded, 1);
    EXPECT_EQ(table.m_iUpdateCounter, 42);
    EXPECT_EQ(table.m_iFieldMask, 1);
    EXPECT_EQ(TickNames(kXeur), "TT1:2 ");
    TickTable ticks;
    ASSERT_EQ(PTGetTickTable(kXeur, "TT1", ticks), 1);
    EXPECT_EQ(ticks.pTickItem[1].iPrice, 999999999);
    EXPECT_EQ(ticks.pTickItem[1].iTicks, 5);
    const ProdTableSlot* slot = PTFindSlot(table, Item(kXeur, "ES DEC").stProd);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->m_iChanged, 0);
    const ProdTableItem& item = slot->m_item;
    EXPECT_STREQ(item.stProd.BlockData().prod_chr, "ES DEC");
    EXPECT_EQ(item.stProd.BlockData().srs_exch_id, kXeur);
    EXPECT_EQ(item.iMargin, 2500);
    EXPECT_EQ(item.iPointValue, 50);
    EXPECT_EQ(item.iPVDecimals, 2);
    EXPECT_EQ(item.iProdPrecision, 100);
    EXPECT_EQ(item.iRoundLotQty, 1);
    EXPECT_EQ(item.iFractional, 0);
    EXPECT_EQ(item.stTickPrice.n(), 25);
    EXPECT_EQ(item.stTickPrice.d(), 100);
    EXPECT_STREQ(item.szCurrency, "USD");
    EXPECT_STREQ(item.szTickTbl, "TT1");
    EXPECT_STREQ(item.szAlias, "ES Dec 24");
    EXPECT_STREQ(item.szDescription, "E-mini S&P 500 December");
    // Written again, the same bytes.
    const std::string first = Slurp(Path());
    ASSERT_EQ(PTWriteProdTableFile(kXeur, kEnv), 1);
    EXPECT_EQ(Slurp(Path()), first);
}

TEST_F(ProdTableFile, TwoTickTablesWithoutProductsAreTenLinesThatReadBackWithResult0) {
    ProdTable& table = *PTFindTable(kXeur, false);
    PTStoreTickTable(kXeur, Ticks("A", {{100, 1}, {200, 2}, {300, 3}}), true);
    PTStoreTickTable(kXeur, Ticks("B", {}), true);
    table.m_iUpdateCounter = 3;
    ASSERT_EQ(PTWriteProdTableFile(kXeur, kEnv), 1);
    EXPECT_EQ(Slurp(Path()), CrLf({"3", "3", "0", "2", "A; 3", "100 1", "200 2", "300 3", "B; 0", "5 XEUR; 0"}));

    ResetStore();
    EXPECT_EQ(PTReadProdTableFile(kXeur, kEnv), 0);
    EXPECT_EQ(TickNames(kXeur), "A:3 B:0 ");
    EXPECT_EQ(PTGetProductCount(kXeur), 0);
    EXPECT_EQ(PTGetUpdateCounter(kXeur), 3);
    EXPECT_EQ(CoreLogCapture::Count(Log(), 10001108), 0u);
}

TEST_F(ProdTableFile, AVersion2FileIsReadWithDerivedPrecisionsAndRewrittenAsVersion3) {
    Spit(Path(), CrLf({"2", "7", "0", "1", "TT1; 2", "10000 1", "999999999 5", "5 XEUR; 3",
                       "ES|DEC; 1 2500 50 2 1 0 0 25 100 USD; TT1; ; ;",
                       "BUND; 1 3000 1000 2 1 0 60 1 100 EUR; TT1; ; ;",
                       "OAT; 1 100 10 0 1 1 10 1 200 EUR; None; ; ;"}));
    ASSERT_EQ(PTReadProdTableFile(kXeur, kEnv), 1);
    const auto log = Log();
    EXPECT_EQ(TextsOf(log, 10001120), std::vector<std::string>{"Error processing \"" + Path() +
                                                                "\" at line 10, display type=60 is out of range [5]"});
    EXPECT_EQ(TextsOf(log, 10001123), std::vector<std::string>{"Product Table conversion to version 3 done. [5]"});
    EXPECT_EQ(TextsOf(log, 10001122).size(), 0u);
    // The line with display type 60 keeps the precision of the line before.
    EXPECT_EQ(Slurp(Path()), CrLf({"3", "7", "0", "1", "TT1; 2", "10000 1", "999999999 5", "5 XEUR; 3",
                                   "BUND; 1 3000 1000 2 100 1 0 60 1 100 EUR; TT1; ; ;",
                                   "ES|DEC; 1 2500 50 2 100 1 0 0 25 100 USD; TT1; ; ;",
                                   "OAT; 1 100 10 0 200 1 1 10 1 200 EUR; None; ; ;"}));
    EXPECT_EQ(PTGetProductCount(kXeur), 3);
}

TEST_F(ProdTableFile, AProductRefusedOnReadingIsCleanedOutOfTheFile) {
    Spit(Path(), CrLf(Lines(kHeaderLines, {"5 XEUR; 2", "BUND; 1 3000 1000 2 100 1 0 0 1 100 EURO; TT1; ; ;",
                                           kEsDecLine})));
    ASSERT_EQ(PTReadProdTableFile(kXeur, kEnv), 1);
    const auto log = Log();
    EXPECT_EQ(TextsOf(log, 10001167),
              std::vector<std::string>{"Bad product ignored 5 BUND 1 EUR              TT1 1000 1 100. [4500]"});
    EXPECT_EQ(TextsOf(log, 10001122), std::vector<std::string>{"Product Table cleanup done. [5]"});
    EXPECT_EQ(Slurp(Path()), CrLf(Lines(kHeaderLines, {"5 XEUR; 1", kEsDecLine})));
    EXPECT_EQ(ProductNames(kXeur), "ES DEC|");
}

TEST_F(ProdTableFile, ProductsRefusedOnWritingAreNotCountedOnTheExchangeLine) {
    ProdTable& table = ExampleTable();
    // A product stored before its exchange id went out of the configuration.
    ProdTableItem stranger = Item(kXeur, "ZZ");
    stranger.stProd.BlockData().srs_exch_id = 99;
    table.m_products[1]["ZZ"].m_item = stranger;
    Log();
    ASSERT_EQ(PTWriteProdTableFile(kXeur, kEnv), 1);
    EXPECT_EQ(TextsOf(Log(), 10001167),
              std::vector<std::string>{"Bad product ignored 5 ZZ 1 USD              TT1 50 25 100. [1342]"});
    EXPECT_EQ(Slurp(Path()), CrLf(Lines(kHeaderLines, {"5 XEUR; 1", kEsDecLine})));
}

TEST_F(ProdTableFile, ALineEndWithoutCarriageReturnIsNotALineEnd) {
    const std::string text = "3\n42\n1\n0\n5 XEUR; 0\n";
    Spit(Path(), text);
    EXPECT_EQ(PTReadProdTableFile(kXeur, kEnv), 0);
    EXPECT_EQ(TextsOf(Log(), 10001108),
              std::vector<std::string>{"Unexpected end of product file " + Path() + " of length " +
                                       std::to_string(text.size()) + " on line 1 after reading 0 bytes"});
}

TEST_F(ProdTableFile, AFileWithFewerProductLinesThanAnnouncedKeepsThoseItHas) {
    std::vector<std::string> lines = Lines(kHeaderLines, {"5 XEUR; 10"});
    for (int i = 0; i < 7; ++i) lines.push_back("P" + std::to_string(i) + "; 1 1 1 2 100 1 0 0 1 100 USD; TT1; ; ;");
    const std::string text = CrLf(lines);
    Spit(Path(), text);
    EXPECT_EQ(PTReadProdTableFile(kXeur, kEnv), 1);
    EXPECT_EQ(PTGetProductCount(kXeur), 7);
    const size_t lastLine = text.rfind("P6;");
    EXPECT_EQ(TextsOf(Log(), 10001108),
              std::vector<std::string>{"Unexpected end of product file " + Path() + " of length " +
                                       std::to_string(text.size()) + " on line 15 after reading " +
                                       std::to_string(lastLine) + " bytes"});
}

TEST_F(ProdTableFile, ATickTableOf20EntriesOrMoreIsReadPastAndDropped) {
    std::vector<std::string> lines = {"3", "42", "1", "3", "BIG; 25"};
    for (int i = 0; i < 25; ++i) lines.push_back(std::to_string(1000 * (i + 1)) + " " + std::to_string(i + 1));
    lines.push_back("FULL; 20");
    for (int i = 0; i < 20; ++i) lines.push_back(std::to_string(1000 * (i + 1)) + " 1");
    lines.insert(lines.end(), {"TT1; 2", "10000 1", "999999999 5", "5 XEUR; 1", kEsDecLine});
    Spit(Path(), CrLf(lines));
    EXPECT_EQ(PTReadProdTableFile(kXeur, kEnv), 1);
    EXPECT_EQ(TickNames(kXeur), "TT1:2 ");
    EXPECT_EQ(ProductNames(kXeur), "ES DEC|");
    EXPECT_EQ(CoreLogCapture::Count(Log(), 10001122), 0u);
}

TEST_F(ProdTableFile, TokensLongerThanTheirFieldsAreRefusedNotCopied) {
    const std::string longName(40, 'T');
    const std::string longText(300, 'x');
    Spit(Path(), CrLf({"3", "42", "1", "2", longName + "; 1", "100 1", "TT1; 2", "10000 1", "999999999 5",
                       "5 XEUR; 3", longText + "; 1 1 1 2 100 1 0 0 1 100 USD; TT1; ; ;",
                       "AL; 1 1 1 2 100 1 0 0 1 100 USD; TT1; " + longText + "; ;",
                       "DE; 1 1 1 2 100 1 0 0 1 100 USD; TT1; ; " + longText + ";"}));
    EXPECT_EQ(PTReadProdTableFile(kXeur, kEnv), 1);
    EXPECT_EQ(TickNames(kXeur), "TT1:2 ");
    EXPECT_EQ(PTGetProductCount(kXeur), 0);
    const auto log = Log();
    EXPECT_EQ(CoreLogCapture::Count(log, 10001167), 3u);
    EXPECT_EQ(CoreLogCapture::Count(log, 10001122), 1u);
    EXPECT_EQ(Slurp(Path()), CrLf(Lines(kHeaderLines, {"5 XEUR; 0"})));
}

// Files that end or break before the product lines: each read returns 0, the loaded table
// keeps what it had and a new table stays unloaded.
TEST_F(ProdTableFile, AFailedReadLeavesTheTableAsItWas) {
    ExampleTable();
    ASSERT_EQ(PTWriteProdTableFile(kXeur, kEnv), 1);
    const std::string good = Slurp(Path());
    ASSERT_EQ(PTReadProdTableFile(kXeur, kEnv), 1);
    struct Case {
        const char* what;
        std::string text;
        uint32_t id;
        std::string message;
    } cases[] = {
        {"empty", "", 10001113, "Wrong or no version in product table %s; got -1 expected 2 or 3"},
        {"version 4", CrLf({"4", "42"}), 10001113, "Wrong or no version in product table %s; got 4 expected 2 or 3"},
        {"version only", CrLf({"3"}), 10001108, "Unexpected end of product file %s of length 3 on line 1 after reading 0 bytes"},
        {"no counter", CrLf({"3", "x", "1"}), 10001114, "Error while reading update counter in product table %s"},
        {"no mask", CrLf({"3", "42", "-", "0"}), 10001115, "Error while reading field mask in product table %s"},
        {"no count", CrLf({"3", "42", "1", "two"}), 10001116, "Error while reading tick table count in product table %s"},
        {"no entry count", CrLf({"3", "42", "1", "1", "TT1;", "x"}), 10001117,
         "Error while reading tick table name in product table %s"},
        {"bad entry", CrLf({"3", "42", "1", "1", "TT1; 2", "10000 1", "x 5", "5 XEUR; 0"}), 10001118,
         "Error while reading tick table entry 1 in product table %s"},
        {"cut in the entries", good.substr(0, good.find("999999999")), 10001108,
         "Unexpected end of product file %s of length 30 on line 6 after reading 21 bytes"},
        {"bad exchange line", CrLf(Lines(kHeaderLines, {"5 XEUR;", "x"})), 10001119,
         "Error while reading exchange line in product table %s"},
        {"cut after the exchange line", good.substr(0, good.find("ES|DEC")), 10001108,
         "Unexpected end of product file %s of length 54 on line 8 after reading 43 bytes"},
    };
    for (const Case& c : cases) {
        Spit(Path(), c.text);
        Log();
        EXPECT_EQ(PTReadProdTableFile(kXeur, kEnv), 0) << c.what;
        std::string message = c.message;
        message.replace(message.find("%s"), 2, Path());
        EXPECT_EQ(TextsOf(Log(), c.id), std::vector<std::string>{message}) << c.what;
        ProdTable& table = *PTFindTable(kXeur, true);
        EXPECT_EQ(table.m_iLoaded, 1) << c.what;
        EXPECT_EQ(table.m_iUpdateCounter, 42) << c.what;
        EXPECT_EQ(table.m_iFieldMask, 1) << c.what;
        EXPECT_EQ(TickNames(kXeur), "TT1:2 ") << c.what;
        EXPECT_EQ(ProductNames(kXeur), "ES DEC|") << c.what;
        // The same file for a table not loaded before.
        Spit(Path(kXcme), c.text);
        EXPECT_EQ(PTReadProdTableFile(kXcme, kEnv), 0) << c.what;
        EXPECT_EQ(PTFindTable(kXcme, true)->m_iLoaded, 0) << c.what;
        EXPECT_EQ(PTFindTable(kXcme, true)->m_iUpdateCounter, 0) << c.what;
        EXPECT_TRUE(PTFindTable(kXcme, true)->m_tickTables.empty()) << c.what;
        PTFreeTables();
        ExampleTable();
        PTFindTable(kXeur, true)->m_iLoaded = 1;
    }
    // A file that cannot be opened is reported; the table counts as loaded.
    std::filesystem::remove(Path(kXcme));
    Log();
    EXPECT_EQ(PTReadProdTableFile(kXcme, kEnv), 0);
    EXPECT_EQ(TextsOf(Log(), 10001110),
              std::vector<std::string>{"Could not open product table " + Path(kXcme) + " for reading [7]"});
    EXPECT_EQ(PTFindTable(kXcme, true)->m_iLoaded, 1);
}

TEST_F(ProdTableFile, AReadOnlyFileIsMadeWritableAndWritten) {
    ExampleTable();
    ASSERT_EQ(PTWriteProdTableFile(kXeur, kEnv), 1);
    ASSERT_EQ(::chmod(Path().c_str(), 0440), 0);
    PTSetUpdateCounter(kXeur, 43);
    Log();
    ASSERT_EQ(PTWriteProdTableFile(kXeur, kEnv), 1);
    EXPECT_EQ(TextsOf(Log(), 10001171), std::vector<std::string>{"Product table file is now writable [5]"});
    EXPECT_EQ(Slurp(Path()).substr(0, 7), "3\r\n43\r\n");
    struct stat info {};
    ASSERT_EQ(::stat(Path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0660u);
    EXPECT_EQ(PTMakeFileWritable(Path().c_str(), kXeur), 0);  // writable already
    EXPECT_EQ(PTMakeFileWritable((Folder() + "missing").c_str(), kXeur), 0);
}

// A write that fails leaves the old file byte for byte and nothing beside it.
class FailedWrite : public ProdTableFile {
protected:
    void SetUp() override {
        ProdTableFile::SetUp();
        ExampleTable();
        ASSERT_EQ(PTWriteProdTableFile(kXeur, kEnv), 1);
        m_old = Slurp(Path());
        for (int i = 0; i < 50; ++i) {
            ProdTableItem item = Item(kXeur, ("P" + std::to_string(i)).c_str());
            PTAddProduct(*PTFindTable(kXeur, false), item);
        }
        PTSetUpdateCounter(kXeur, 43);
        Log();
    }
    void ExpectOldFileWhole(int32_t result) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(TextsOf(Log(), 10001125),
                  std::vector<std::string>{"Could not open product table " + Path() + " for writing"});
        EXPECT_EQ(Slurp(Path()), m_old);
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{"QZProdTbl_XEUR_UNIT.dat"});
    }
    std::string m_old;
};

TEST_F(FailedWrite, IntoAFolderWithoutWriteAccess) {
    ASSERT_EQ(::chmod(Folder().c_str(), 0555), 0);
    int32_t result = -1;
    // Root writes anywhere: the write runs on a thread whose file-system user is nobody.
    std::thread writer([&] {
        if (::geteuid() == 0) ::setfsuid(65534);
        result = PTWriteProdTableFile(kXeur, kEnv);
    });
    writer.join();
    ::chmod(Folder().c_str(), 0700);
    ExpectOldFileWhole(result);
}

TEST_F(FailedWrite, IntoAFolderWithNoRoomLeft) {
    // The file-size limit of the process stands for a full disk: a write past it fails.
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    struct rlimit small = before;
    small.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const int32_t result = PTWriteProdTableFile(kXeur, kEnv);
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    ExpectOldFileWhole(result);
}

int64_t g_now = 1000;
int64_t FakeNow() { return g_now; }

TEST_F(ProdTableFile, TheCheckTakesTheCounterAndComplainsAtMostEvery300Seconds) {
    PTSetClock(&FakeNow);
    // A missing file (the configured environment "TEST").
    const std::string path = PTGetProdTableFileName(kXeur);
    const std::string missing = "Could not open product table " + path + " for reading [5]";
    for (int64_t now : {1000, 1200, 1300, 1301, 1500}) {
        g_now = now;
        EXPECT_EQ(PTCheckProdTableFile(kXeur), 0);
    }
    EXPECT_EQ(TextsOf(Log(), 10001110), (std::vector<std::string>{missing, missing}));
    EXPECT_EQ(PTFindTable(kXeur, true)->m_iLoaded, 0);

    Spit(path, CrLf({"7", "1"}));
    for (int64_t now : {1602, 1700, 1903}) {
        g_now = now;
        EXPECT_EQ(PTCheckProdTableFile(kXeur), 0);
    }
    EXPECT_EQ(TextsOf(Log(), 10001124), (std::vector<std::string>{"Wrong version in product table file detected",
                                                                  "Wrong version in product table file detected"}));

    // Version 3: the counter only.
    Spit(path, CrLf(Lines(kHeaderLines, {"5 XEUR; 1", kEsDecLine})));
    EXPECT_EQ(PTCheckProdTableFile(kXeur), 1);
    EXPECT_EQ(PTGetUpdateCounter(kXeur), 42);
    EXPECT_EQ(PTGetProductCount(kXeur), 0);
    EXPECT_EQ(PTFindTable(kXeur, true)->m_iLoaded, 1);
    Spit(path, CrLf({"3"}));
    EXPECT_EQ(PTCheckProdTableFile(kXeur), 0);

    // Version 2: read whole and converted.
    Spit(path, CrLf({"2", "8", "0", "0", "5 XEUR; 1", "ES|DEC; 1 2500 50 2 1 0 0 25 100 USD; None; ; ;"}));
    Log();
    EXPECT_EQ(PTCheckProdTableFile(kXeur), 1);
    EXPECT_EQ(PTGetUpdateCounter(kXeur), 8);
    EXPECT_EQ(PTGetProductCount(kXeur), 1);
    EXPECT_EQ(CoreLogCapture::Count(Log(), 10001123), 1u);
    EXPECT_EQ(Slurp(path), CrLf({"3", "8", "0", "0", "5 XEUR; 1", "ES|DEC; 1 2500 50 2 100 1 0 0 25 100 USD; None; ; ;"}));
}

}  // namespace
