// The trader-limit database client end to end: a host application in the test process runs the
// client on its own messaging session; the server process relays its requests and publications
// to a Palv-server peer and that peer's answers and broadcasts back, through the stand-in daemon.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/regex.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/BlindCarrier.h"
#include "core/Header.h"
#include "core/TransactionCodes.h"
#include "coreutils/osabstraction/ConfigLookup.h"
#include "coreutils/tests/CoreLogCapture.h"
#include "coreutils/tests/log_TestSupport.h"
#include "limits/RiskLimitsLog.h"
#include "limits/TraderLimitStore.h"
#include "limits/TrdLimitDbClient.h"
#include "limits/TrdLimitRecords.h"
#include "limits/tests/LimitsTestSupport.h"
#include "orders/OrderRequests.h"
#include "plvsource/tests/MainRoadFixture.h"
#include "stream/SAR_Array.h"

using namespace palvoren_testing;
using namespace qz_deprecated_core_ns;
namespace codes = qz_core_ns;

namespace {

constexpr int32_t kExchange = limits_test::kXeur;
constexpr const char* kPalvAddress = "10.0.0.9";
const std::string kFromPalv = "DODOD.PW.PV." + std::to_string(kExchange);
constexpr const char* kSodSubject = "DODOD.PS.0";

using SteadyTime = std::chrono::steady_clock::time_point;

// The client's listener, noting when it handled each record.
class RecordingListener : public LSTrdLimitDBCallback {
public:
    struct Handled {
        int32_t trnCode;
        SteadyTime at;
    };
    explicit RecordingListener(TrdLimitDbClient& client) : LSTrdLimitDBCallback(client) {}
    void HandleData(qz_stream_ns::DOVmSession& session, const qz_stream_ns::DOVmSubject& subject,
                    qz_stream_ns::DOVmSender* reply, qz_stream_ns::Streamable* record,
                    const qz_stream_ns::DOVmListenerHandle& handle) override {
        LSTrdLimitDBCallback::HandleData(session, subject, reply, record, handle);
        int32_t code = 0;
        if (auto* carrier = dynamic_cast<codes::BlindCarrierMessage*>(record)) {
            code = carrier->header.trnCode();
        } else if (auto* header = dynamic_cast<codes::Header*>(record)) {
            code = header->trnCode();
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_handled.push_back({code, std::chrono::steady_clock::now()});
    }
    std::vector<Handled> Of(int32_t code) {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<Handled> out;
        for (const Handled& h : m_handled)
            if (h.trnCode == code) out.push_back(h);
        return out;
    }

private:
    std::mutex m_lock;
    std::vector<Handled> m_handled;
};

// Runs a function once on the session's event loop.
class LoopTask : public qz_stream_ns::DOVmTimerCallback {
public:
    LoopTask(qz_stream_ns::DOVmSession& session, std::function<void()> f) : m_f(std::move(f)) {
        CreateTimer(session, 1, false, true);
    }
    void HandleTimer(qz_stream_ns::DOVmSession&, qz_stream_ns::DOVmTimerHandle&) override {
        m_f();
        m_done.set_value();
    }
    bool Wait() { return m_done.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready; }

protected:
    void CloseReaction() override {}

private:
    std::function<void()> m_f;
    std::promise<void> m_done;
};

constexpr int32_t kProbe = -4711;

// The host application: the client on a session of its own, its listener on its inbox and on
// the server's broadcasts to the clients, its observer notices.
class LimitHost {
public:
    struct Notice {
        int32_t trnCode;
        int32_t requestId;
        std::string trader;
    };

