// Pool queues side by side with boost::lockfree::queue, and the physical floors of a hand-over
// between two processes (a bare futex wake of a blocked reader, a cache-line round trip to a
// spinning reader), measured the same way. The other processes end by themselves after each
// benchmark, giving up their objects, so that a run leaves none in /dev/shm; stopped by SIGTERM
// or SIGINT the program ends them and removes its objects.
#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/lockfree/queue.hpp>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/ProcessBench.h"
#include "messaging/smq/MMSharedPool.h"
#include "messaging/smq/Queue.h"

using namespace qz_smq_ns;

namespace {

constexpr int kItemsPerIteration = 10000;

// Words shared by the benchmark's processes, each on a cache line of its own.
struct alignas(64) Line {
    std::atomic<uint32_t> value{0};
};
struct Shared {
    Line stop;
    Line ping;
    Line pong;
};

Shared* MapShared() {
    void* p = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    return new (p) Shared();
}

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value) {
    return ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, nullptr, nullptr, 0);
}

std::string NewPoolName() {
    static int n = 0;
    const std::string pid = std::to_string(::getpid());
    const std::string objects = "qzbench" + pid + "_";
    ::setenv("QZ_OBJECT_NAMESPACE", objects.c_str(), 1);
    if (n == 0) qz_platform_testing::end_on_signal::AddObjectPrefix(objects);
    std::string name = "B";  // appended, not concatenated: g++ 12 warns falsely on "B" + string
    name += pid;
    name += '_';
    name += std::to_string(n++);
    return name;
}

MMSharedPoolPtr MakePool(const std::string& name) {
    PoolParameters p;
    p.queues = 16;
    p.extraEntries = 1024;
    p.buffers = 4096;
    p.bufferSize = 64;
    p.maxBanks = 1;
    int rc = 0, err = 0;
    MMSharedPoolPtr pool = CreatePool(name, p, &rc, &err);
    if (!pool) std::abort();
    return pool;
}

MMSharedPoolPtr AttachPool(const std::string& name) {
    int rc = 0, err = 0;
    MMSharedPoolPtr pool = OpenPool(name, false, &rc, &err);
    if (!pool) ::_exit(3);
    return pool;
}

// Pushes numbered messages until told to stop (allocation doubles as back-pressure).
void Produce(const MMSharedPoolPtr& pool, uint32_t queueId, Shared* shared) {
    QueueRef queue;
    if (!queue.Open(pool, queueId, nullptr)) return;
    uint32_t n = 0;
    PoolSlotHandle h;  // reused, as a writer's loop does
    while (shared->stop.value.load(std::memory_order_relaxed) == 0) {
        if (!pool->AllocateSlot(&h, 0)) {
            std::this_thread::yield();
            continue;
        }
        std::memcpy(h.Payload(), &n, 4);
        if (queue.Push(&h) == kSmqOk) ++n;
    }
}

void Consume(benchmark::State& state, const MMSharedPoolPtr& pool, QueueEntry* queue) {
    PoolSlotHandle h;  // reused, as the receive loop does
    for (auto _ : state) {
        for (int got = 0; got < kItemsPerIteration;) {
            if (QueueReader::Pop(pool, queue, &h)) {
                h.Release();
                ++got;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kItemsPerIteration);
}

using bench_process::ForkChild;

// Tells the children to stop and waits for them (a reader blocked on a queue is woken first).
void StopChildren(Shared* shared, const std::vector<pid_t>& children, const std::function<void()>& wake = {}) {
    shared->stop.value.store(1);
    if (wake) wake();
    for (pid_t pid : children) bench_process::EndChild(pid, 5000);
}

// The two sides of a 1 to 1 benchmark run on the same two CPUs, so that the pool queues, the
// boost queue, the floors and the hand-overs are measured over the same path between cores (not
// over whatever the scheduler picked for each). The parent gets its own CPUs back afterwards.
class PinnedPair {
public:
    PinnedPair() {
        ::sched_getaffinity(0, sizeof(m_saved), &m_saved);
        int found = 0;
        for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && found < 2; --cpu)
            if (CPU_ISSET(cpu, &m_saved)) m_cpus[found++] = cpu;
        if (found == 2) Pin(m_cpus[0]);
    }
    ~PinnedPair() { ::sched_setaffinity(0, sizeof(m_saved), &m_saved); }
    // In the other side (child process or thread), first thing.
    void PinChild() const {
        if (m_cpus[1] >= 0) Pin(m_cpus[1]);
    }

private:
    static void Pin(int cpu) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        ::sched_setaffinity(0, sizeof(set), &set);
    }
    cpu_set_t m_saved{};
    int m_cpus[2] = {-1, -1};
};

