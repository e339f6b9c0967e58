// The text form of a data table of 1000 rows, written and read back, beside the same rows through
// Protocol Buffers. Each row is a user of the user-setup server: id, login name, an enabled flag,
// the time of its last change and its group.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_datatable.pb.h"
#include "usersetup/DataTableMsg.h"

using namespace qz_datatable_ns;

namespace {

constexpr int kRows = 1000;

struct Columns {
    const char* name;
    DataTableDataType type;
};
const Columns kColumns[] = {{"USER_ID", DataTableDataType::Int},
                            {"LOGIN_NAME", DataTableDataType::String},
                            {"ENABLED", DataTableDataType::Bool},
                            {"LAST_CHANGE", DataTableDataType::DateTime},
                            {"GROUP_NAME", DataTableDataType::String}};

std::vector<std::string> Row(int i) {
    return {std::to_string(100000 + i), "trader" + std::to_string(i), i % 7 == 0 ? "0" : "1",
            "2026-12-27 09:30:" + std::to_string(10 + i % 50), "desk-" + std::to_string(i % 12)};
}

// The message as it is received: its text form, a table "USERS" of the rows, read back. (The
// table has no setter for date-time cells; they come from the server.)
DataTableMsg MakeMessage() {
    std::string text = "USERS";
    text += kTableNameEnd;
    for (size_t c = 0; c < std::size(kColumns); ++c) {
        if (c != 0) text += kCellEnd;
        text += kColumns[c].name;
    }
    text += kNamesEnd;
    for (size_t c = 0; c < std::size(kColumns); ++c) {
        if (c != 0) text += kCellEnd;
        text += std::to_string(static_cast<int32_t>(kColumns[c].type));
    }
    text += kNamesEnd;
    for (int i = 0; i < kRows; ++i) {
        if (i != 0) text += kRowEnd;
        const std::vector<std::string> row = Row(i);
        for (size_t c = 0; c < row.size(); ++c) {
            if (c != 0) text += kCellEnd;
            text += row[c];
        }
    }
    text += '\0';
    DataTableMsg m;
    m.m_messageName = "USERS";
    m.ReadTablesText(text);
    return m;
}

qzbench::DataTable MakeProto() {
    qzbench::DataTable t;
    t.set_name("USERS");
    for (const Columns& c : kColumns) {
        t.add_column_names(c.name);
        t.add_column_types(static_cast<int32_t>(c.type));
    }
    for (int i = 0; i < kRows; ++i) {
        qzbench::TableRow* row = t.add_rows();
        for (std::string& cell : Row(i)) row->add_cells(std::move(cell));
    }
    return t;
}

void TextWrite(benchmark::State& state) {
    const DataTableMsg m = MakeMessage();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = m.WriteTablesText();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void TextRead(benchmark::State& state) {
    const std::string text = MakeMessage().WriteTablesText();
    DataTableMsg m;
    for (auto _ : state) {
        m.m_tables.clear();
        m.ReadTablesText(text);
        benchmark::DoNotOptimize(m.m_tables);
    }
    if (m.m_tables.at("USERS").RowCount() != kRows) state.SkipWithError("rows lost");
}

void ProtoWrite(benchmark::State& state) {
    const qzbench::DataTable t = MakeProto();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string out;
        t.SerializeToString(&out);
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void ProtoRead(benchmark::State& state) {
    std::string bytes;
    MakeProto().SerializeToString(&bytes);
    qzbench::DataTable t;
    for (auto _ : state) {
        t.Clear();
        t.ParseFromString(bytes);
        benchmark::DoNotOptimize(t);
    }
    if (t.rows_size() != kRows) state.SkipWithError("rows lost");
}

}  // namespace

BENCHMARK(TextWrite);
BENCHMARK(TextRead);
BENCHMARK(ProtoWrite);
BENCHMARK(ProtoRead);
BENCHMARK_MAIN();