    explicit LimitHost(uint16_t daemonPort) {
        QZMInitSettings settings;
        settings.usRequestPort = daemonPort;
        m_up = m_facade.Init(&settings);
        if (!m_up) return;
        m_session = std::make_unique<qz_stream_ns::DOVmSession>("limithost", "0", "", 0);
        m_inbox = "LIMITHOST." + std::to_string(::getpid()) + ".0";
        TrdLimitClientSettings& s = client.Settings();
        s.primarySession = m_session.get();
        s.publishSession = m_session.get();
        s.clientInbox = qz_stream_ns::DOVmSubject(m_inbox, 0);
        s.originatorNumber = 77;
        ModifierIdentity modifier;
        modifier.address.s_addr = Address("10.1.1.1");
        modifier.user = "riskadmin";
        store.SetModifierIdentity(modifier);
        client.AddObserver(&LimitHost::Observe, this);
        for (const std::string& subject : {m_inbox, std::string(kToClients)})
            m_session->CreateListener(subject.c_str(), &listener);
        m_loop = std::thread([this] { m_session->ProcessEvents(); });
        m_up = Probe(m_inbox) && Probe(kToClients);
    }
    ~LimitHost() {
        if (m_session) {
            Run([this] { client.Shutdown(); });
            m_session->Stop();
        }
        if (m_loop.joinable()) m_loop.join();
        listener.Close();
        m_session.reset();
        if (m_up) m_facade.Release();
    }
    bool Up() const { return m_up; }
    const std::string& Inbox() const { return m_inbox; }

    // Runs the function on the host's event loop, where the client's state belongs.
    bool Run(const std::function<void()>& f) {
        LoopTask task(*m_session, f);
        return task.Wait();
    }
    std::vector<Notice> Notices(int32_t code) {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<Notice> out;
        for (const Notice& n : m_notices)
            if (n.trnCode == code) out.push_back(n);
        return out;
    }
    bool WaitNotices(int32_t code, size_t count, int timeoutMs = 5000) {
        return WaitUntil([&] { return Notices(code).size() >= count; }, timeoutMs);
    }

    TraderLimitStore store;
    TrdLimitDbClient client{store};
    RecordingListener listener{client};

private:
    static void Observe(int32_t code, int32_t requestId, int32_t, const void* record, void* value) {
        auto* host = static_cast<LimitHost*>(value);
        Notice n{code, requestId, {}};
        if (code == codes::QZ_TRDLIMIT_END && record != nullptr)
            n.trader = TraderKeyOf(*static_cast<const LCTraderInfo*>(record));
        std::lock_guard<std::mutex> guard(host->m_lock);
        host->m_notices.push_back(n);
    }
    bool Probe(const std::string& subject) {
        return WaitUntil(
            [&] {
                codes::Header probe;
                probe.trnCode() = kProbe;
                qz_stream_ns::DOVmSender(qz_stream_ns::DOVmSubject(subject, 0)).Send(probe);
                return WaitUntil([&] { return !listener.Of(kProbe).empty(); }, 100);
            },
            5000);
    }

