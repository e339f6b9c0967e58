// The log-file request listener in this process, on a session through the stand-in daemon,
// with a fake collection: who is answered, what the GUI sees, which slot the collection gets,
// and the user-setup server's refusal taken by the status follow-up.
#include <gtest/gtest.h>

#include <atomic>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/tests/ConfigTestSupport.h"
#include "core/BlindCarrier.h"
#include "core/CoreRegistration.h"
#include "core/Header.h"
#include "core/RecordSupport.h"
#include "core/TransactionCodes.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/client/QZMInit.h"
#include "messaging/testing/DaemonProcess.h"
#include "plvsource/ControlState.h"
#include "plvsource/ListenThread.h"
#include "plvsource/Listeners.h"
#include "plvsource/LogfileCollection.h"
#include "plvsource/StatusFollowUp.h"
#include "plvsource/status/ServerStatusEnvironment.h"
#include "core/StatusPKT.h"
#include "plvsource/status/RequestSlotTable.h"

using namespace qz_stream_ns;

namespace {

constexpr int32_t kMarker = -77;  // what the fake collection sends when it starts

struct Heard {
    std::string on;
    int32_t code = 0;
    int32_t requestId = 0;
    int32_t connectionId = 0;
    std::string replySubject;
};

class Recorder : public NonSelfDeletingDOVmCallback {
public:
    void HandleData(DOVmSession&, const DOVmSubject& subject, DOVmSender* reply, Streamable* object,
                    const DOVmListenerHandle&) override {
        const qz_core_ns::Header* header = dynamic_cast<qz_core_ns::Header*>(object);
        if (auto* carrier = dynamic_cast<qz_core_ns::BlindCarrierMessage*>(object)) header = &carrier->header;
        if (header == nullptr) return;
        Heard h;
        h.on = subject.GetText();
        h.code = header->trnCode();
        h.requestId = header->requestId();
        h.connectionId = header->connectionId();
        if (reply != nullptr) h.replySubject = reply->GetSubject().GetText();
        std::lock_guard<std::mutex> guard(lock);
        heard.push_back(h);
    }
    std::vector<Heard> Take() {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<Heard> out;
        out.swap(heard);
        return out;
    }
    std::mutex lock;
    std::vector<Heard> heard;
};

// Called on the server's event loop; the test reads and sets it from its own thread.
class FakeCollector : public LogfileCollector {
public:
    bool IsCollectLogRunning() override { return running.load(); }
    void StartLogfileCollection(int32_t collectionId, LogCollectionSettings, int32_t slot) override {
        {
            std::lock_guard<std::mutex> guard(lock);
            started.push_back({collectionId, slot});
        }
        qz_core_ns::Header marker;
        marker.trnCode() = kMarker;
        DOVmSender(DOVmSubject(inbox, 0)).Send(marker);
    }
    std::vector<std::pair<int32_t, int32_t>> Started() {
        std::lock_guard<std::mutex> guard(lock);
        return started;
    }
    void ClearStarted() {
        std::lock_guard<std::mutex> guard(lock);
        started.clear();
    }
    std::atomic<bool> running{false};
    std::string inbox;

private:
    std::mutex lock;
    std::vector<std::pair<int32_t, int32_t>> started;  // collection id, slot
};

// A user-setup server's status packet, with the refusal attachment when asked.
qz_core_ns::StatusPKT LoginServer(int32_t status, bool refuses) {
    qz_core_ns::StatusPKT p;
    auto& b = p.BlockData();
    b.exchange = palvoren_status::kGlobalExchangeId;
    b.appOrService = 9;
    b.status = status;
    b.srvAddr = 0x0900000A;
    if (refuses) p.SetAttachment(194, "refused");
    return p;
}

// The follow-up of a status reply of the exchange with the packets, without reply subject.
int FollowUp(DOVmSession& session, int32_t exchange, const std::vector<qz_core_ns::StatusPKT>& packets) {
    qz_core_ns::SAR_StatusPKT array(static_cast<uint32_t>(packets.size()));
    for (uint32_t i = 0; i < packets.size(); ++i) array[i] = packets[i];
    qz_core_ns::Reply reply(&array);
    reply.header.trnCode() = qz_core_ns::QZ_SRV_STAT_REPLY;
    reply.header.exchange() = exchange;
    reply.header.nElements() = static_cast<int32_t>(packets.size());
    return ServerStatusFollowUp(session, reply, DOVmSubject());
}

// The lowest free slot of the table (left free).
int32_t LowestFreeSlot() {
    auto& slots = palvoren_status::GetRequestSlotTable();
    const int32_t slot = slots.AddRequest(qz_core_ns::Request(), "probe");
    slots.ReleaseRequest(slot);
    return slot;
}

std::vector<std::string> Sequence(const std::vector<Heard>& heard) {
    std::vector<std::string> out;
    for (const Heard& h : heard) out.push_back(h.on.rfind("_LOCAL", 0) == 0 ? "gui " + std::to_string(h.code)
                                                                             : "requester " + std::to_string(h.code));
    return out;
}

TEST(LogfileRequests, OnlyThisHostsTrustedRequestersAreServedInOrderAndSlotsAreFreed) {
    qz_platform_testing::TestEnvironment env;
    ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
    qzmd_testing::Daemon daemon(env, qzmd_testing::FreePort());
    ASSERT_TRUE(daemon.Up());
    qz_core_ns::RegisterCoreRecordClasses();
    detail::DOVmFiniHelper facade;
    QZMInitSettings settings;
    settings.usRequestPort = daemon.Port();
    ASSERT_TRUE(facade.Init(&settings));
    uint32_t own = 0;
    ASSERT_TRUE(qz_coreutils_ns::SysGetIPAddress(&own, std::string()));
    OwnAddress.store(own);
    FakeCollector collector;
    InstallLogfileCollector(&collector);
    config_test::Log().Clear();
    Recorder recorder;
    {
        DOVmSession& session = GlobalSession();
        session = DOVmSession("logfiletest", "0", "", 0);
        DOVmListenerHandle inboxHandle = session.CreateInbox(&recorder);
        const std::string inbox = inboxHandle.subject.GetText();
        collector.inbox = inbox;
        session.CreateListener("_LOCAL.DODOD.Palvoren2GUI", &recorder);
        session.CreateListener("TEXT.REQUESTER", &recorder);
        auto listener = std::make_unique<LSLogfileReq>("DODOD.PW.PV.>", session);
        std::thread loop([&session] { session.ProcessEvents(); });
        const DOVmSubject inboxSubject(inbox, 0);
        auto request = [&](uint32_t host, int32_t connectionId, int32_t nElements, int32_t id,
                           const DOVmSubject& replyTo) {
            qz_core_ns::Header h;
            h.trnCode() = qz_core_ns::QZ_COLLECT_LOGS;
            h.requestId() = static_cast<int32_t>(host);
            h.connectionId() = connectionId;
            h.nElements() = nElements;
            if (id != 0) qz_core_ns::detail::SetIntAttachment(h, 151, id);
            DOVmSender(DOVmSubject("DODOD.PW.PV.0", 0)).SendWithReply(h, replyTo);
        };
        // Heard everything up to the marker, or what came within the quiet time.
        auto collect = [&](bool untilMarker) {
            std::vector<Heard> all;
            qz_platform_testing::WaitUntil(
                [&] {
                    for (Heard& h : recorder.Take()) all.push_back(h);
                    return untilMarker && !all.empty() && all.back().code == kMarker;
                },
                untilMarker ? 4000 : 600);
            return all;
        };
        // The subscriptions are in place once a first request is served.
        ASSERT_TRUE(qz_platform_testing::WaitUntil(
            [&] {
                request(own, 0, 1, 0, inboxSubject);
                return qz_platform_testing::WaitUntil([&] { return !collector.Started().empty(); }, 200);
            },
            5000));
        collect(true);
        collect(false);
        collector.ClearStarted();
        const int32_t free = LowestFreeSlot();

        // Accepted, in order: the GUI's forward (with the requester's reply address), the
        // acknowledgement, the start; the collection keeps the slot.
        request(own, 0, 0, 31, inboxSubject);
        std::vector<Heard> heard = collect(true);
        EXPECT_EQ(Sequence(heard), (std::vector<std::string>{"gui 18350", "requester 18350", "requester -77"}));
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard[0].replySubject, inbox);
        ASSERT_EQ(collector.Started().size(), 1u);
        EXPECT_EQ(collector.Started()[0], std::make_pair(31, free));
        EXPECT_EQ(LowestFreeSlot(), free + 1);

        // Without a slot: the collection gets 0 and the slot taken is free again.
        request(own, 0, 1, 32, inboxSubject);
        collect(true);
        ASSERT_EQ(collector.Started().size(), 2u);
        EXPECT_EQ(collector.Started()[1], std::make_pair(32, 0));
        EXPECT_EQ(LowestFreeSlot(), free + 1);

        // Busy: 18355, and the slot is freed at once.
        collector.running = true;
        request(own, 0, 0, 33, inboxSubject);
        EXPECT_EQ(Sequence(collect(false)), std::vector<std::string>{"requester 18355"});
        EXPECT_EQ(LowestFreeSlot(), free + 1);
        collector.running = false;

        // Another host's request: nothing at all.
        request(own ^ 0x01000000u, 0, 0, 34, inboxSubject);
        EXPECT_TRUE(collect(false).empty());

        // A reply address that is no inbox of this host or of a live server: 18355 there.
        request(own, 9, 0, 35, DOVmSubject("TEXT.REQUESTER", 0));
        heard = collect(false);
        EXPECT_EQ(Sequence(heard), std::vector<std::string>{"requester 18355"});
        EXPECT_NE(config_test::Log().Take().find("Log-file collection refused: the reply address \"TEXT.REQUESTER\""),
                  std::string::npos);

        // The user-setup server of QZGLOBAL refuses collections (attachment 194) when it is new
        // in the set of active ones; from then on only connectionId 9 is served, for good.
        EXPECT_EQ(FollowUp(session, palvoren_status::kGlobalExchangeId, {LoginServer(4, false)}), 0);
        EXPECT_FALSE(IsLogCollectionRefused());
        EXPECT_EQ(FollowUp(session, palvoren_status::kGlobalExchangeId, {LoginServer(4, true)}), 0);
        EXPECT_FALSE(IsLogCollectionRefused());  // not new in the set
        EXPECT_EQ(FollowUp(session, palvoren_status::kGlobalExchangeId, {LoginServer(2, false)}), 0);
        EXPECT_EQ(FollowUp(session, palvoren_status::kGlobalExchangeId, {LoginServer(4, true)}), 0);
        EXPECT_TRUE(IsLogCollectionRefused());
        EXPECT_EQ(FollowUp(session, palvoren_status::kGlobalExchangeId, {LoginServer(2, false)}), 0);
        EXPECT_TRUE(IsLogCollectionRefused());
        // A risk server's packet makes the result 1.
        qz_core_ns::StatusPKT risk;
        risk.BlockData().appOrService = 7;
        risk.BlockData().status = 4;
        EXPECT_EQ(FollowUp(session, 3, {risk}), 1);
        request(own, 0, 0, 36, inboxSubject);
        heard = collect(false);
        EXPECT_EQ(Sequence(heard), std::vector<std::string>{"requester 18355"});
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(static_cast<uint32_t>(heard[0].requestId), own);  // a copy of the request's header
        request(own, 9, 1, 37, inboxSubject);
        EXPECT_EQ(Sequence(collect(true)), (std::vector<std::string>{"gui 18350", "requester 18350", "requester -77"}));
        EXPECT_EQ(collector.Started().size(), 3u);

        session.Stop();
        loop.join();
        listener.reset();
        inboxHandle.subject.ReleaseSubjectHandle();
        session = DOVmSession();
    }
    InstallLogfileCollector(nullptr);
    facade.Release();
}

}  // namespace
