// The messaging road with a fixed count of messages: one publisher (this process) and one or more
// subscriber processes on one subject through a stand-in daemon, opaque payloads sent with
// DOVmSender and received by a DOVmCallback listener. It prints the messages sent, delivered to
// each subscriber and reported as dropped, and the rate.
//
// Made for instruction counts: the measured stretch of each side is bracketed by callgrind's
// client requests (zeroed before the first message, dumped after the last), so that
//   valgrind --tool=callgrind --instr-atstart=yes messaging_road_bench ...          (publisher)
//   messaging_road_bench --sub-prefix="valgrind --tool=callgrind" ...                (subscriber)
// give the instructions of N messages in the dump's totals. With --window=W the publisher keeps
// at most W messages ahead of the slowest subscriber (below the receiver's cache switch), so that
// a side slowed down by the instrumentation stays on its ordinary road; --window=0 publishes flat out.
//
//   messaging_road_bench [--messages=N] [--size=B] [--subscribers=K] [--window=W] [--rate=R] [--sub-prefix=CMD]
// (--rate paces the publisher at R messages/s.)
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/ProcessBench.h"
#include "messaging/QZMException.h"
#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/api/DOVmSession.h"
#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/client/QZMInit.h"
#include "messaging/testing/DaemonProcess.h"
#include "stream/DOVmOpaque.h"

using namespace qz_stream_ns;