    qz_stream_ns::detail::DOVmFiniHelper m_facade;
    bool m_up = false;
    std::unique_ptr<qz_stream_ns::DOVmSession> m_session;
    std::string m_inbox;
    std::thread m_loop;
    std::mutex m_lock;
    std::vector<Notice> m_notices;
};

in_addr InAddr(uint32_t address) {
    in_addr a{};
    a.s_addr = address;
    return a;
}

LCProductLimit Product(const char* chars, int32_t margin) {
    LCProductLimit p;
    p.stProduct.BlockData().srs_exch_id = kExchange;
    p.stProduct.BlockData().prod_type = 2;
    std::strncpy(p.stProduct.BlockData().prod_chr, chars, sizeof p.stProduct.BlockData().prod_chr - 1);
    p.BlockData().iTrdMargin = margin;
    p.BlockData().iMaxOrdQty = 10;
    p.BlockData().iMaxPos = 20;
    return p;
}

// The Palv server's answer to a load of member, group and trader: the trader with its credit
// limit, one exchange trader, two product limits and, when asked, the END.
void AnswerLoad(SitePeer& palv, const std::string& to, const std::string& trader, bool withEnd) {
    const std::string key = "MEM1GR1" + trader;
    const in_addr self = InAddr(Address(kPalvAddress));
    TraderLimit begin;
    begin.trnCode() = codes::QZ_TRDLIMIT_BEGIN;
    begin.SetIp(self);
    auto& info = begin.stTraderInfo.BlockData();
    SetFixedText(info.szMember, "MEM1");
    SetFixedText(info.szGroup, "GR1");
    SetFixedText(info.szTrader, trader);
    SetFixedText(info.szAlias, "ALIAS1");
    begin.stTraderInfo.szBofAccount = "ACC-" + trader;
    auto& credit = begin.stCreditLimit.BlockData();
    credit.iCredit = 5000;
    SetFixedText(credit.szCurrency, "USD");
    credit.eTradingPermitted = LC_PERMITTED_YES;
    palv.Send(to, begin);

    LCTraderLimit named;
    named.szLimitTrader = key;
    named.SetIp(self);
    named.trnCode() = codes::QZ_EXCHTRD_BEGIN;
    palv.Send(to, named);
    LCExchTraderLimitList exch;
    exch.SetIp(self);
    LCExchTrader et;
    et.BlockData().iExchange = kExchange;
    SetFixedText(et.BlockData().szMember, "XM1");
    SetFixedText(et.BlockData().szGroup, "XG");
    SetFixedText(et.BlockData().szTrader, "X" + trader);
    exch.exchTraderVec.push_back(et);
    exch.trnCode() = codes::QZ_EXCHTRD_END;
    palv.Send(to, exch);

    named.trnCode() = codes::QZ_PRDLIMIT_BEGIN;
    palv.Send(to, named);
    LCProductLimitList products;
    products.SetIp(self);
    products.prodLimitList = {Product("FDAX", 2500), Product("FESX", -2500)};
    products.trnCode() = codes::QZ_PRDLIMIT_REPLY;
    palv.Send(to, products);
    products.prodLimitList.clear();
    products.trnCode() = codes::QZ_PRDLIMIT_END;
    palv.Send(to, products);
    if (!withEnd) return;
    named.trnCode() = codes::QZ_TRDLIMIT_END;
    palv.Send(to, named);
}

// A header alone from the Palv server to every host, through the server.
void BroadcastHeader(SitePeer& palv, int32_t code) {
    codes::Header header;
    header.trnCode() = code;
    palv.Send(kFromPalv, header);
}

std::string FilesOf(const std::string& dir, const std::string& part) {
    std::string text;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.path().filename().string().find(part) != std::string::npos)
            text += qz_platform_testing::Slurp(e.path().string());
    return text;
}

// The milliseconds of the day of every "_RiskLimits" line that holds the text.
std::vector<long> LineTimes(const std::string& log, const std::string& text) {
    std::vector<long> times;
    static const boost::regex prefix(R"(^\d\d\.\d\d\.\d{4} (\d\d):(\d\d):(\d\d)\.(\d\d\d) )");
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        boost::smatch m;
        if (line.find(text) != std::string::npos && boost::regex_search(line, m, prefix))
            times.push_back(((std::stol(m[1].str()) * 60 + std::stol(m[2].str())) * 60 + std::stol(m[3].str())) * 1000 + std::stol(m[4].str()));
        start = end + 1;
    }
    return times;
}

class TraderLimitClient : public MainRoad {
protected:
    void SetUp() override {
        // The host's logs (the audit file, "_RiskLimits") go to the test's own folder.
        std::filesystem::create_directories(Dir());
        m_settings.values["AConfig.Core.LogfileDir"] = Dir();
        m_settings.values["AConfig.Core.Palv.Environment"] = "test";
        qz_coreutils_ns::InstallConfigLookup(&m_settings);
        limits_test::DefineEnums();
        CoreLogCapture::Instance().Take();
        MainRoad::SetUp();
        if (HasFatalFailure()) return;
        palv = std::make_unique<SitePeer>(site.DaemonPort(), std::vector<std::string>{kToPalvServers, kSodSubject});
        ASSERT_TRUE(palv->Up());
        SitePeer probe(site.DaemonPort(), {}, 2);
        ASSERT_TRUE(probe.Up());
        palv->ActAsHost(Address(kPalvAddress));  // the Palv server of another host
        SendServerStatus(*palv, kExchange, {ServerPacket(kExchange, 7, kPalvAddress)});
        ASSERT_TRUE(ServerKnows(probe, kExchange));
        host = std::make_unique<LimitHost>(site.DaemonPort());
        ASSERT_TRUE(host->Up());
    }
    void TearDown() override {
        host.reset();
        palv.reset();
        qz_coreutils_ns::InstallConfigLookup(nullptr);
    }
    std::string Dir() const { return site.Env().Dir() + "/hostlogs"; }
    std::string RiskLimitsLog() {
        GetRiskLimitsLogger()->WriteOut(true);
        return FilesOf(Dir(), "_RiskLimits");
    }
    bool CoreLogHas(const std::string& text) {
        for (const auto& line : CoreLogCapture::Instance().Take()) m_coreLog += line.text + "\n";
        return m_coreLog.find(text) != std::string::npos;
    }
    // The load requests the Palv server has heard, by trader name.
    std::vector<std::string> Requests() {
        std::vector<std::string> names;
        for (const HeardMessage& m : palv->Heard(palv->InboxText(), codes::QZ_TRDLIMIT_REQUEST)) names.push_back(m.text);
        return names;
    }
    HeardMessage WaitRequest(size_t n) {
        const auto heard = palv->Wait(palv->InboxText(), codes::QZ_TRDLIMIT_REQUEST, n, 6000);
        EXPECT_GE(heard.size(), n);
        return heard.size() >= n ? heard[n - 1] : HeardMessage();
    }
    void Load(const std::string& trader) {
        const size_t before = Requests().size();
        host->Run([&] { host->client.QueueLimitLoad("MEM1GR1" + trader, kExchange, Address(kPalvAddress), false); });
        const HeardMessage request = WaitRequest(before + 1);
        ASSERT_EQ(request.text, "MEM1GR1" + trader);
        const size_t ends = host->Notices(codes::QZ_TRDLIMIT_END).size();
        AnswerLoad(*palv, request.replySubject, trader, true);
        ASSERT_TRUE(host->WaitNotices(codes::QZ_TRDLIMIT_END, ends + 1));
    }

