// Product tables: QZTick::AddTicks per call from 1 and 8 threads (two lookups under the store's
// lock, the tick table copied each time) beside the same walk on copies already at hand, and a
// table file of 100,000 products written and read beside the same lines formatted with
// snprintf and parsed with sscanf alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "coreutils/osabstraction/ConfigLookup.h"
#include "tables/ProdTableFile.h"
#include "tables/ProdTableStore.h"
#include "tables/QZTick.h"

using namespace qz_core_ns;

namespace {

constexpr int32_t kExchange = 78;  // a built-in exchange id
constexpr int kProducts = 100000;
const char* kEnvironment = "BENCH";

// The store's folder, from a configuration of its own.
class BenchSettings : public qz_coreutils_ns::ConfigLookup {
public:
    BenchSettings() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qzptbench.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        m_folder = pattern + "/";
        qz_coreutils_ns::InstallConfigLookup(this);
    }
    ~BenchSettings() override {
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
    bool IsLoaded() const override { return true; }
    bool GetBool(const char*, bool*) const override { return false; }
    bool GetInt(const char*, int*) const override { return false; }
    bool GetString(const char* key, std::string* value) const override {
        if (std::strcmp(key, "AConfig.Core.Palv.ConfigDir") != 0) return false;
        *value = m_folder;
        return true;
    }

private:
    std::string m_folder;
};

BenchSettings& Settings() {
    static BenchSettings settings;
    return settings;
}

TickTable Ticks() {
    TickTable table;
    std::strcpy(table.szName, "TT1");
    const int32_t entries[][2] = {{1000, 1}, {5000, 5}, {999999999, 10}};
    table.iNumEntries = 3;
    for (int i = 0; i < 3; ++i) {
        table.pTickItem[i].iPrice = entries[i][0];
        table.pTickItem[i].iTicks = entries[i][1];
    }
    return table;
}

ProdTableItem Product(int i) {
    ProdTableItem item;
    auto& id = item.stProd.BlockData();
    id.srs_exch_id = kExchange;
    id.prod_type = 1 + i % 3;
    std::snprintf(id.prod_chr, sizeof id.prod_chr, "P%06d DEC", i);
    item.iMargin = 2500 + i;
    item.iPointValue = 50;
    item.iPVDecimals = 2;
    item.iProdPrecision = 100;
    item.iRoundLotQty = 1;
    item.stTickPrice.n() = 1;
    item.stTickPrice.d() = 100;
    std::strcpy(item.szCurrency, "USD");
    std::strcpy(item.szTickTbl, "TT1");
    std::snprintf(item.szAlias, sizeof item.szAlias, "P %d", i);
    std::snprintf(item.szDescription, sizeof item.szDescription, "Product number %d of the bench exchange", i);
    return item;
}

// A store with the tick table and the products.
void FillStore(int products) {
    Settings();
    PTShutdown();
    PTInit();
    PTStoreTickTable(kExchange, Ticks(), true);
    ProdTable& table = *PTFindTable(kExchange, false);
    for (int i = 0; i < products; ++i) PTAddProduct(table, Product(i));
}

// ---- tick arithmetic ----

void BM_AddTicks(benchmark::State& state) {
    if (state.thread_index() == 0) FillStore(1);
    const ProdID id = Product(0).stProd;
    const TickPrice series;
    const int32_t mode = QZ_TICK_ROUND_NONE;
    int64_t position = 990;
    for (auto _ : state) {
        position = QZTick::AddTicks(id, 100, "", series, 990, 990, 2, &mode);
        benchmark::DoNotOptimize(position);
    }
}
BENCHMARK(BM_AddTicks)->Threads(1)->Threads(8)->UseRealTime();

// The same walk on the product's settings and tick table already copied out.
void BM_TickWalkOnCopies(benchmark::State& state) {
    const TickTable table = Ticks();
    const ProdTableItem item = Product(0);
    const int32_t mode = QZ_TICK_ROUND_NONE;
    for (auto _ : state) {
        QZTick::TickEntry entry = QZTick::FindTickEntry(table, 990, 100, true);
        int32_t n = 1;
        int32_t d = 100;
        QZTick::CheckTickPrice(item, 100, n, d);
        int64_t price = 990;
        int64_t position = 990;
        const int32_t unit = 100 * n / d;
        for (int i = 0; i < 2; ++i) {
            if (entry.boundary <= price) entry = QZTick::FindTickEntry(table, price, 100, true);
            price += unit * entry.step;
            position += entry.step;
        }
        benchmark::DoNotOptimize(QZTick::RoundToTick(position, 2, entry.step, &mode));
    }
}
BENCHMARK(BM_TickWalkOnCopies)->Threads(1)->Threads(8)->UseRealTime();

// ---- table files ----

std::string FilePath() { return PTGetProdTableFileName(kExchange, kEnvironment); }

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BM_WriteTableFile(benchmark::State& state) {
    FillStore(kProducts);
    for (auto _ : state) {
        if (PTWriteProdTableFile(kExchange, kEnvironment) != 1) state.SkipWithError("write failed");
    }
    state.SetItemsProcessed(state.iterations() * kProducts);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Slurp(FilePath()).size()));
}
BENCHMARK(BM_WriteTableFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The product lines formatted into memory alone.
void BM_SnprintfLinesOnly(benchmark::State& state) {
    std::vector<ProdTableItem> items;
    for (int i = 0; i < kProducts; ++i) items.push_back(Product(i));
    std::string out;
    for (auto _ : state) {
        out.clear();
        char line[512];
        for (const ProdTableItem& item : items) {
            const auto& id = item.stProd.BlockData();
            const int n = std::snprintf(line, sizeof line, "%s; %d %d %d %d %d %d %d %d %d %d %s; %s; %s; %s;\r\n",
                                        id.prod_chr, id.prod_type, item.iMargin, item.iPointValue, item.iPVDecimals,
                                        item.iProdPrecision, item.iRoundLotQty, item.iFractional, item.iPrcDispType,
                                        item.stTickPrice.n(), item.stTickPrice.d(), item.szCurrency, item.szTickTbl,
                                        item.szAlias, item.szDescription);
            out.append(line, static_cast<size_t>(n));
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kProducts);
}
BENCHMARK(BM_SnprintfLinesOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadTableFile(benchmark::State& state) {
    FillStore(kProducts);
    PTWriteProdTableFile(kExchange, kEnvironment);
    for (auto _ : state) {
        if (PTReadProdTableFile(kExchange, kEnvironment) != 1) state.SkipWithError("read failed");
    }
    state.SetItemsProcessed(state.iterations() * kProducts);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Slurp(FilePath()).size()));
}
BENCHMARK(BM_ReadTableFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same file's lines split at CR and scanned with sscanf into locals alone: no file, no
// checks, no store.
void BM_SscanfLinesOnly(benchmark::State& state) {
    FillStore(kProducts);
    PTWriteProdTableFile(kExchange, kEnvironment);
    std::string text = Slurp(FilePath());
    for (char& c : text) c = c == '\r' ? '\0' : c;
    for (auto _ : state) {
        int fields = 0;
        for (const char* p = text.c_str(); p < text.c_str() + text.size(); p += std::strlen(p) + 2) {
            char product[512], currency[512], tickTable[512], alias[512], description[512];
            int type, margin, pointValue, pvDecimals, precision, roundLot, fractional, displayType, n, d;
            fields += std::sscanf(p, "%s %d %d %d %d %d %d %d %d %d %d %s %s %s %s", product, &type, &margin, &pointValue,
                                  &pvDecimals, &precision, &roundLot, &fractional, &displayType, &n, &d, currency,
                                  tickTable, alias, description);
        }
        benchmark::DoNotOptimize(fields);
    }
    state.SetItemsProcessed(state.iterations() * kProducts);
}
BENCHMARK(BM_SscanfLinesOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
