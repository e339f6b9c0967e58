// The table model, its typed cells and its text form.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "usersetup/DataTable.h"
#include "usersetup/tests/UsersetupTestSupport.h"

using namespace qz_datatable_ns;
using usersetup_test::ErrorOf;
using usersetup_test::Hex;
using usersetup_test::LogCapture;
using usersetup_test::ToHex;

namespace {

std::string TextOf(const DataTable& table) {
    std::ostringstream out;
    table.WriteText(out);
    return out.str();
}

DataTable Table(const std::vector<std::pair<std::string, DataTableDataType>>& columns,
                const std::vector<std::vector<std::string>>& rows) {
    DataTable t;
    for (const auto& [name, type] : columns) t.DefineColumn(name, type);
    for (const auto& row : rows) {
        t.AddRow();
        for (size_t i = 0; i < row.size(); ++i) {
            if (columns[i].second == DataTableDataType::String) t.SetString(columns[i].first, row[i]);
            else if (columns[i].second == DataTableDataType::Int) t.SetInt(columns[i].first, std::stoi(row[i]));
        }
    }
    return t;
}

constexpr auto kString = DataTableDataType::String;
constexpr auto kInt = DataTableDataType::Int;
constexpr auto kBool = DataTableDataType::Bool;
constexpr auto kDateTime = DataTableDataType::DateTime;

}  // namespace

TEST(DataTableText, BytesOfTheTextForm) {
    struct Case {
        const char* name;
        DataTable table;
        std::string expected;
    } cases[] = {
        {"two columns, two rows", Table({{"a", kString}, {"n", kInt}}, {{"x", "1"}, {"y", "2"}}),
         "61 03 6E 01 30 03 31 01 78 03 31 02 79 03 32"},
        {"no columns", DataTable(), "01 01"},
        {"no rows", Table({{"c", kString}}, {}), "63 01 30 01"},
        {"a single empty cell is written as a space", Table({{"c", kString}}, {{""}}), "63 01 30 01 20"},
        {"two empty cells stay empty", Table({{"c", kString}, {"d", kString}}, {{"", ""}}),
         "63 03 64 01 30 03 30 01 03"},
        {"types as numbers", Table({{"b", kBool}, {"d", kDateTime}}, {}), "62 03 64 01 32 03 33 01"},
    };
    for (const Case& c : cases) EXPECT_EQ(ToHex(TextOf(c.table)), c.expected) << c.name;
}

TEST(DataTableText, ReadBackAndItsResult) {
    struct Case {
        const char* name;
        std::string text;
        int64_t result;
        std::vector<std::string> names;
        std::vector<std::vector<std::string>> rows;
    } cases[] = {
        {"ends at NUL", Hex("61 03 6E 01 30 03 31 01 78 03 31 02 79 03 32 00"), -1, {"a", "n"}, {{"x", "1"}, {"y", "2"}}},
        {"ends at 0x04", Hex("63 01 30 01 78 04 74"), 5, {"c"}, {{"x"}}},
        {"0x04 right after the types: no row", Hex("63 01 30 01 04"), 4, {"c"}, {}},
        {"a space cell", Hex("63 01 30 01 20 00"), -1, {"c"}, {{" "}}},
        {"no columns: one String column without name", Hex("01 01 04"), 2, {""}, {}},
        {"empty text", "", 0, {}, {}},
    };
    for (const Case& c : cases) {
        DataTable t;
        EXPECT_EQ(t.ReadText(c.text.data(), c.text.size()), c.result) << c.name;
        EXPECT_EQ(t.ColumnNames(), c.names) << c.name;
        EXPECT_EQ(t.Rows(), c.rows) << c.name;
    }
    DataTable t;
    const std::string text = Hex("01 01 04");
    t.ReadText(text.data(), text.size());
    ASSERT_EQ(t.ColumnTypes().size(), 1u);
    EXPECT_EQ(t.ColumnTypes()[0], kString);
}