    logtest::FakeConfig m_settings;
    std::unique_ptr<SitePeer> palv;
    std::unique_ptr<LimitHost> host;
    std::string m_coreLog;
    std::atomic<bool> m_probed{false};  // read by the Palv server's handler until its end
};

TEST_F(TraderLimitClient, ALoadThroughTheServerFillsTheStoreTheAuditAndTheObservers) {
    host->Run([&] { host->client.QueueLimitLoad("MEM1GR1TRD1", kExchange, Address(kPalvAddress), false); });
    const HeardMessage request = WaitRequest(1);
    EXPECT_EQ(request.text, "MEM1GR1TRD1");
    EXPECT_EQ(request.exchange, kExchange);
    EXPECT_EQ(request.replySubject, host->Inbox());
    EXPECT_EQ(static_cast<uint32_t>(request.connectionId), Address(kPalvAddress));  // the relay's choice
    AnswerLoad(*palv, request.replySubject, "TRD1", true);
    ASSERT_TRUE(host->WaitNotices(codes::QZ_TRDLIMIT_END, 1));
    EXPECT_EQ(host->Notices(codes::QZ_TRDLIMIT_END)[0].trader, "MEM1GR1TRD1");
    EXPECT_EQ(host->Notices(codes::QZ_TRDLIMIT_END)[0].requestId, -1);

    LCTraderInfo info;
    ASSERT_EQ(host->store.GetTraderInfo("MEM1GR1TRD1", info), 1);
    EXPECT_EQ(info.szBofAccount, "ACC-TRD1");
    LCCreditLimit credit;
    ASSERT_TRUE(host->store.GetCreditLimit("MEM1GR1TRD1", credit));
    EXPECT_EQ(credit.BlockData().iCredit, 5000);
    LCExchTrader et;
    ASSERT_TRUE(host->store.GetExchTrader("MEM1", "GR1", "TRD1", kExchange, et));
    EXPECT_EQ(GetFixedText(et.BlockData().szTrader), "XTRD1");
    size_t products = 0;
    int modified = -1;
    host->Run([&] {
        TraderDB* t = host->store.FindTrader("MEM1GR1TRD1");
        products = t->pstProdLimits.size();
        modified = t->BlockData().iIsModified;
    });
    EXPECT_EQ(products, 2u);
    EXPECT_EQ(modified, 0);  // the accepted END
    EXPECT_TRUE(CoreLogHas("MEM1GR1TRD1 limits successfully loaded."));
    EXPECT_TRUE(CoreLogHas("Loading MEM1GR1TRD1 limits from Palvserver."));
    EXPECT_TRUE(CoreLogHas("QZ_TRDLIMIT_REQUEST sent on CLIENT_TO_PALVOREN_SUBJ, for exch: XEUR, iSvraddr = 10.0.0.9"));

    const std::string audit = FilesOf(Dir(), "_Risk.log");
    EXPECT_NE(audit.find(" Updating Risk Parameters of MEM1GR1TRD1\n" + std::string(78, '*') + "\n\n"),
              std::string::npos)
        << audit;
    EXPECT_NE(audit.find("Set Credit Limits for: MEM1GR1TRD1\nCredit:0 "), std::string::npos) << audit;
    EXPECT_NE(audit.find("Added Trader: MEM1GR1TRD1\nMbr:MEM1 Grp:GR1 Trd:TRD1 Alias:ALIAS1 Acc:ACC-TRD1\n"),
              std::string::npos);
    EXPECT_NE(audit.find("Modified Credit Limits for: MEM1GR1TRD1\n"), std::string::npos);
    EXPECT_NE(audit.find("Added Exchange Trader for: MEM1GR1TRD1\nXEUR Mbr:XM1 Grp:XG Trd:XTRD1\n"),
              std::string::npos);
    EXPECT_NE(audit.find("Added Product for: MEM1GR1TRD1\nXEUR FDAX FUT Margin:2 "), std::string::npos);
    EXPECT_NE(audit.find("Added Product for: MEM1GR1TRD1\nXEUR FESX FUT Margin:-2 "), std::string::npos);
    EXPECT_TRUE(WaitUntil(
        [&] {
            return RiskLimitsLog().find("Received QZ_TRDLIMIT_BEGIN: MEM1GR1TRD1 Alias: ALIAS1 Acct: ACC-TRD1 new "
                                        "credit: 5000 curr: USD P/L: No  Perm: Yes  RCheck: On.") != std::string::npos;
        },
        4000))
        << RiskLimitsLog();
}