// ---- throughput ----

void BM_PoolQueueThreads(benchmark::State& state) {
    const int producers = static_cast<int>(state.range(0));
    std::optional<PinnedPair> pair;
    if (producers == 1) pair.emplace();
    MMSharedPoolPtr pool = MakePool(NewPoolName());
    QueueRef queue;
    queue.Create(pool, "bench", kQueueOpen, 0xFFFFFFFFu);
    Shared* shared = MapShared();
    std::vector<std::thread> threads;
    for (int i = 0; i < producers; ++i)
        threads.emplace_back([&] {
            if (pair) pair->PinChild();
            Produce(pool, queue.Id(), shared);
        });
    Consume(state, pool, queue.Entry());
    shared->stop.value.store(1);
    for (auto& t : threads) t.join();
    ::munmap(shared, sizeof(Shared));
}
BENCHMARK(BM_PoolQueueThreads)->Arg(1)->Arg(8)->UseRealTime();

void BM_PoolQueueProcesses(benchmark::State& state) {
    const int producers = static_cast<int>(state.range(0));
    std::optional<PinnedPair> pair;
    if (producers == 1) pair.emplace();
    const std::string name = NewPoolName();
    MMSharedPoolPtr pool = MakePool(name);
    QueueRef queue;
    queue.Create(pool, "bench", kQueueOpen, 0xFFFFFFFFu);
    Shared* shared = MapShared();
    std::vector<pid_t> children;
    for (int i = 0; i < producers; ++i)
        children.push_back(ForkChild([&] {
            if (pair) pair->PinChild();
            Produce(AttachPool(name), queue.Id(), shared);
        }));
    Consume(state, pool, queue.Entry());
    StopChildren(shared, children);
    ::munmap(shared, sizeof(Shared));
}
BENCHMARK(BM_PoolQueueProcesses)->Arg(1)->Arg(8)->UseRealTime();

void BM_BoostLockfreeQueue(benchmark::State& state) {
    const int producers = static_cast<int>(state.range(0));
    std::optional<PinnedPair> pair;
    if (producers == 1) pair.emplace();
    boost::lockfree::queue<uint64_t> queue(4096);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < producers; ++i)
        threads.emplace_back([&] {
            if (pair) pair->PinChild();
            uint64_t n = 0;
            while (!stop.load(std::memory_order_relaxed))
                if (queue.bounded_push(n)) ++n;
        });
    for (auto _ : state) {
        uint64_t v;
        for (int got = 0; got < kItemsPerIteration;)
            if (queue.pop(v)) ++got;
    }
    state.SetItemsProcessed(state.iterations() * kItemsPerIteration);
    stop = true;
    for (auto& t : threads) t.join();
}
BENCHMARK(BM_BoostLockfreeQueue)->Arg(1)->Arg(8)->UseRealTime();

// ---- hand-over latency between two processes (one way = round trip / 2) ----