TEST(DataTableText, MalformedTextIsAnErrorNeverAReadPastTheEnd) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"no terminator", Hex("63 01 30 01 78"), "DataTable::ReadText - the text ends without a terminator"},
        {"names only", Hex("63 03 64"), "DataTable::ReadText - the text ends without a terminator"},
        {"a third 0x01", Hex("63 01 30 01 78 01 00"), "DataTable::ReadText - a third 0x01 at offset 5"},
    };
    for (const Case& c : cases) {
        DataTable t;
        // Exactly the bytes of the text: a read past them is a fault of the sanitizer build.
        std::vector<char> bytes(c.text.begin(), c.text.end());
        EXPECT_EQ(ErrorOf([&] { t.ReadText(bytes.data(), bytes.size()); }), c.error) << c.name;
        EXPECT_TRUE(t.ColumnNames().empty()) << c.name;
    }
}

TEST(DataTableColumns, DefinitionAndLookupRules) {
    DataTable t;
    t.DefineColumn("a", kString);
    EXPECT_EQ(ErrorOf([&] { t.DefineColumn("a", kInt); }), "DataTable::DefineColumn - duplicate column name:a");
    EXPECT_EQ(t.GetColumnIndex("a"), 0);
    EXPECT_EQ(ErrorOf([&] { t.DefineColumn("b", kInt); }),
              "DataTable::DefineColumn - Cannot define columns once they have been indexed!b");
    EXPECT_EQ(t.FindColumnIndex("zz"), -1);
    EXPECT_EQ(ErrorOf([&] { t.GetColumnIndex("zz"); }), "DataTable::GetColumnIndex - undefined column name:zz");

    // A lookup on a table without columns leaves it open for definitions.
    DataTable empty;
    EXPECT_EQ(empty.FindColumnIndex("a"), -1);
    empty.DefineColumn("a", kString);
    EXPECT_EQ(empty.AddRow(), 1u);
    EXPECT_EQ(empty.GetColumnIndex("a"), 0);
}

TEST(DataTableCells, ANewRowHoldsThePlaceholderInEveryCellUntilSet) {
    DataTable t = Table({{"s", kString}, {"n", kInt}, {"b", kBool}}, {});
    EXPECT_EQ(t.AddRow(), 3u);
    EXPECT_EQ(t.Rows()[0], (std::vector<std::string>{"~QQ~", "~QQ~", "~QQ~"}));
    t.SetInt("n", 4);
    EXPECT_EQ(t.Rows()[0], (std::vector<std::string>{"~QQ~", "4", "~QQ~"}));
    // The placeholder travels as the cell's text.
    EXPECT_EQ(ToHex(TextOf(t)), "73 03 6E 03 62 01 30 03 31 03 32 01 7E 51 51 7E 03 34 03 7E 51 51 7E");
}

TEST(DataTableCells, TypedGettersAndSetters) {
    DataTable t = Table({{"s", kString}, {"n", kInt}, {"b", kBool}, {"d", kDateTime}}, {});
    t.AddRow();
    t.SetInt("n", -12);
    EXPECT_EQ(t.GetStringOrDefault(0, "s", "?"), "~QQ~");
    EXPECT_EQ(t.Rows()[0][1], "-12");
    t.SetInt("n", 1);
    EXPECT_EQ(t.Rows()[0][1], "1");
    t.SetBool("b", false);
    EXPECT_EQ(t.Rows()[0][2], "0");
    EXPECT_FALSE(t.GetBool(0, "b"));

    struct IntCase {
        std::string cell;
        int32_t value;
    } ints[] = {{"1", 1}, {"0", 0}, {"007", 7}, {"", 0}, {"-12", -12}, {"99999999999", 2147483647}};
    for (const IntCase& c : ints) {
        DataTable one;
        const std::string text = "n" + std::string(1, '\x01') + "1" + std::string(1, '\x01') + c.cell + std::string(1, '\0');
        one.ReadText(text.data(), text.size());
        EXPECT_EQ(one.GetInt(0, "n"), c.value) << c.cell;
        EXPECT_EQ(one.GetInt(0, int32_t{0}), c.value) << c.cell;
    }
    struct BoolCase {
        std::string cell;
        bool value;
    } bools[] = {{"", true}, {"0x", false}, {"1", true}, {"yes", true}, {"0", false}};
    for (const BoolCase& c : bools) {
        DataTable one;
        const std::string text = "b" + std::string(1, '\x01') + "2" + std::string(1, '\x01') + c.cell + std::string(1, '\0');
        one.ReadText(text.data(), text.size());
        EXPECT_EQ(one.GetBool(0, "b"), c.value) << c.cell;
    }
}