namespace {

constexpr char kWarm = 'w';
constexpr char kData = 'd';
constexpr char kEnd = 'e';
constexpr int kMaxSubscribers = 16;

constexpr const char* kUsage =
    "usage: messaging_road_bench [--messages=20000] [--size=100] [--subscribers=1] [--window=500] [--rate=0]\n"
    "                            [--sub-prefix=CMD]\n"
    "One publisher (this process) sends --messages opaque messages of --size bytes to --subscribers\n"
    "subscriber processes (1 to 16, each started under CMD when given) through a stand-in daemon,\n"
    "at most --window ahead of the slowest (0: flat out), paced at --rate messages/s (0: unpaced).\n"
    "Exit codes: 0 done (and --help), 1 bad arguments or a part that did not come up, 2 an argument\n"
    "that is not understood.\n";

// Counters shared between the publisher and its subscribers (a file mapped by all).
struct SharedCounts {
    std::atomic<uint64_t> received[kMaxSubscribers];
    std::atomic<uint64_t> dropped[kMaxSubscribers];
    std::atomic<uint32_t> ready[kMaxSubscribers];
};

SharedCounts* MapCounts(const std::string& path, bool create) {
    return bench_process::MapShared<SharedCounts>(path, create);
}

using bench_process::Arg;
using bench_process::Env;
using bench_process::Occurrences;
using bench_process::SelfPath;

// ---- a subscriber process ----

class CountingListener : public NonSelfDeletingDOVmCallback {
public:
    CountingListener(SharedCounts* counts, int index) : m_counts(counts), m_index(index) {}
    void HandleData(DOVmSession& session, const DOVmSubject&, DOVmSender*, Streamable* object,
                    const DOVmListenerHandle&) override {
        auto* opaque = dynamic_cast<DOVmOpaque*>(object);
        const char kind = opaque != nullptr && !opaque->Payload().empty() ? opaque->Payload()[0] : '?';
        if (kind == kData) {
            if (m_data++ == 0) CALLGRIND_ZERO_STATS;
            m_counts->received[m_index].store(m_data, std::memory_order_release);
        } else if (kind == kEnd) {
            CALLGRIND_DUMP_STATS_AT("subscriber");
            session.Stop();
        }
    }
    void OnDataDropped(qzm::client::cSubscriber*, qz_smq_ns::PoolSlotHandle&) override {
        m_counts->dropped[m_index].fetch_add(1);
    }
    void CloseReaction() override {}

private:
    SharedCounts* m_counts;
    int m_index;
    uint64_t m_data = 0;
};

int RunSubscriber() {
    const int index = std::atoi(Env("ROAD_SUB_INDEX").c_str());
    SharedCounts* counts = MapCounts(Env("ROAD_COUNTS"), false);
    if (counts == nullptr) return 2;
    detail::DOVmFiniHelper core;
    QZMInitSettings settings;
    settings.usRequestPort = static_cast<uint16_t>(std::atoi(Env("ROAD_PORT").c_str()));
    if (!core.Init(&settings)) return 3;
    int rc = 0;
    {
        DOVmSession session("roadsub", "7500", "", 0);
        CountingListener listener(counts, index);
        const DOVmListenerHandle handle = session.CreateListener(Env("ROAD_SUBJECT").c_str(), &listener);
        if (handle.registration == nullptr) {
            rc = 4;
        } else {
            counts->ready[index].store(1);
            session.ProcessEvents();
        }
        listener.Close();
    }
    core.Release();
    return rc;
}

// ---- the publisher ----

int RunPublisher(int argc, char** argv) {
    const uint64_t messages = std::strtoull(Arg(argc, argv, "messages", "20000").c_str(), nullptr, 10);
    const size_t size = std::strtoul(Arg(argc, argv, "size", "100").c_str(), nullptr, 10);
    const int subscribers = std::atoi(Arg(argc, argv, "subscribers", "1").c_str());
    const uint64_t window = std::strtoull(Arg(argc, argv, "window", "500").c_str(), nullptr, 10);
    const std::string prefix = Arg(argc, argv, "sub-prefix", "");
    // A paced rate (messages per second, 0: as fast as the window lets).
    const double rate = std::strtod(Arg(argc, argv, "rate", "0").c_str(), nullptr);
    if (subscribers < 1 || subscribers > kMaxSubscribers || size < 1) {
        std::fprintf(stderr, "bad arguments\n");
        return 1;
    }
    ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
    qz_platform_testing::TestEnvironment env;
    // A pool big enough that a window of messages per subscriber never waits for a buffer.
    qzmd_testing::Daemon daemon(env, qzmd_testing::FreePort(), "qzmd", {"--buffers=16384", "--buffer-size=8192"});
    if (!daemon.Up()) {
        std::fprintf(stderr, "the daemon did not come up\n");
        return 1;
    }
    const std::string countsPath = env.Dir() + "/counts";
    SharedCounts* counts = MapCounts(countsPath, true);
    const std::string subject = "ROAD.BENCH." + std::to_string(::getpid());
    std::vector<std::unique_ptr<qz_platform_testing::ChildProcess>> children;
    for (int i = 0; i < subscribers; ++i) {
        ::setenv("ROAD_ROLE", "sub", 1);
        ::setenv("ROAD_SUB_INDEX", std::to_string(i).c_str(), 1);
        ::setenv("ROAD_COUNTS", countsPath.c_str(), 1);
        ::setenv("ROAD_PORT", std::to_string(daemon.Port()).c_str(), 1);
        ::setenv("ROAD_SUBJECT", subject.c_str(), 1);
        std::vector<std::string> args;
        std::istringstream words(prefix);
        for (std::string w; words >> w;) args.push_back(w);
        args.push_back(SelfPath());
        children.push_back(std::make_unique<qz_platform_testing::ChildProcess>(
            args, env.Dir() + "/sub" + std::to_string(i) + ".out"));
    }
    ::unsetenv("ROAD_ROLE");
    for (int i = 0; i < subscribers; ++i)
        if (!qz_platform_testing::WaitUntil([&] { return counts->ready[i].load() != 0; }, 120000)) {
            std::fprintf(stderr, "subscriber %d did not come up\n%s\n", i,
                         qz_platform_testing::Slurp(env.Dir() + "/sub" + std::to_string(i) + ".out").c_str());
            return 1;
        }
    detail::DOVmFiniHelper core;
    QZMInitSettings settings;
    settings.usRequestPort = daemon.Port();
    if (!core.Init(&settings)) return 1;
    uint64_t failed = 0;
    double seconds = 0;
    {
        DOVmSender sender(qzm::message::cSubject(subject.c_str(), 7500));
        std::string payload(size, 'x');
        // Until every subscriber has had a message the publisher may still go through the daemon.
        auto lowest = [&] {
            uint64_t low = UINT64_MAX;
            for (int i = 0; i < subscribers; ++i) low = std::min(low, counts->received[i].load());
            return low;
        };
        payload[0] = kData;
        for (int i = 0; i < 200 && lowest() == 0; ++i) {
            // Warm-up messages are data too: the subscribers count them.
            sender.Send(DOVmOpaque(payload.data(), payload.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!qz_platform_testing::WaitUntil([&] { return lowest() != 0; }, 60000)) {
            std::fprintf(stderr, "no message reached every subscriber\n%s\n",
                         qz_platform_testing::Slurp(env.Dir() + "/sub0.out").c_str());
            return 1;
        }
        const uint64_t warm = lowest();
        // Let the warm-up drain so that every subscriber starts level.
        qz_platform_testing::WaitUntil([&] {
            uint64_t high = 0;
            for (int i = 0; i < subscribers; ++i) high = std::max(high, counts->received[i].load());
            return lowest() == high;
        }, 10000);
        const uint64_t base = lowest();
        (void)warm;
        const DOVmOpaque record(payload.data(), payload.size());
        const auto start = std::chrono::steady_clock::now();
        CALLGRIND_ZERO_STATS;
        for (uint64_t n = 0; n < messages; ++n) {
            if (window != 0)
                while (base + n - lowest() >= window) std::this_thread::sleep_for(std::chrono::microseconds(20));
            if (rate > 0) {
                const auto due = start + std::chrono::nanoseconds(static_cast<int64_t>(1e9 * static_cast<double>(n) / rate));
                while (std::chrono::steady_clock::now() < due) {
                }
            }
            try {
                sender.Send(record);
            } catch (const DOVmException&) {
                ++failed;
            }
        }
        CALLGRIND_DUMP_STATS_AT("publisher");
        const DOVmOpaque end(&kEnd, 1);
        sender.Send(end);
        for (auto& c : children) {
            int status = 0;
            c->Wait(600000, &status);
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("messages %llu size %zu subscribers %d window %llu failed-sends %llu seconds %.3f rate %.0f/s\n",
                    static_cast<unsigned long long>(messages), size, subscribers,
                    static_cast<unsigned long long>(window), static_cast<unsigned long long>(failed), seconds,
                    static_cast<double>(messages) / seconds);
        for (int i = 0; i < subscribers; ++i)
            std::printf("subscriber %d delivered %llu dropped-notices %llu\n", i,
                        static_cast<unsigned long long>(counts->received[i].load() - base),
                        static_cast<unsigned long long>(counts->dropped[i].load()));
    }
    const std::string log = qz_platform_testing::Slurp(env.Dir() + "/sub0.out");
    if (std::getenv("ROAD_SHOW_LOG") != nullptr) {
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);)
            if (line.find("| INFO |") == std::string::npos || line.find("caching") != std::string::npos ||
                line.find("queue") != std::string::npos)
                std::printf("  sub0: %s\n", line.c_str());
    }
    std::printf("subscriber 0 caching periods %zu, slow-consumer lines %zu\n", Occurrences(log, "Starting caching offload"),
                Occurrences(log, "became slow consumer"));
    core.Release();
    daemon.Stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (Env("ROAD_ROLE") == "sub") return RunSubscriber();
    const int ended =
        bench_process::CheckOptions(argc, argv, kUsage, {"messages", "size", "subscribers", "window", "rate", "sub-prefix"});
    if (ended >= 0) return ended;
    return RunPublisher(argc, argv);
}
