// OS layer: the cost of an uncontended scoped lock (with and without the deadlock watch), an
// event signal and wait on one thread, and a thread start and join.
#include <benchmark/benchmark.h>

#include "coreutils/osabstraction/QZCriticalSection.h"
#include "coreutils/osabstraction/SysThread.h"
#include "coreutils/osabstraction/SysThreadCondition.h"

using namespace qz_coreutils_ns;

static void BM_ScopedLock(benchmark::State& state) {
    QZCriticalSection section(3000);
    for (auto _ : state) {
        QZCriticalSectionLock lock(section);
        benchmark::DoNotOptimize(lock.EntryCount());
    }
}
BENCHMARK(BM_ScopedLock);

static void BM_LockWithDeadlockReport(benchmark::State& state) {
    QZCriticalSection section(3000);
    for (auto _ : state) {
        QZCriticalSectionLock lock(section, false);
        lock.LockWithDeadlockReport(kDeadlockReportLimitMs);
        benchmark::DoNotOptimize(lock.EntryCount());
    }
}
BENCHMARK(BM_LockWithDeadlockReport);

static void BM_EventSignalAndWait(benchmark::State& state) {
    SYSThreadCondition event;
    SysConditionInit(event, false);
    for (auto _ : state) {
        SysConditionSignal(event);
        benchmark::DoNotOptimize(SysConditionWait(event, 0));
    }
}
BENCHMARK(BM_EventSignalAndWait);

static int Nothing(void*) { return 0; }

static void BM_ThreadStartAndJoin(benchmark::State& state) {
    for (auto _ : state) {
        SysThreadContext context;
        SysThreadCreate(&context, Nothing, nullptr, "bench", 0, __FILE__, __LINE__);
        SysThreadJoinAndClose(&context, nullptr, -1);
    }
}
BENCHMARK(BM_ThreadStartAndJoin);

BENCHMARK_MAIN();