TEST_F(TraderLimitClient, ALoadWithoutItsEndTimesOutAndIsRetriedAfterTheOthers) {
    host->Run([&] {
        host->client.Settings().loadTimeoutMs = 500;
        host->client.QueueLimitLoad("MEM1GR1TRD2", kExchange, Address(kPalvAddress), false);
        host->client.QueueLimitLoad("MEM1GR1TRD3", kExchange, Address(kPalvAddress), false);
    });
    const HeardMessage first = WaitRequest(1);
    EXPECT_EQ(first.text, "MEM1GR1TRD2");
    AnswerLoad(*palv, first.replySubject, "TRD2", false);  // no END
    const HeardMessage second = WaitRequest(2);
    EXPECT_EQ(second.text, "MEM1GR1TRD3");
    EXPECT_GE(second.at - first.at, std::chrono::milliseconds(450));
    EXPECT_TRUE(CoreLogHas("MEM1GR1TRD2 limits transaction timed out."));
    AnswerLoad(*palv, second.replySubject, "TRD3", true);
    ASSERT_TRUE(host->WaitNotices(codes::QZ_TRDLIMIT_END, 1));
    EXPECT_EQ(WaitRequest(3).text, "MEM1GR1TRD2");  // retried after the others
    EXPECT_EQ(Requests(), (std::vector<std::string>{"MEM1GR1TRD2", "MEM1GR1TRD3", "MEM1GR1TRD2"}));
}

