// The status timers with short periods, in this process, on a session through the stand-in
// daemon: the client-status round, the broadcast a delay later and the availability notice.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "config/agile/ExchangeIdTable.h"
#include "core/BlindCarrier.h"
#include "core/CoreRegistration.h"
#include "core/Header.h"
#include "core/StatusPKT.h"
#include "core/TransactionCodes.h"
#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/client/QZMInit.h"
#include "messaging/testing/DaemonProcess.h"
#include "messaging/testing/HostStampedSender.h"
#include "plvsource/ListenThread.h"
#include "plvsource/Listeners.h"
#include "plvsource/StatusTimers.h"
#include "plvsource/status/ExchangeStatusTable.h"

using namespace qz_stream_ns;

namespace {

constexpr int32_t kExchange = 5;
constexpr int32_t kTraderApplication = 3;

// A process id that no longer runs.
pid_t GonePid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

struct Broadcast {
    std::vector<int32_t> pids;
};

// Two local client applications on "_LOCAL.DODOD.CltSts": one alive that answers every status
// request, one whose process has gone that answered only the first. It also hears what the
// timers publish.
class Site : public NonSelfDeletingDOVmCallback {
public:
    void HandleData(DOVmSession& session, const DOVmSubject& subject, DOVmSender*, Streamable* object,
                    const DOVmListenerHandle&) override {
        const std::string on = subject.GetText();
        std::lock_guard<std::mutex> guard(lock);
        if (auto* header = dynamic_cast<qz_core_ns::Header*>(object)) {
            if (on == "_LOCAL.DODOD.CltSts" && header->trnCode() == qz_core_ns::QZ_CLT_STAT_REQUEST) {
                order.push_back(header->trnCode());
                Answer(session, ::getpid());
                if (requests++ == 0) {
                    Answer(session, gonePid);
                    AnnounceRiskServer();
                }
            } else if (on == "_LOCAL.DODOD.CS.FB.") {
                std::string version;
                if (header->GetAttachment(194, version)) feedback.push_back(version);
            }
            return;
        }
        auto* reply = dynamic_cast<qz_core_ns::Reply*>(object);
        if (reply == nullptr) return;
        if (on == "_LOCAL.DODOD.CltSts" && reply->header.exchange() == 0) order.push_back(reply->header.trnCode());
        if (on == "DODOD.CltSts.5") {
            Broadcast b;
            if (auto* packets = dynamic_cast<qz_core_ns::SAR_StatusPKT*>(reply->Payload()))
                for (int32_t i = 0; i < reply->header.nElements(); ++i)
                    b.pids.push_back((*packets)[static_cast<uint32_t>(i)].BlockData().pid);
            broadcasts.push_back(b);
        }
        if (on == "_LOCAL.DODOD.Palvoren2Client" && reply->header.trnCode() == qz_core_ns::QZ_EXCHANGE_STATUS &&
            reply->header.exchange() == kExchange)
            ++availabilityNotices;
    }
    void Answer(DOVmSession& session, int32_t pid) {
        qz_core_ns::SAR_StatusPKT packets(1);
        auto& b = packets[0].BlockData();
        b.exchange = kExchange;
        b.appOrService = kTraderApplication;
        b.pid = pid;
        b.connectionId = pid;
        qz_core_ns::Reply reply(&packets);
        reply.header.trnCode() = qz_core_ns::QZ_CLT_STAT_REPLY;
        reply.header.exchange() = kExchange;
        reply.header.nElements() = 1;
        session.CreateSender("_LOCAL.DODOD.CltSts", 0).Send(reply);
    }
    // A Palv server of the exchange that is active, reporting from its host: the exchange becomes
    // available.
    void AnnounceRiskServer() {
        qz_core_ns::SAR_StatusPKT packets(1);
        auto& b = packets[0].BlockData();
        b.exchange = kExchange;
        b.appOrService = 7;
        b.status = 4;
        b.srvAddr = 0x0900000a;
        qz_core_ns::Reply reply(&packets);
        reply.header.trnCode() = qz_core_ns::QZ_SRV_STAT_REPLY;
        reply.header.exchange() = kExchange;
        reply.header.nElements() = 1;
        qzm_testing::SendFromHost(b.srvAddr, DOVmSubject("DODOD.SrvSts.5", 0), reply);
    }
    bool Done() {
        std::lock_guard<std::mutex> guard(lock);
        return broadcasts.size() >= 3 && availabilityNotices >= 1 && feedback.size() >= 3;
    }

    std::mutex lock;
    int32_t gonePid = 0;
    int requests = 0;
    std::vector<int32_t> order;
    std::vector<Broadcast> broadcasts;
    std::vector<std::string> feedback;
    int availabilityNotices = 0;
};

}  // namespace

TEST(StatusTimers, ClientStatusRoundsBroadcastLiveClientsAndDropGoneOnes) {
    qz_platform_testing::TestEnvironment env;
    ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
    qzmd_testing::Daemon daemon(env, qzmd_testing::FreePort());
    ASSERT_TRUE(daemon.Up());
    qz_core_ns::RegisterCoreRecordClasses();
    ExchangeIdTable::AddUnknownExchange(kExchange);
    detail::DOVmFiniHelper facade;
    QZMInitSettings settings;
    settings.usRequestPort = daemon.Port();
    ASSERT_TRUE(facade.Init(&settings));
    Site site;
    site.gonePid = GonePid();
    {
        DOVmSession& session = GlobalSession();
        session = DOVmSession("timertest", "0", "", 0);
        for (const char* subject :
             {"_LOCAL.DODOD.CltSts", "DODOD.CltSts.5", "_LOCAL.DODOD.CS.FB.", "_LOCAL.DODOD.Palvoren2Client"})
            session.CreateListener(subject, &site);
        auto clients = std::make_unique<LSLocalCltSts>("_LOCAL.DODOD.CltSts", session);
        auto servers = std::make_unique<LSSrvSts>("DODOD.SrvSts.>", session);
        auto watchDog = std::make_unique<WatchDog>(session, 150);
        auto rqStatus = std::make_unique<RQStatus>(session, 300, 100);
        // Bounded: the loop ends once enough was heard, or after 5 s.
        std::thread stopper([&session, &site] {
            for (int i = 0; i < 100 && !site.Done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            session.Stop();
        });
        session.ProcessEvents();
        stopper.join();
        rqStatus.reset();
        watchDog.reset();
        clients.reset();
        servers.reset();
        site.Close();
        session = DOVmSession();
    }
    facade.Release();

    ASSERT_GE(site.order.size(), 2u);
    // Each round: the server's own status first, then the request.
    EXPECT_EQ(site.order[0], qz_core_ns::QZ_CLT_STAT_REPLY);
    EXPECT_EQ(site.order[1], qz_core_ns::QZ_CLT_STAT_REQUEST);
    ASSERT_GE(site.broadcasts.size(), 3u);
    // The first broadcast holds both clients; the gone one is expired right after it.
    EXPECT_EQ(site.broadcasts[0].pids, std::vector<int32_t>({::getpid(), site.gonePid}));
    EXPECT_EQ(site.broadcasts[2].pids, std::vector<int32_t>({::getpid()}));
    // The active Palv server made the exchange's availability change once.
    EXPECT_EQ(site.availabilityNotices, 1);
    ASSERT_FALSE(site.feedback.empty());
    EXPECT_EQ(site.feedback[0].rfind("PalvorenVRMF=", 0), 0u);
}
