// The receive road of one data message on the event-loop thread: the receiver's dispatch, the
// listener's rebuilding of the payload and its handler, with message time-stamping off and on.
// The message is a 64-byte opaque payload on a subject the listener subscribed through a
// stand-in daemon (run as a child process); each pass dispatches a fresh handle of it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmSession.h"
#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/client/QZMInit.h"
#include "messaging/client/Receiver.h"
#include "messaging/client/Subscriber.h"
#include "messaging/ipc/PoolManager.h"
#include "messaging/message/MessageHeaderWriter.h"
#include "messaging/message/MessageLayout.h"
#include "messaging/util/ThreadUtil.h"
#include "messaging/testing/DaemonProcess.h"

using namespace qz_stream_ns;

namespace {

constexpr const char* kSubject = "BENCH.RECEIVE";

class CountingListener : public NonSelfDeletingDOVmCallback {
public:
    void HandleData(DOVmSession&, const DOVmSubject&, DOVmSender*, Streamable* object,
                    const DOVmListenerHandle&) override {
        benchmark::DoNotOptimize(object);
        ++handled;
    }
    uint64_t handled = 0;
};

// Ends the event loop from its first tick.
class LoopStopper : public DOVmTimerCallback {
public:
    void HandleTimer(DOVmSession& session, DOVmTimerHandle&) override { session.Stop(); }
};

// A daemon, the messaging client, a session with one listener, and the message it receives.
class ReceiveSite {
public:
    ReceiveSite() : m_daemon(m_env, qzmd_testing::FreePort(), "receive_bench") {
        ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
        if (!m_daemon.Up()) return;
        QZMInitSettings settings;
        settings.usRequestPort = m_daemon.Port();
        if (!m_core.Init(&settings)) return;
        m_session = std::make_unique<DOVmSession>("recvbench", "7500", "", 0);
        const DOVmListenerHandle handle = m_session->CreateListener(kSubject, m_listener.get());
        if (handle.registration == nullptr) return;
        m_receiver = handle.registration->GetReceiver();
        m_up = m_receiver && MakeMessage(handle.registration->GetCallback()->Identifier());
    }
    ~ReceiveSite() {
        m_message = qz_smq_ns::PoolSlotHandle();  // an emptied handle would keep the pool
        m_listener->Close();
        // The closed subscription is destroyed on the event loop: run it once.
        if (m_session) {
            LoopStopper stopper;
            m_session->CreateTimer(&stopper, 0, false);
            m_session->ProcessEvents();
        }
        m_listener.reset();
        m_receiver.reset();
        m_session.reset();
        m_core.Release();
        m_daemon.Stop();
    }
    bool Up() const { return m_up; }

    // One message through the receiver's dispatch; false when no handle could be had.
    bool DispatchOne() {
        qz_smq_ns::PoolSlotHandle copy;
        if (!m_message.Duplicate(&copy, 100)) return false;
        m_receiver->Dispatch(&copy, false);
        return true;
    }
    uint64_t Handled() const { return m_listener->handled; }

private:
    bool MakeMessage(int64_t callbackId) {
        using namespace qzm::message;
        std::shared_ptr<qzm::ipc::cQZMPool> pool = qzm::ipc::cPoolManager::Instance()->GetPool();
        if (!pool || !pool->Pool()->AllocateSlot(&m_message, 100)) return false;
        const uint32_t room = pool->Pool()->UsableBufferSize();
        uint8_t* b = m_message.Buffer();
        InitDataBuffer(b, room);
        sOptionBlock* o = OptionBlockOf(b);
        const uint16_t n = CollectorCapacity(b, room);
        o->transportHeaderOffset = TransportHeaderOffset(n);
        o->messageHeaderOffset = MessageHeaderOffset(n);
        o->serviceNumber = 7500;
        cSubject subject(kSubject, 7500);
        MessageHeaderWriter writer(b, room);
        if (!writer.Start() || !writer.WriteSubject(subject) || !writer.WriteLength(0)) return false;
        const std::string payload(64, 'p');
        o->currentLength = o->payloadOffset;
        std::memcpy(OptionBytes(b) + o->currentLength, payload.data(), payload.size());
        o->currentLength += static_cast<uint32_t>(payload.size());
        MessageHeaderWriter rewrite(b, room);
        if (!rewrite.Start() || !rewrite.WriteLength(static_cast<uint32_t>(payload.size()))) return false;
        const auto id = static_cast<uint64_t>(callbackId);
        return m_message.SetRoutingWords(static_cast<uint32_t>(id), static_cast<uint32_t>(id >> 32));
    }

    qz_platform_testing::TestEnvironment m_env;
    qzmd_testing::Daemon m_daemon;
    detail::DOVmFiniHelper m_core;
    std::unique_ptr<DOVmSession> m_session;
    std::unique_ptr<CountingListener> m_listener = std::make_unique<CountingListener>();
    std::shared_ptr<qzm::client::cReceiver> m_receiver;
    qz_smq_ns::PoolSlotHandle m_message;
    bool m_up = false;
};

std::unique_ptr<ReceiveSite> g_site;

void Receive(benchmark::State& state, bool stamping) {
    if (!g_site) g_site = std::make_unique<ReceiveSite>();
    if (!g_site->Up()) {
        state.SkipWithError("the messaging client did not come up");
        return;
    }
    qzm::util::SetMessageTimestamping(stamping);
    const uint64_t before = g_site->Handled();
    for (auto _ : state) {
        if (!g_site->DispatchOne()) {
            state.SkipWithError("no message handle");
            break;
        }
    }
    qzm::util::SetMessageTimestamping(false);
    if (g_site->Handled() - before != static_cast<uint64_t>(state.iterations()))
        state.SkipWithError("a message did not reach the handler");
    state.SetItemsProcessed(state.iterations());
}

void BM_ReceiveTimestampingOff(benchmark::State& state) { Receive(state, false); }
void BM_ReceiveTimestampingOn(benchmark::State& state) { Receive(state, true); }

}  // namespace

BENCHMARK(BM_ReceiveTimestampingOff)->Repetitions(5);
BENCHMARK(BM_ReceiveTimestampingOn)->Repetitions(5);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_site.reset();  // before the statics the messaging client uses
    return 0;
}