// Bare futex: the reader sleeps in FUTEX_WAIT until the writer bumps the word and wakes it.
void BM_FloorFutexWake(benchmark::State& state) {
    PinnedPair pair;
    Shared* shared = MapShared();
    const pid_t child = ForkChild([&] {
        pair.PinChild();
        uint32_t seen = 0;
        while (shared->stop.value.load() == 0) {
            while (shared->ping.value.load() == seen && shared->stop.value.load() == 0)
                Futex(&shared->ping.value, FUTEX_WAIT, seen);
            seen = shared->ping.value.load();
            shared->pong.value.store(seen);
            Futex(&shared->pong.value, FUTEX_WAKE, 1);
        }
    });
    uint32_t seq = 0;
    for (auto _ : state) {
        shared->ping.value.store(++seq);
        Futex(&shared->ping.value, FUTEX_WAKE, 1);
        while (shared->pong.value.load() != seq) Futex(&shared->pong.value, FUTEX_WAIT, seq - 1);
    }
    state.counters["one_way_us"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 2, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    shared->stop.value.store(1);
    shared->ping.value.store(++seq);
    Futex(&shared->ping.value, FUTEX_WAKE, 1);
    bench_process::EndChild(child, 5000);
    ::munmap(shared, sizeof(Shared));
}
BENCHMARK(BM_FloorFutexWake)->UseRealTime();

// Cache line: both sides spin on the other's word.
void BM_FloorCacheLine(benchmark::State& state) {
    PinnedPair pair;
    Shared* shared = MapShared();
    const pid_t child = ForkChild([&] {
        pair.PinChild();
        uint32_t seen = 0;
        while (shared->stop.value.load(std::memory_order_relaxed) == 0) {
            const uint32_t v = shared->ping.value.load(std::memory_order_acquire);
            if (v != seen) {
                seen = v;
                shared->pong.value.store(v, std::memory_order_release);
            }
        }
    });
    uint32_t seq = 0;
    for (auto _ : state) {
        shared->ping.value.store(++seq, std::memory_order_release);
        while (shared->pong.value.load(std::memory_order_acquire) != seq) {
        }
    }
    state.counters["one_way_us"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 2, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    StopChildren(shared, {child});
    ::munmap(shared, sizeof(Shared));
}
BENCHMARK(BM_FloorCacheLine)->UseRealTime();

// A message through a pool queue to a reader in another process, and one back; the readers
// block in PopWait (range 0) or drain by spinning on Pop (range 1).
void BM_PoolHandOver(benchmark::State& state) {
    const bool spin = state.range(0) == 1;
    PinnedPair pair;
    const std::string name = NewPoolName();
    MMSharedPoolPtr pool = MakePool(name);
    QueueRef there, back;
    there.Create(pool, "there", kQueueOpen, 0xFFFFFFFFu);
    back.Create(pool, "back", kQueueOpen, 0xFFFFFFFFu);
    Shared* shared = MapShared();
    auto take = [spin](const MMSharedPoolPtr& p, QueueEntry* q, QueueEventPtr* event, PoolSlotHandle* h,
                       Shared* s) {
        if (spin) {
            while (!QueueReader::Pop(p, q, h))
                if (s->stop.value.load(std::memory_order_relaxed) != 0) return false;
            return true;
        }
        return QueueReader::PopWait(p, q, h, event, 1000);
    };
    const pid_t child = ForkChild([&] {
        pair.PinChild();
        MMSharedPoolPtr mine = AttachPool(name);
        QueueRef in, out;
        in.Open(mine, there.Id(), nullptr);
        out.Open(mine, back.Id(), nullptr);
        QueueEventPtr event;
        PoolSlotHandle h;
        while (shared->stop.value.load() == 0) {
            if (take(mine, in.Entry(), &event, &h, shared)) out.Push(&h);
        }
    });
    QueueEventPtr event;
    PoolSlotHandle msg;
    pool->AllocateSlot(&msg, 0);
    for (auto _ : state) {
        there.Push(&msg);
        while (!take(pool, back.Entry(), &event, &msg, shared)) {
        }
    }
    state.counters["one_way_us"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 2, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    StopChildren(shared, {child}, [&] {
        QueueEventPtr wake;
        WakeQueueReader(pool, there.Entry(), &wake);
    });
    ::munmap(shared, sizeof(Shared));
}
BENCHMARK(BM_PoolHandOver)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
