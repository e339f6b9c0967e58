// Price texts: formatting and parsing per call for display type 0 (decimals, "D"), type 1
// (32nds and eighths of them) and type 17 (halves of 32nds), from 1 and 8 threads, beside fmt's
// format_to and std::to_chars writing the same decimal values and std::from_chars reading them.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "tables/PriceFormat.h"

using namespace qz_core_ns;

namespace {

constexpr size_t kValues = 1024;

// Native values between -5000 and +5000 units at the type's native denominator.
std::vector<int64_t> Values(int32_t precision) {
    std::vector<int64_t> values;
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < kValues; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        values.push_back(static_cast<int64_t>(state >> 33) % (10000LL * precision) - 5000LL * precision);
    }
    return values;
}

struct TypeData {
    int32_t type;
    int32_t precision;
    std::vector<int64_t> values;
    std::vector<std::string> texts;
};

// Built once, before the threads of a benchmark read it.
const TypeData& Data(int32_t type) {
    static const std::vector<TypeData> data = [] {
        std::vector<TypeData> all = {{0, 100, {}, {}}, {1, 256, {}, {}}, {17, 64, {}, {}}};
        for (TypeData& d : all) {
            d.values = Values(d.precision);
            for (const int64_t v : d.values)
                d.texts.push_back(GetPriceFormatTable()[d.type].FormatPrice(d.precision, 2, "D", v, 0, false));
        }
        return all;
    }();
    return type == 0 ? data[0] : type == 1 ? data[1] : data[2];
}

void FormatPrice(benchmark::State& state, int32_t type) {
    const TypeData& d = Data(type);
    const PriceFormatEntry& entry = GetPriceFormatTable()[type];
    size_t i = static_cast<size_t>(state.thread_index()) * 97;
    for (auto _ : state) {
        std::string text = entry.FormatPrice(d.precision, 2, "D", d.values[i++ % kValues], 0, false);
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}

void ParsePrice(benchmark::State& state, int32_t type) {
    const TypeData& d = Data(type);
    const PriceFormatEntry& entry = GetPriceFormatTable()[type];
    const int32_t mode = QZ_TICK_ROUND_NONE;
    size_t i = static_cast<size_t>(state.thread_index()) * 97;
    for (auto _ : state) {
        int64_t value = entry.ParsePrice(d.precision, "D", d.texts[i++ % kValues], &mode);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}

// The same decimal values (type 0 at two decimals) as std::string through fmt and to_chars.
void FmtFormatTo(benchmark::State& state) {
    const TypeData& d = Data(0);
    size_t i = static_cast<size_t>(state.thread_index()) * 97;
    for (auto _ : state) {
        char buffer[56];
        const auto end = fmt::format_to(buffer, "{:.2f}", static_cast<double>(d.values[i++ % kValues]) / 100);
        std::string text(buffer, end);
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}

void ToChars(benchmark::State& state) {
    const TypeData& d = Data(0);
    size_t i = static_cast<size_t>(state.thread_index()) * 97;
    for (auto _ : state) {
        char buffer[56];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer,
                                          static_cast<double>(d.values[i++ % kValues]) / 100,
                                          std::chars_format::fixed, 2);
        std::string text(buffer, result.ptr);
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}

// The type-0 texts read as doubles and brought to native units.
void FromChars(benchmark::State& state) {
    const TypeData& d = Data(0);
    size_t i = static_cast<size_t>(state.thread_index()) * 97;
    for (auto _ : state) {
        const std::string& text = d.texts[i++ % kValues];
        double units = 0;
        std::from_chars(text.data(), text.data() + text.size(), units);
        int64_t value = std::llround(units * 100);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK_CAPTURE(FormatPrice, type0_D, 0)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(FormatPrice, type1, 1)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(FormatPrice, type17, 17)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(FmtFormatTo)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(ToChars)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(ParsePrice, type0_D, 0)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(ParsePrice, type1, 1)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(ParsePrice, type17, 17)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(FromChars)->Threads(1)->Threads(8)->UseRealTime();

BENCHMARK_MAIN();
