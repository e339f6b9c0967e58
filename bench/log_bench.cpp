// The logger against spdlog's asynchronous logger, both writing the same line to a dated file:
// the cost on the calling thread of an admitted call (median and 99th percentile per call, 1 and
// 4 threads), of a rejected call, and the sustained lines per second until the file holds them.
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "coreutils/log/LogStream.h"
#include "coreutils/log/QZLogger.h"

namespace {

constexpr int kCallsPerThread = 100000;
const char kText[] = "order %u accepted for account %s at price %d";

std::string BenchDir() {
    static const std::string dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qzlogbench.XXXXXX").string();
        return std::string(::mkdtemp(tmpl.data()));
    }();
    return dir;
}

qz_log::QZLogger* QzLogger() {
    static qz_log::QZLogger* logger = [] {
        auto* l = new qz_log::QZLogger();
        auto stream = std::make_shared<qz_log::FileLogStream<0>>(BenchDir().c_str(), "QZBENCH", qz_log::kFormatFile);
        l->StartWithStream(stream, "bench", "");
        return l;
    }();
    return logger;
}

std::shared_ptr<spdlog::logger> SpdLogger() {
    static std::shared_ptr<spdlog::logger> logger = [] {
        spdlog::init_thread_pool(8192, 1);
        auto l = spdlog::create_async<spdlog::sinks::daily_file_sink_mt>("spd", BenchDir() + "/SPDBENCH.log", 0, 0);
        l->set_pattern("%d.%m.%Y %H:%M:%S.%e | %t | %l | %v");
        l->set_level(spdlog::level::info);
        return l;
    }();
    return logger;
}

// Times every call and reports the median and the 99th percentile per call.
template <class Call>
void TimedCalls(benchmark::State& state, Call call) {
    std::vector<int64_t> samples;
    samples.reserve(kCallsPerThread);
    unsigned n = 0;
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        call(n++);
        auto end = std::chrono::steady_clock::now();
        samples.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(end - begin).count());
    }
    std::sort(samples.begin(), samples.end());
    state.counters["median_ns"] = benchmark::Counter(static_cast<double>(samples[samples.size() / 2]),
                                                     benchmark::Counter::kAvgThreads);
    state.counters["p99_ns"] = benchmark::Counter(static_cast<double>(samples[samples.size() * 99 / 100]),
                                                  benchmark::Counter::kAvgThreads);
}

void BM_Qz_AdmittedCall(benchmark::State& state) {
    qz_log::QZLogger* logger = QzLogger();
    TimedCalls(state, [&](unsigned i) { qz_log::QZLogger::Log(logger, 2, 10130001, kText, i, "ACC-001", 4711); });
    if (state.thread_index() == 0) logger->WakeWriter();
}

void BM_Spd_AdmittedCall(benchmark::State& state) {
    auto logger = SpdLogger();
    TimedCalls(state, [&](unsigned i) {
        logger->info("{:08d} | order {} accepted for account {} at price {}", 10130001, i, "ACC-001", 4711);
    });
}

void BM_Qz_RejectedCall(benchmark::State& state) {
    qz_log::QZLogger* logger = QzLogger();
    unsigned i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(qz_log::QZLogger::Log(logger, 4, 10130001, kText, i++, "ACC-001", 4711));
}

void BM_Spd_RejectedCall(benchmark::State& state) {
    auto logger = SpdLogger();
    unsigned i = 0;
    for (auto _ : state) logger->debug("{:08d} | order {} accepted for account {} at price {}", 10130001, i++, "ACC-001", 4711);
}

constexpr int kSustainedLines = 500000;

// From the first call until the last line is in the file.
void BM_Qz_SustainedToDatedFile(benchmark::State& state) {
    int round = 0;
    for (auto _ : state) {
        qz_log::QZLogger logger;
        auto stream = std::make_shared<qz_log::FileLogStream<0>>(
            BenchDir().c_str(), ("QZSUSTAINED" + std::to_string(round++)).c_str(), qz_log::kFormatFile);
        logger.StartWithStream(stream, "bench", "");
        for (unsigned i = 0; i < kSustainedLines; ++i) qz_log::QZLogger::Log(&logger, 2, 10130001, kText, i, "ACC-001", 4711);
        logger.Stop();
    }
    state.SetItemsProcessed(state.iterations() * kSustainedLines);
}

void BM_Spd_SustainedToDatedFile(benchmark::State& state) {
    int round = 0;
    for (auto _ : state) {
        auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
        auto sink = std::make_shared<spdlog::sinks::daily_file_sink_mt>(
            BenchDir() + "/SPDSUSTAINED" + std::to_string(round++) + ".log", 0, 0);
        {
            auto logger = std::make_shared<spdlog::async_logger>("sustained", sink, pool);
            logger->set_pattern("%d.%m.%Y %H:%M:%S.%e | %t | %l | %v");
            for (unsigned i = 0; i < kSustainedLines; ++i)
                logger->info("{:08d} | order {} accepted for account {} at price {}", 10130001, i, "ACC-001", 4711);
        }
        pool.reset();  // joins the worker after it has written every queued line
        sink->flush();
    }
    state.SetItemsProcessed(state.iterations() * kSustainedLines);
}

}  // namespace

BENCHMARK(BM_Qz_AdmittedCall)->Iterations(kCallsPerThread)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_Spd_AdmittedCall)->Iterations(kCallsPerThread)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_Qz_RejectedCall);
BENCHMARK(BM_Spd_RejectedCall);
BENCHMARK(BM_Qz_SustainedToDatedFile)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Spd_SustainedToDatedFile)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    spdlog::shutdown();
    std::error_code ec;
    std::filesystem::remove_all(BenchDir(), ec);  // the log files of the runs
    return 0;
}
