// Wake latency of a wait for two named events in another process: the time from one process
// setting the second event to the waiter in the other process running again, with the waiter
// asleep when it is set (the setter pauses between wakes). Beside it the same wake of a waiter
// on that one event alone. Both the platform's wait and the OS layer's are measured; the time is
// the mean wake latency, with its median (p50_us) and 99th percentile (p99_us) beside it.
//
//   build/bench/multi_wait_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench/ProcessBench.h"
#include "coreutils/osabstraction/SysHandle.h"
#include "coreutils/osabstraction/SysNamedObjects.h"
#include "platform/KernelObjects.h"

using namespace qz_platform;
using namespace qz_coreutils_ns;

namespace {

// How the waiting process waits for the events "A" (never set) and "B".
enum Mode { kPlatformSingle, kPlatformMultiple, kOsMultiple };

// Written by the setter before each wake, read by the waiter when it runs again.
struct Stamp {
    std::atomic<int64_t> setAt{0};
    std::atomic<int64_t> latencyNs{0};
};

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string NewNamespace() {
    static int n = 0;
    std::string ns = "qzmwbench";
    ns += std::to_string(::getpid());
    ns += '_';
    ns += std::to_string(n++);
    ns += '_';
    ::setenv("QZ_OBJECT_NAMESPACE", ns.c_str(), 1);
    qz_platform_testing::end_on_signal::AddObjectPrefix(ns);  // removed when a signal ends the program
    return ns;
}

// The waiting process: every wake it stamps its latency and answers through "Done"; it ends
// when "B" is set with the stamp's time zero.
void Waiter(Mode mode, Stamp* stamp) {
    auto done = KernelEvent::Open("Global\\Done");
    auto a = KernelEvent::Open("Global\\A");
    auto b = KernelEvent::Open("Global\\B");
    SysHandle osA = SysCreateEventHandle("Global\\A", false);
    SysHandle osB = SysCreateEventHandle("Global\\B", false);
    if (!done || !a || !b || !osA || !osB) ::_exit(3);
    const SysHandleHolder holders[2] = {{osA}, {osB}};
    for (;;) {
        uint32_t woken = 0;
        if (mode == kPlatformSingle) woken = b->Wait(kWaitInfinite) == WaitResult::Signaled ? 1u : uint32_t{kWaitFailed};
        if (mode == kPlatformMultiple) woken = WaitForMultipleObjects({a.get(), b.get()}, false, kWaitInfinite);
        if (mode == kOsMultiple) woken = SysWaitForMultiple(2, holders, 0, kSysInfinite);
        const int64_t now = Now();
        if (woken != 1) ::_exit(4);
        const int64_t setAt = stamp->setAt.load();
        if (setAt == 0) return;
        stamp->latencyNs.store(now - setAt);
        done->Set();
    }
}

void WakeLatency(benchmark::State& state, Mode mode) {
    NewNamespace();
    auto done = KernelEvent::Create("Global\\Done", false, false);
    auto a = KernelEvent::Create("Global\\A", false, false);
    auto b = KernelEvent::Create("Global\\B", false, false);
    void* shared = ::mmap(nullptr, sizeof(Stamp), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (!done || !a || !b || shared == MAP_FAILED) {
        state.SkipWithError("objects not made");
        return;
    }
    Stamp* stamp = new (shared) Stamp();
    const pid_t child = bench_process::ForkChild([&] { Waiter(mode, stamp); });
    std::vector<double> latenciesUs;
    for (auto _ : state) {
        // Long enough for the waiter to be asleep, however it waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        stamp->setAt.store(Now());
        b->Set();
        if (done->Wait(5000) != WaitResult::Signaled) {
            state.SkipWithError("the waiter did not answer");
            break;
        }
        const double latencyNs = static_cast<double>(stamp->latencyNs.load());
        state.SetIterationTime(latencyNs * 1e-9);
        latenciesUs.push_back(latencyNs * 1e-3);
    }
    if (!latenciesUs.empty()) {
        std::sort(latenciesUs.begin(), latenciesUs.end());
        state.counters["p50_us"] = latenciesUs[latenciesUs.size() / 2];
        state.counters["p99_us"] = latenciesUs[latenciesUs.size() * 99 / 100];
    }
    stamp->setAt.store(0);
    b->Set();
    if (!bench_process::EndChild(child, 5000)) state.SkipWithError("the waiter failed");
    ::munmap(shared, sizeof(Stamp));
}

void BM_WakeOneEventWaiter(benchmark::State& state) { WakeLatency(state, kPlatformSingle); }
void BM_WakeTwoEventWaiter(benchmark::State& state) { WakeLatency(state, kPlatformMultiple); }
void BM_WakeTwoEventSysWaiter(benchmark::State& state) { WakeLatency(state, kOsMultiple); }

}  // namespace

BENCHMARK(BM_WakeOneEventWaiter)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WakeTwoEventWaiter)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WakeTwoEventSysWaiter)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
