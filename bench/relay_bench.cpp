// The client relay: trader-limit requests relayed by a running server to a Palv server, per
// second and per request, beside a direct publish between the same two peers.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/BlindCarrier.h"
#include "core/StatusPKT.h"
#include "core/TransactionCodes.h"
#include "plvsource/tests/PalvorenProcess.h"
#include "plvsource/tests/SitePeer.h"
#include "stream/SAR_Array.h"

using namespace palvoren_testing;

namespace {

// The site: a daemon, a listening server, and one peer that is both the client application
// and the Palv server (its inbox 0 is the Palv server's own subject).
class RelaySite {
public:
    RelaySite() {
        m_site.Start();
        m_up = m_site.WaitListening(15000);
        if (!m_up) return;
        m_peer = std::make_unique<SitePeer>(m_site.DaemonPort(), std::vector<std::string>{}, 2);
        m_peer->OnMessage([this](const HeardMessage& m) {
            if (m.trnCode != qz_core_ns::QZ_TRDLIMIT_REQUEST) return;
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_arrived;
            m_cv.notify_all();
        });
        // The Palv server makes itself known from its own host, 10.0.0.9 (a server's own status
        // is taken only from the host it names); the relay then knows where to send.
        constexpr uint32_t kPalvHost = 0x0900000a;
        qz_core_ns::SAR_StatusPKT packets(1);
        auto& b = packets[0].BlockData();
        b.exchange = 5;
        b.appOrService = 7;
        b.status = 4;
        b.srvAddr = kPalvHost;
        qz_core_ns::Reply status(&packets);
        status.header.trnCode() = qz_core_ns::QZ_SRV_STAT_REPLY;
        status.header.exchange() = 5;
        status.header.nElements() = 1;
        m_peer->ActAsHost(kPalvHost);
        m_peer->SendWithReply("DODOD.SrvSts.5", status, m_peer->Inbox(0));
        m_peer->ActAsHost(0);
        // Wait until a relayed request arrives.
        m_up = false;
        for (int i = 0; i < 50 && !m_up; ++i) m_up = SendAndWait(true, std::chrono::milliseconds(200));
    }
    bool Up() const { return m_up; }

    // One request, relayed through the server or published straight on the Palv server's
    // subject; true when it arrived in time.
    bool SendAndWait(bool relayed, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        std::unique_lock<std::mutex> guard(m_lock);
        const uint64_t target = m_arrived + 1;
        guard.unlock();
        qz_core_ns::SAR_char name(32);
        std::memset(&name[0], 0, 32);
        std::strcpy(&name[0], "TRADER1");
        qz_core_ns::Request request(&name);
        request.header.trnCode() = qz_core_ns::QZ_TRDLIMIT_REQUEST;
        request.header.exchange() = 5;
        request.header.requestId() = 0x0900000a;
        if (relayed) {
            m_peer->SendWithReply("_LOCAL.DODOD.Client2Palvoren", request, m_peer->Inbox(1));
        } else {
            m_peer->SendWithReply(m_peer->InboxText(0), request, m_peer->Inbox(1));
        }
        guard.lock();
        return m_cv.wait_for(guard, limit, [&] { return m_arrived >= target; });
    }

private:
    PalvorenSite m_site;
    std::unique_ptr<SitePeer> m_peer;
    bool m_up = false;
    std::mutex m_lock;
    std::condition_variable m_cv;
    uint64_t m_arrived = 0;
};

// One server for the whole run; the processes end with it, after the last benchmark.
std::unique_ptr<RelaySite> g_site;

RelaySite& Site() {
    if (!g_site) g_site = std::make_unique<RelaySite>();
    return *g_site;
}

void Roundtrip(benchmark::State& state, bool relayed) {
    RelaySite& site = Site();
    if (!site.Up()) {
        state.SkipWithError("the server did not come up");
        return;
    }
    for (auto _ : state) {
        if (!site.SendAndWait(relayed)) {
            state.SkipWithError("a request was lost");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RelayedTraderLimitRequest(benchmark::State& state) { Roundtrip(state, true); }
void BM_DirectPublishBetweenThePeers(benchmark::State& state) { Roundtrip(state, false); }

}  // namespace

BENCHMARK(BM_RelayedTraderLimitRequest)->UseRealTime();
BENCHMARK(BM_DirectPublishBetweenThePeers)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_site.reset();
    return 0;
}