TEST(DataTableCells, TypeMismatchAndDefaults) {
    DataTable t = Table({{"s", kString}, {"n", kInt}, {"b", kBool}, {"d", kDateTime}}, {});
    t.AddRow();
    const std::string text = Hex("73 03 6E 03 62 03 64 01 30 03 31 03 32 03 33 01 78 03 35 03 31 03 32 30 32 36 00");
    DataTable read;
    read.ReadText(text.data(), text.size());
    LogCapture::Core().Clear();
    EXPECT_EQ(ErrorOf([&] { read.GetString(0, "d"); }),
              "DataTable::CheckColumnType - type mismatch for column - position:3, type: 0");
    EXPECT_EQ(LogCapture::Core().Texts(10003900),
              std::vector<std::string>{"DataTable::CheckColumnType - type mismatch for column - position:3, type: 0"});
    EXPECT_EQ(read.GetStringOrDefault(0, "d", "?"), "2026");
    EXPECT_EQ(read.GetDateTime(0, "d"), "2026");
    EXPECT_EQ(ErrorOf([&] { read.GetInt(0, "s"); }),
              "DataTable::CheckColumnType - type mismatch for column - position:0, type: 1");
    EXPECT_EQ(ErrorOf([&] { t.SetString("n", "x"); }),
              "DataTable::CheckColumnType - type mismatch for column - position:1, type: 0");

    LogCapture::Core().Clear();
    EXPECT_EQ(read.GetIntOrDefault(0, -1, 42), 42);
    EXPECT_TRUE(LogCapture::Core().Texts(10003900).empty());
    EXPECT_EQ(read.GetIntOrDefault(0, 1, 42), 5);
    // Another type: the mismatch is logged and the default given.
    EXPECT_EQ(read.GetIntOrDefault(0, 0, 42), 42);
    EXPECT_EQ(read.GetStringOrDefault(0, 1, "?"), "?");
    EXPECT_TRUE(read.GetBoolOrDefault(0, "b", false));
    EXPECT_FALSE(read.GetBoolOrDefault(0, "missing", false));
    EXPECT_TRUE(read.GetBoolOrDefault(0, "s", true));
    EXPECT_EQ(LogCapture::Core().Texts(10003900),
              (std::vector<std::string>{"DataTable::CheckColumnType - type mismatch for column - position:0, type: 1",
                                        "DataTable::CheckColumnType - type mismatch for column - position:1, type: 0",
                                        "DataTable::CheckColumnType - type mismatch for column - position:0, type: 2"}));
}

TEST(DataTableCells, MissingCellsAndRowsAreErrors) {
    DataTable t;
    t.DefineColumn("a", kString);
    EXPECT_EQ(ErrorOf([&] { t.SetString("a", "x"); }), "DataTable - no row to set a cell in");
    t.AddRow();
    EXPECT_EQ(ErrorOf([&] { t.GetString(3, "a"); }), "DataTable - no cell at row:3, position:0");
    EXPECT_EQ(ErrorOf([&] { t.GetInt(0, 5); }), "DataTable::CheckColumnType - no column at position:5");
}

TEST(DataTableCells, StructureBytesAreRefused) {
    for (const char c : {'\0', '\x01', '\x02', '\x03', '\x04', '\x05'}) {
        const std::string bad = std::string("x") + c + "y";
        DataTable t;
        EXPECT_NE(ErrorOf([&] { t.DefineColumn(bad, kString); }), "<none>") << int(c);
        t.DefineColumn("c", kString);
        t.AddRow();
        EXPECT_NE(ErrorOf([&] { t.SetString("c", bad); }), "<none>") << int(c);
        EXPECT_EQ(t.Rows()[0][0], "~QQ~") << int(c);
    }
    // Other control bytes are text like any other.
    DataTable t = Table({{"c", kString}}, {{"a\x06\tb"}});
    EXPECT_EQ(ToHex(TextOf(t)), "63 01 30 01 61 06 09 62");
}
