#pragma once
// Product-table tests: the exchanges they name, the folder of the table files (one per process,
// since the configured folder is resolved once), a fresh store per test and the core logger's
// lines.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "config/agile/ExchangeIdTable.h"
#include "config/agile/RuntimeCollections.h"
#include "coreutils/osabstraction/ConfigLookup.h"
#include "coreutils/tests/log_TestSupport.h"
#include "coreutils/tests/CoreLogCapture.h"
#include "tables/ProdTableFile.h"
#include "tables/ProdTableStore.h"

namespace pt_test {

inline constexpr int32_t kXeur = 5;
inline constexpr int32_t kXcme = 7;

// The folder of the table files, removed when the process ends.
class TableFolder {
public:
    static const std::string& Path() {
        static TableFolder folder;
        return folder.m_path;
    }

private:
    TableFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qzprodtbl.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        m_path = pattern + "/";
    }
    ~TableFolder() {
        std::error_code ec;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    std::string m_path;
};

// The exchanges the tests name, defined before the exchange table is first built.
inline void DefineExchanges() {
    static const bool defined = [] {
        AgileNS::EnumUpdater exchanges("ExchIds");
        exchanges->SetValue(kXeur, "XEUR");
        exchanges->SetValue(kXcme, "XCME");
        return true;
    }();
    static_cast<void>(defined);
}

inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void Spit(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
// The lines of a text ending each with CR LF.
inline std::string CrLf(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\r\n";
    return out;
}

// The texts of the captured core-logger lines with the id.
inline std::vector<std::string> TextsOf(const std::vector<CoreLogCapture::Line>& lines, uint32_t id) {
    std::vector<std::string> out;
    for (const auto& line : lines)
        if (line.id == id) out.push_back(line.text);
    return out;
}

// Copies a text into a field, filling it at most (a text of the field's width has no NUL).
template <size_t N>
void PutText(char (&field)[N], const char* text) {
    std::memset(field, 0, N);
    std::memcpy(field, text, std::min(std::strlen(text), N));
}

// An item of the exchange with the product characters, type 1 and the tick table.
inline qz_core_ns::ProdTableItem Item(int32_t exchange, const char* product, const char* tickTable = "TT1") {
    qz_core_ns::ProdTableItem item;
    auto& id = item.stProd.BlockData();
    id.srs_exch_id = exchange;
    id.prod_type = 1;
    PutText(id.prod_chr, product);
    item.iMargin = 2500;
    item.iPointValue = 50;
    item.iPVDecimals = 2;
    item.iProdPrecision = 100;
    item.iRoundLotQty = 1;
    item.iPrcDispType = 0;
    item.stTickPrice.n() = 25;
    item.stTickPrice.d() = 100;
    PutText(item.szCurrency, "USD");
    PutText(item.szTickTbl, tickTable);
    return item;
}

// A tick table of the given (iPrice, iTicks) entries.
inline qz_core_ns::TickTable Ticks(const char* name, const std::vector<std::pair<int32_t, int32_t>>& entries) {
    qz_core_ns::TickTable table;
    PutText(table.szName, name);
    table.iNumEntries = static_cast<int32_t>(entries.size());
    for (size_t i = 0; i < entries.size() && i < qz_core_ns::TickTable::kEntries; ++i) {
        table.pTickItem[i].iPrice = entries[i].first;
        table.pTickItem[i].iTicks = entries[i].second;
    }
    return table;
}

// The configuration the store reads (the process's folder, environment "test"), installed
// for the object's life.
class StoreSettings {
public:
    StoreSettings() {
        m_settings.values["AConfig.Core.Palv.ConfigDir"] = TableFolder::Path();
        m_settings.values["AConfig.Core.Palv.Environment"] = "test";
        qz_coreutils_ns::InstallConfigLookup(&m_settings);
        DefineExchanges();
    }
    ~StoreSettings() { qz_coreutils_ns::InstallConfigLookup(nullptr); }
    StoreSettings(const StoreSettings&) = delete;
    StoreSettings& operator=(const StoreSettings&) = delete;

private:
    logtest::FakeConfig m_settings;
};

// An empty store with no session and no observers.
inline void ResetStore() {
    qz_core_ns::PTDetachFromProdTblEventLoop();
    qz_core_ns::PTSetEventCallback(nullptr, 0);
    qz_core_ns::PTShutdown();
    qz_core_ns::PTInit();
    qz_core_ns::PTSetClock(nullptr);
}

// A fresh store on the process's folder (emptied), with the core logger's lines captured.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_STREQ(ExchangeIdTable::GetName(kXeur), "XEUR");
        ResetStore();
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(TableFolder::Path(), ec))
            std::filesystem::remove_all(entry.path(), ec);
        Log();
    }
    void TearDown() override { ResetStore(); }
    // The core logger's lines since the last call.
    static std::vector<CoreLogCapture::Line> Log() { return CoreLogCapture::Instance().Take(); }
    static std::string Folder() { return TableFolder::Path(); }

    StoreSettings m_settings;
};

}  // namespace pt_test
