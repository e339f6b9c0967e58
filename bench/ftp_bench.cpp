// File transfer over messages: a 4 MiB binary file asked of a peer process, block by block with
// an acknowledgement each, beside the same 1024 blocks published one way between the same two
// processes (a daemon and the peer run as child processes), in halves that the receiver's cache
// holds whole should it fall behind (a 4 MiB burst could fill it on a busy machine, and what
// passes the cache is dropped).
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/BenchSmoke.h"
#include "core/TransactionCodes.h"
#include "tables/tests/FtpTestSupport.h"

using namespace ftp_test;

namespace {

constexpr size_t kFileBytes = 4u << 20;
constexpr int kBlocks = static_cast<int>(kFileBytes / qz_core_ns::kFtpBinaryBlockSize);
constexpr int kBurstBlocks = kBlocks / 2;

// The daemon, this process's engine and one peer process for each way of sending.
class FtpSite {
public:
    FtpSite() {
        ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
        m_daemon = std::make_unique<qzmd_testing::Daemon>(m_env, qzmd_testing::FreePort(), "benchqzmd",
                                                          std::vector<std::string>{"--buffers=16384"});
        if (!m_daemon->Up()) return;
        m_host = std::make_unique<EngineHost>(m_daemon->Port(), qz_core_ns::kFtpTimeoutMs);
        if (!m_host->Up()) return;
        m_source = WriteFile(m_env, "source", Bytes(kFileBytes));
        m_sender = std::make_unique<PeerProcess>(m_env, m_daemon->Port(),
                                                 std::vector<std::string>{"--role=accept", "--direction=1",
                                                                          "--file=" + m_source});
        m_blaster = std::make_unique<PeerProcess>(
            m_env, m_daemon->Port(),
            std::vector<std::string>{"--role=blast", "--peer=" + m_host->Requests(),
                                     "--blocks=" + std::to_string(kBurstBlocks)});
        m_up = m_sender->WaitReady() && m_blaster->WaitReady();
    }
    ~FtpSite() {
        m_sender.reset();
        m_blaster.reset();
        m_host.reset();
        if (m_daemon) m_daemon->Stop();
    }
    bool Up() const { return m_up; }

    bool Transfer() {
        const size_t before = EventRecord::Get().Events().size();
        if (m_host->Request(qz_core_ns::kTransferReceive, m_sender->Requests(), m_env.Dir() + "/target",
                            qz_core_ns::kTransferBinary) <= 0)
            return false;
        return WaitUntil(
            [&] {
                const auto events = EventRecord::Get().Events();
                return events.size() > before && events.back().code == qz_core_ns::QZ_FTP_END;
            },
            60000);
    }
    bool Blast() {
        for (int sent = 0; sent < kBlocks; sent += kBurstBlocks) {
            const uint64_t target = m_host->HeardCount() + kBurstBlocks;
            qz_core_ns::Header go;
            qz_stream_ns::DOVmSender(qz_stream_ns::DOVmSubject(m_blaster->Requests(), 0)).Send(go);
            if (!WaitUntil([&] { return m_host->HeardCount() >= target; }, 60000)) return false;
        }
        return true;
    }

private:
    TestEnvironment m_env;
    std::unique_ptr<qzmd_testing::Daemon> m_daemon;
    std::unique_ptr<EngineHost> m_host;
    std::string m_source;
    std::unique_ptr<PeerProcess> m_sender;
    std::unique_ptr<PeerProcess> m_blaster;
    bool m_up = false;
};

FtpSite& Site() {
    static FtpSite site;
    return site;
}

void RunWith(benchmark::State& state, bool (FtpSite::*step)()) {
    FtpSite& site = Site();
    if (!site.Up()) {
        state.SkipWithError("the daemon or the peers did not start");
        return;
    }
    for (auto _ : state) {
        if (!(site.*step)()) {
            state.SkipWithError("the blocks did not all arrive");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileBytes));
}

void BM_FileTransfer4MiB(benchmark::State& state) { RunWith(state, &FtpSite::Transfer); }
void BM_SameBlocksOneWay(benchmark::State& state) { RunWith(state, &FtpSite::Blast); }

BENCHMARK(BM_FileTransfer4MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(MinTimeOr(2.0));
BENCHMARK(BM_SameBlocksOneWay)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(MinTimeOr(2.0));

}  // namespace

BENCHMARK_MAIN();
