// Messages per second over the multicast road: a sender in network namespace A writes each
// buffer's ODATA header and sends it through a cPGMSender; the daemon's receive side in B (a
// thread that joined B's namespace) checks, orders and reassembles the packets into pool
// messages. Recoverable runs keep every packet in A's repair store and answer B's NAKs; the
// 1 % runs have B drop every hundredth sequence once. The keyed runs give both sides a site key:
// every packet carries its tag (HMAC-SHA-256), which B checks before it reads anything of it. The program re-runs itself inside
// `unshare -Urn` with the veth pair set up; stopped by SIGTERM or SIGINT, it ends that run and
// removes its objects and folder.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "messaging/ipc/QZMPool.h"
#include "messaging/message/MessageLayout.h"
#include "messaging/pgm/PGMSender.h"
#include "messaging/smq/MMSharedPool.h"
#include "qzmd/PGMManager.h"
#include "qzmd/PGMReceiver.h"
#include "qzmd/PGMWire.h"
#include "platform/testing/TestEnvironment.h"

namespace {

constexpr const char* kA = "10.78.0.1";
constexpr const char* kB = "10.78.0.2";
constexpr uint32_t kRoom = 1400;  // bytes after a buffer's slot header, so one buffer is one packet

uint32_t Net(const char* dotted) {
    in_addr a{};
    ::inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

std::string g_poolName;
qz_smq_ns::MMSharedPoolPtr g_creator;
std::shared_ptr<qzm::ipc::cQZMPool> g_pool;

bool MakePool() {
    qz_smq_ns::PoolParameters p;
    p.queues = 64;
    p.extraEntries = 4096;
    p.buffers = 2048;
    p.bufferSize = kRoom + 60;
    p.maxBanks = 1;
    int rc = -1, err = 0;
    g_poolName = "PGMBENCH" + std::to_string(::getpid());
    g_creator = qz_smq_ns::CreatePool(g_poolName, p, &rc, &err);
    if (!g_creator) return false;
    g_pool = std::make_shared<qzm::ipc::cQZMPool>();
    return g_pool->Open(g_poolName, false);
}

// The buffers of one message as a publisher lays them out: header and payload.
std::vector<std::vector<uint8_t>> Message(size_t payload) {
    std::string wire("QZM\x01\x07\x03\x00\x20\x00\x00\x00\x00", 12);
    wire += "DODOD.BENCH";
    wire.push_back('\0');
    const uint32_t n = htonl(static_cast<uint32_t>(payload));
    wire.append(reinterpret_cast<const char*>(&n), 4);
    wire.append(payload, 'b');
    std::vector<std::vector<uint8_t>> buffers;
    for (size_t at = 0; at < wire.size();) {
        std::vector<uint8_t> b(qzm::message::kOptionBlockOffset + kRoom, 0);
        qzm::message::InitDataBuffer(b.data(), kRoom);
        auto* o = qzm::message::OptionBlockOf(b.data());
        o->transportHeaderOffset = 476;
        const size_t take = std::min<size_t>(wire.size() - at, kRoom - 500);
        std::memcpy(qzm::message::OptionBytes(b.data()) + 500, wire.data() + at, take);
        o->currentLength = 500 + static_cast<uint32_t>(take);
        at += take;
        buffers.push_back(std::move(b));
    }
    return buffers;
}

qzmd::DaemonSettings Settings(const char* self, bool dropOnePercent, bool keyed) {
    qzmd::DaemonSettings s;
    if (keyed) {
        uint8_t key[32];
        for (size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<uint8_t>(0xA5 ^ i);
        s.multicastKey.AddBytes(key, sizeof key);
    }
    s.multicastInterface = self;
    s.defaultGroup.group = Net("239.78.0.1");
    s.repairStorePackets = 1 << 16;
    if (dropOnePercent)
        for (uint32_t q = 50; q < (1u << 22); q += 100) s.dropSequences.insert(q);
    return s;
}

void Run(benchmark::State& state, size_t payload, bool recoverable, bool drop, bool keyed = false) {
    static uint16_t streams = 0;
    const qzmd::DaemonSettings settingsB = Settings(kB, drop, keyed), settingsA = Settings(kA, false, keyed);
    std::atomic<uint64_t> delivered{0};
    std::atomic<bool> stop{false}, ready{false};
    qzmd::PGMReceiver::Counters countsB;
    std::string error;
    std::thread b([&] {
        const std::string ns = std::string("/proc/") + std::getenv("QZ_PGM_BENCH_NS") + "/ns/net";
        const int fd = ::open(ns.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
            error = "cannot join namespace B";
            ready = true;
            return;
        }
        ::close(fd);
        qzmd::PGMReceiver receiver(g_pool->Pool(), settingsB, nullptr,
                                   [&](qz_smq_ns::PoolSlotHandle*) { delivered.fetch_add(1, std::memory_order_relaxed); });
        if (!receiver.Open(&error)) {
            ready = true;
            return;
        }
        ready = true;
        while (!stop.load()) {
            if (receiver.Poll(256) == 0) std::this_thread::yield();
        }
        countsB = receiver.Count();
    });
    while (!ready) std::this_thread::yield();
    if (!error.empty()) {
        b.join();
        state.SkipWithError(error.c_str());
        return;
    }
    qzmd::PGMManager manager(g_pool->Pool(), &settingsA);
    qzmd::PGMReceiver naks(g_pool->Pool(), settingsA, &manager, nullptr);
    if (recoverable && !naks.Open(&error)) {
        stop = true;
        b.join();
        state.SkipWithError(error.c_str());
        return;
    }
    qzm::pgm::cPGMSender sender(qzm::net::Address(ntohl(Net(kA)), 0), true, 300, 1);
    const qzm::net::Address group(ntohl(Net("239.78.0.1")), 0);
    qzm::pgm::PGMStreamParams params{};
    const uint32_t a = Net(kA);
    std::memcpy(params.gsi, &a, 4);
    params.gsi[5] = static_cast<uint8_t>(++streams);
    params.sourcePort = static_cast<uint16_t>(0x8000 + streams);
    params.destinationPort = 0;
    qzmd::PGMStreamKey key;
    std::memcpy(key.gsi, params.gsi, 6);
    key.sourcePort = params.sourcePort;
    auto buffers = Message(payload);
    uint32_t sequence = 0;
    uint64_t sent = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (auto& buffer : buffers) {
            qzm::pgm::WritePGMODataHeader(buffer.data(), kRoom, params, sequence, recoverable ? 0 : sequence + 1);
            uint32_t length = 0;
            if (keyed) {
                // As the daemon sends it: tagged, from a copy with the options after the header.
                const uint8_t* packet = qzm::pgm::PGMPacketOf(buffer.data(), kRoom, &length);
                const std::vector<uint8_t> tagged = qzmd::FinishPGMPacket(packet, length, settingsA.multicastKey);
                sender.Send(tagged.data(), static_cast<uint32_t>(tagged.size()), group);
            } else {
                sender.SendPacket(buffer.data(), kRoom, group, &length);
            }
            if (recoverable) {
                manager.Store().Store(key, sequence, qzm::pgm::PGMPacketOf(buffer.data(), kRoom, &length), length, nullptr);
            }
            ++sequence;
        }
        ++sent;
        if (recoverable && (sent & 15) == 0) naks.Poll(64);
    }
    // Until B has everything it will get: repairs keep coming while NAKs are answered.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    uint64_t last = 0;
    auto lastChange = std::chrono::steady_clock::now();
    while (delivered.load() < sent && std::chrono::steady_clock::now() < deadline) {
        if (recoverable) naks.Poll(256);
        if (delivered.load() != last) {
            last = delivered.load();
            lastChange = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - lastChange > std::chrono::milliseconds(300) + std::chrono::milliseconds(recoverable ? qzmd::PGMReceiver::kGiveUpMs : 0)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stop = true;
    b.join();
    state.counters["delivered_per_s"] = static_cast<double>(delivered.load()) / seconds;
    state.counters["delivered_share"] = sent != 0 ? static_cast<double>(delivered.load()) / static_cast<double>(sent) : 0;
    state.counters["dropped_by_B"] = static_cast<double>(countsB.droppedBySetting);
    state.counters["repaired"] = static_cast<double>(countsB.repaired);
    state.counters["lost_messages"] = static_cast<double>(countsB.lostMessages);
    state.counters["packets_per_msg"] = static_cast<double>(buffers.size());
    state.counters["unauthenticated"] = static_cast<double>(countsB.drops[static_cast<size_t>(qzmd::PGMDrop::kUnauthenticated)]);
    state.SetItemsProcessed(static_cast<int64_t>(sent));
}

void Unrecoverable100(benchmark::State& s) { Run(s, 100, false, false); }
void Unrecoverable4K(benchmark::State& s) { Run(s, 4096, false, false); }
void Recoverable100(benchmark::State& s) { Run(s, 100, true, false); }
void Recoverable4K(benchmark::State& s) { Run(s, 4096, true, false); }
void Recoverable100Drop1Pct(benchmark::State& s) { Run(s, 100, true, true); }
void Unrecoverable100Drop1Pct(benchmark::State& s) { Run(s, 100, false, true); }
void Unrecoverable100Keyed(benchmark::State& s) { Run(s, 100, false, false, true); }
void Unrecoverable4KKeyed(benchmark::State& s) { Run(s, 4096, false, false, true); }
void Recoverable100Keyed(benchmark::State& s) { Run(s, 100, true, false, true); }
void Recoverable4KKeyed(benchmark::State& s) { Run(s, 4096, true, false, true); }
void Recoverable100Drop1PctKeyed(benchmark::State& s) { Run(s, 100, true, true, true); }

// Each run without a key beside the same with one.
BENCHMARK(Unrecoverable100)->Iterations(50000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Unrecoverable100Keyed)->Iterations(50000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Unrecoverable4K)->Iterations(20000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Unrecoverable4KKeyed)->Iterations(20000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Recoverable100)->Iterations(50000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Recoverable100Keyed)->Iterations(50000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Recoverable4K)->Iterations(20000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Recoverable4KKeyed)->Iterations(20000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Recoverable100Drop1Pct)->Iterations(20000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Recoverable100Drop1PctKeyed)->Iterations(20000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Unrecoverable100Drop1Pct)->Iterations(20000)->UseRealTime()->Unit(benchmark::kMicrosecond);

const char* kSetup = R"(
ip link set lo up && ip link add qzba type veth peer name qzbb || exit 77
unshare -n bash -c "echo \$\$ > $QZ_DIR/b.pid; exec sleep 600" &
HOLD=$!
for i in $(seq 200); do [ -s $QZ_DIR/b.pid ] && break; sleep 0.05; done
BPID=$(cat $QZ_DIR/b.pid)
ip link set qzbb netns $BPID && ip addr add 10.78.0.1/24 dev qzba && ip link set qzba up && ip route add 224.0.0.0/4 dev qzba || exit 78
nsenter -t $BPID -n bash -c 'ip link set lo up && ip addr add 10.78.0.2/24 dev qzbb && ip link set qzbb up && ip route add 224.0.0.0/4 dev qzbb' || exit 78
QZ_PGM_BENCH_NS=$BPID "$@"
RC=$?
kill $HOLD
exit $RC
)";

// Outside the namespaces: reads the options ("--help" and an option that is not understood end
// the program here; the library takes its own out of the list it is given), then runs itself
// inside `unshare -Urn` with the veth pair set up, as a child in a process group of its own with
// an object namespace of its own, and removes what that run leaves, however it ends.
int RunOutside(int argc, char** argv) {
    std::vector<char*> given(argv, argv + argc);
    int count = argc;
    benchmark::Initialize(&count, given.data());
    if (benchmark::ReportUnrecognizedArguments(count, given.data())) return 1;
    char dir[] = "/tmp/pgmbench.XXXXXX";
    if (::mkdtemp(dir) == nullptr) return 1;
    ::setenv("QZ_DIR", dir, 1);
    const char* outer = std::getenv("QZ_OBJECT_NAMESPACE");
    const std::string objects = std::string(outer != nullptr ? outer : "") + "pgmbench" + std::to_string(::getpid()) + "_";
    ::setenv("QZ_OBJECT_NAMESPACE", objects.c_str(), 1);
    namespace end_on_signal = qz_platform_testing::end_on_signal;
    end_on_signal::AddFolder(dir);
    end_on_signal::AddObjectPrefix(objects);
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = '\0';
    std::vector<std::string> args = {"/usr/bin/unshare", "-Urn", "--fork", "/bin/bash", "-c", kSetup, "pgm_bench", self};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int status = 0;
    bool ended;
    {
        qz_platform_testing::ChildProcess run(args);
        ended = run.Wait(std::numeric_limits<int>::max(), &status);
    }
    end_on_signal::RemoveObjects(objects);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (!ended) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QZ_PGM_BENCH_NS") == nullptr) return RunOutside(argc, argv);
    if (!MakePool()) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_pool.reset();
    g_creator.reset();
    qz_smq_ns::RemovePoolObjects(g_poolName);
    return 0;
}