TEST_F(TraderLimitClient, AnUpdateNoticeReloadsOnceAndOnlyAKnownServerDeletes) {
    Load("TRD1");
    // Named twice (and a trader nobody follows) before the reload ends: one reload.
    codes::SAR_char names(64);
    std::memset(&names[0], 0, 64);
    std::strcpy(&names[0], "MEM1GR1TRD1;NOBODY;MEM1GR1TRD1");
    codes::Reply updated(&names);
    updated.header.trnCode() = codes::QZ_TRDLIMIT_UPDATED;
    updated.header.exchange() = kExchange;
    updated.header.connectionId() = static_cast<int32_t>(Address(kPalvAddress));
    palv->Send(kFromPalv, updated);
    palv->Send(kFromPalv, updated);
    ASSERT_TRUE(WaitUntil([&] { return host->listener.Of(codes::QZ_TRDLIMIT_UPDATED).size() == 2; }, 5000));
    const HeardMessage reload = WaitRequest(2);
    EXPECT_EQ(reload.text, "MEM1GR1TRD1");
    EXPECT_EQ(static_cast<uint32_t>(reload.connectionId), Address(kPalvAddress));
    AnswerLoad(*palv, reload.replySubject, "TRD1", true);
    ASSERT_TRUE(host->WaitNotices(codes::QZ_TRDLIMIT_END, 2));
    WaitUntil([] { return false; }, kQuietMs);
    EXPECT_EQ(Requests(), (std::vector<std::string>{"MEM1GR1TRD1", "MEM1GR1TRD1"}));

    // A deletion straight from a host that answered no load is dropped.
    auto sendDeletion = [](SitePeer& peer, const std::string& subject, uint32_t from, uint32_t routedTo) {
        TrdLimitDel del;
        SetFixedText(del.Names().szTrader, "MEM1GR1TRD1");
        SetFixedText(del.Names().szAdmin, "admin");
        del.SetIp(InAddr(from));
        del.SetServerIp(InAddr(routedTo));
        codes::Request request(&del);
        request.header.trnCode() = codes::QZ_TRDLIMIT_DELETE;
        request.header.requestId() = 31;
        peer.Send(subject, request);
    };
    SitePeer stranger(site.DaemonPort(), {});
    ASSERT_TRUE(stranger.Up());
    sendDeletion(stranger, kToClients, Address("10.9.9.9"), 0);
    ASSERT_TRUE(WaitUntil([&] { return host->listener.Of(codes::QZ_TRDLIMIT_DELETE).size() == 1; }, 5000));
    LCTraderInfo info;
    EXPECT_EQ(host->store.GetTraderInfo("MEM1GR1TRD1", info), 1);
    EXPECT_TRUE(host->Notices(codes::QZ_TRDLIMIT_DELETE).empty());

    // The Palv server that answered the loads passes on a deletion of this host's, through the
    // server (which takes only those whose originator is this host).
    sendDeletion(*palv, kFromPalv, OwnHostAddress(), Address(kPalvAddress));
    ASSERT_TRUE(host->WaitNotices(codes::QZ_TRDLIMIT_DELETE, 1));
    EXPECT_EQ(host->Notices(codes::QZ_TRDLIMIT_DELETE)[0].requestId, 31);
    EXPECT_EQ(host->store.GetTraderInfo("MEM1GR1TRD1", info), 0);
    EXPECT_NE(FilesOf(Dir(), "_Risk.log").find("Deleted Trader: MEM1GR1TRD1\n" + std::string(78, '-')),
              std::string::npos);
}

TEST_F(TraderLimitClient, AFreshlyLoadedTraderIsSentAgainOnTheRepublishSubject) {
    SitePeer listener(site.DaemonPort(), {"DODOD.REPUB.0"});
    ASSERT_TRUE(listener.Up());
    host->Run([&] { host->client.Settings().republishSubject = "DODOD.REPUB."; });
    Load("TRD1");
    const auto ends = listener.Wait("DODOD.REPUB.0", codes::QZ_TRDLIMIT_END, 1);
    ASSERT_EQ(ends.size(), 1u);
    std::vector<int32_t> heard;
    for (const HeardMessage& m : listener.HeardOn("DODOD.REPUB.0"))
        if (m.trnCode != kProbe) heard.push_back(m.trnCode);
    EXPECT_EQ(heard, (std::vector<int32_t>{codes::QZ_TRDLIMIT_BEGIN, codes::QZ_EXCHTRD_BEGIN, codes::QZ_EXCHTRD_REPLY,
                                           codes::QZ_EXCHTRD_END, codes::QZ_PRDLIMIT_BEGIN, codes::QZ_PRDLIMIT_REPLY,
                                           codes::QZ_PRDLIMIT_END, codes::QZ_TRDLIMIT_END}));
    EXPECT_EQ(ends[0].text, "MEM1GR1TRD1");
    EXPECT_EQ(ends[0].ip, Address("10.1.1.1"));
    EXPECT_EQ(ends[0].nElements, 77);
    const auto lists = listener.Heard("DODOD.REPUB.0", codes::QZ_PRDLIMIT_REPLY);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].items, 2u);
}

// Five changed start-of-day positions of a trader changed by a user.
void AddChangedPositions(TraderLimitStore& store, const std::string& key, int count) {
    TraderDB* t = store.FindTrader(key);
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < count; ++i) {
        LCSodPositionDb row;
        row.stPosition.srs.prod.BlockData().srs_exch_id = kExchange;
        row.stPosition.Fields().net_position = 10 + i;
        t->pstStartingPositions.push_back(row);
    }
    t->BlockData().iIsModified = 2;
}

TEST_F(TraderLimitClient, APublicationRoundSendsEveryTraderOnTheServersStatusAndEndsOnItsValidation) {
    Load("TRD1");
    Load("TRD2");
    // The Palv server asks for the next trader when it has one's END, and validates after the
    // round's own validation.
    palv->OnMessage([&](const HeardMessage& m) {
        if (m.on != kToPalvServers) return;
        if (m.trnCode == codes::QZ_TRDLIMIT_END) BroadcastHeader(*palv, codes::QZ_TRDLIMIT_STATUS);
        if (m.trnCode == codes::QZ_TRDLIMIT_VALIDATION) BroadcastHeader(*palv, codes::QZ_TRDLIMIT_VALIDATION);
    });
    host->Run([&] {
        qz_coreutils_ns::QZCriticalSectionLock guard(host->store.StoreLock());
        AddChangedPositions(host->store, "MEM1GR1TRD1", 5);
        host->store.SetTraderModified("MEM1GR1TRD2", 1);
        ASSERT_TRUE(host->client.PublishNextTrader(0));
        host->client.SetClientState(kClientPublishing);
    });
    ASSERT_TRUE(host->WaitNotices(codes::QZ_TRDLIMIT_VALIDATION, 1, 8000));
    int state = -1;
    host->Run([&] { state = host->client.GetClientState(); });
    EXPECT_EQ(state, kClientIdle);

    // The limit traffic the Palv server heard (not its own probes or other traffic of the server).
    const std::set<int32_t> limitCodes{codes::QZ_TRDLIMIT_START,  codes::QZ_TRDLIMIT_BEGIN, codes::QZ_EXCHTRD_BEGIN,
                                       codes::QZ_EXCHTRD_REPLY,   codes::QZ_EXCHTRD_END,    codes::QZ_PRDLIMIT_BEGIN,
                                       codes::QZ_PRDLIMIT_REPLY,  codes::QZ_PRDLIMIT_END,   codes::QZ_TRDLIMIT_END,
                                       codes::QZ_TRDLIMIT_VALIDATION};
    std::vector<int32_t> codesHeard;
    std::vector<std::string> traders;
    for (const HeardMessage& m : palv->HeardOn(kToPalvServers)) {
        if (limitCodes.count(m.trnCode) == 0) continue;
        codesHeard.push_back(m.trnCode);
        if (m.trnCode == codes::QZ_TRDLIMIT_BEGIN) traders.push_back(m.text);
    }
    const std::vector<int32_t> sequence{codes::QZ_TRDLIMIT_BEGIN, codes::QZ_EXCHTRD_BEGIN, codes::QZ_EXCHTRD_REPLY,
                                        codes::QZ_EXCHTRD_END,    codes::QZ_PRDLIMIT_BEGIN, codes::QZ_PRDLIMIT_REPLY,
                                        codes::QZ_PRDLIMIT_END,   codes::QZ_TRDLIMIT_END};
    std::vector<int32_t> expected{codes::QZ_TRDLIMIT_START};
    expected.insert(expected.end(), sequence.begin(), sequence.end());
    expected.insert(expected.end(), sequence.begin(), sequence.end());
    expected.push_back(codes::QZ_TRDLIMIT_VALIDATION);
    EXPECT_EQ(codesHeard, expected);
    EXPECT_EQ(traders, (std::vector<std::string>{"MEM1GR1TRD1", "MEM1GR1TRD2"}));
    const auto begins = palv->Heard(kToPalvServers, codes::QZ_TRDLIMIT_BEGIN);
    ASSERT_EQ(begins.size(), 2u);
    EXPECT_EQ(begins[0].nElements, 77);                       // the originator number
    EXPECT_EQ(begins[0].ip, Address("10.1.1.1"));             // the modifier's address
    EXPECT_EQ(begins[0].serverIp, Address(kPalvAddress));     // routed by the server
    const auto lists = palv->Heard(kToPalvServers, codes::QZ_PRDLIMIT_END);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].items, 2u);

    // The start-of-day positions of the trader a user changed: 4 and 1, framed by the round.
    std::vector<std::pair<int32_t, int32_t>> sod;
    for (const HeardMessage& m : palv->HeardOn(kSodSubject))
        if (m.trnCode != kProbe) sod.emplace_back(m.trnCode, m.nElements);
    EXPECT_EQ(sod, (std::vector<std::pair<int32_t, int32_t>>{{codes::QZ_ALL_SODPOS_BEGIN, 0},
                                                             {codes::QZ_SODPOS_BEGIN, 0},
                                                             {codes::QZ_SODPOS_REPLY, 4},
                                                             {codes::QZ_SODPOS_END, 1},
                                                             {codes::QZ_ALL_SODPOS_END, 0}}));
    const auto sodBegin = palv->Heard(kSodSubject, codes::QZ_SODPOS_BEGIN);
    ASSERT_EQ(sodBegin.size(), 1u);
    EXPECT_EQ(sodBegin[0].text, "MEM1GR1TRD1");
    EXPECT_EQ(sodBegin[0].replySubject, host->Inbox());

    // The validation cleared every modified flag; the published rows are no longer changed.
    int modified1 = -1, modified2 = -1, changed = -1;
    host->Run([&] {
        qz_coreutils_ns::QZCriticalSectionLock guard(host->store.StoreLock());
        modified1 = host->store.FindTrader("MEM1GR1TRD1")->BlockData().iIsModified;
        modified2 = host->store.FindTrader("MEM1GR1TRD2")->BlockData().iIsModified;
        changed = 0;
        for (const auto& row : host->store.FindTrader("MEM1GR1TRD1")->pstStartingPositions)
            changed += row.BlockData().bChanged;
    });
    EXPECT_EQ(modified1, 0);
    EXPECT_EQ(modified2, 0);
    EXPECT_EQ(changed, 0);

    // The host's own record of the round: the two sequences at least the pause apart.
    std::string log;
    std::vector<long> starts;
    WaitUntil(
        [&] {
            log = RiskLimitsLog();
            starts = LineTimes(log, "Sending QZ_TRDLIMIT_BEGIN on: _LOCAL.DODOD.Client2Palvoren for Trader: MEM1GR1");
            return starts.size() == 2;
        },
        4000);
    ASSERT_EQ(starts.size(), 2u) << log;
    EXPECT_GE(starts[1] - starts[0], 25);
    EXPECT_NE(log.find("Sending MEM1GR1TRD1PRODUCT LIMITS on _LOCAL.DODOD.Client2Palvoren"), std::string::npos);
    EXPECT_NE(log.find("Sending XM1XGXTRD1 EXCHANGE TRADER on _LOCAL.DODOD.Client2Palvoren"), std::string::npos);
}

TEST_F(TraderLimitClient, DuringThePauseBetweenTwoTradersTheHostServesOtherMessages) {
    Load("TRD1");
    Load("TRD2");
    constexpr int kPauseMs = 400;
    palv->OnMessage([&](const HeardMessage& m) {
        if (m.on != kToPalvServers || m.trnCode != codes::QZ_TRDLIMIT_END) return;
        BroadcastHeader(*palv, codes::QZ_TRDLIMIT_STATUS);
        if (m_probed.exchange(true)) return;
        codes::Header probe;
        probe.trnCode() = kProbe;
        palv->Send(host->Inbox(), probe);
    });
    const size_t probesBefore = host->listener.Of(kProbe).size();
    host->Run([&] {
        host->client.Settings().traderPauseMs = kPauseMs;
        ASSERT_TRUE(host->client.PublishNextTrader(0));
        host->client.SetClientState(kClientPublishing);
    });
    const auto begins = palv->Wait(kToPalvServers, codes::QZ_TRDLIMIT_BEGIN, 2, 6000);
    ASSERT_EQ(begins.size(), 2u);
    const auto statuses = host->listener.Of(codes::QZ_TRDLIMIT_STATUS);
    const auto probes = host->listener.Of(kProbe);
    ASSERT_GE(statuses.size(), 1u);
    ASSERT_EQ(probes.size(), probesBefore + 1);
    const auto firstEnd = palv->Heard(kToPalvServers, codes::QZ_TRDLIMIT_END).at(0);
    // The second trader waited for the pause; the probe was handled meanwhile, not after it.
    EXPECT_GE(begins[1].at - firstEnd.at, std::chrono::milliseconds(kPauseMs - 100));
    EXPECT_LT(probes.back().at, begins[1].at);
    EXPECT_LT(probes.back().at - statuses[0].at, std::chrono::milliseconds(kPauseMs / 2));
}

}  // namespace
