#pragma once
// The product-table store of the test process on the engine host's session, with its peers on
// sessions of their own: the store's hooks record what it asks of the server (time-outs fired
// by hand, the pending queue, the live Palv servers), its observers are the test's or the
// server's, and it listens on the clients' subject and on the broadcasts.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/Header.h"
#include "tables/ProdTableProtocol.h"
#include "tables/ProdTableServerHooks.h"
#include "tables/ProdTableStore.h"
#include "tables/tests/FtpTestFixture.h"
#include "tables/tests/ProdTablePeer.h"
#include "tables/tests/ProdTableTestSupport.h"

namespace pt_test {

inline constexpr const char* kClients = "_LOCAL.DODOD.Client2Palvoren";
inline constexpr const char* kBroadcasts = "DODOD.PW.PW.>";

// What the store asked of the server, and the codes its test observer heard.
struct ServerSide {
    std::mutex lock;
    std::vector<qz_core_ns::Header> timeouts;
    std::set<std::string> livePalvServers;
    std::atomic<int> processNext{0};
    std::vector<int32_t> observed;

    static ServerSide& Get() {
        static ServerSide side;
        return side;
    }
    void Reset() {
        std::lock_guard<std::mutex> guard(lock);
        timeouts.clear();
        livePalvServers.clear();
        observed.clear();
        processNext = 0;
    }
    std::vector<int32_t> Observed() {
        std::lock_guard<std::mutex> guard(lock);
        return observed;
    }
    int32_t LastTimeoutRequestId() {
        std::lock_guard<std::mutex> guard(lock);
        return timeouts.empty() ? 0 : timeouts.back().requestId();
    }
    void AddLivePalvServer(const std::string& subject) {
        std::lock_guard<std::mutex> guard(lock);
        livePalvServers.insert(subject);
    }
};

// The test's main observer: records the codes.
inline void Observer(int32_t code, int32_t, int32_t, qz_core_ns::PTEventInfo*, int32_t) {
    std::lock_guard<std::mutex> guard(ServerSide::Get().lock);
    ServerSide::Get().observed.push_back(code);
}

inline void InstallHooks() {
    using namespace qz_core_ns;
    PTServerHooks hooks;
    hooks.addRequestTimeout = [](qz_stream_ns::DOVmSession&, const Header& header, int32_t, uint32_t,
                                 PTRequestTimeoutCallback, int32_t) {
        std::lock_guard<std::mutex> guard(ServerSide::Get().lock);
        ServerSide::Get().timeouts.push_back(header);
    };
    hooks.cancelRequestTimeout = [](qz_stream_ns::DOVmSession&, int32_t) {};
    hooks.cancelRequestTimeoutsOfCallback = [](PTRequestTimeoutCallback) {};
    hooks.processNextPendingRequest = [] { return ++ServerSide::Get().processNext, 0; };
    hooks.isLivePalvServer = [](int32_t, const std::string& subject) {
        std::lock_guard<std::mutex> guard(ServerSide::Get().lock);
        return ServerSide::Get().livePalvServers.count(subject) != 0;
    };
    PTInstallServerHooks(std::move(hooks));
}

// A fresh store in an emptied folder, attached with the observers the test names.
class StoreOnSession : public ftp_test::FtpTest {
protected:
    explicit StoreOnSession(qz_core_ns::PTEventCallback observer = &Observer,
                            qz_core_ns::PTEventCallback preDispatch = nullptr)
        : m_observer(observer), m_preDispatch(preDispatch) {}
    void SetUp() override {
        FtpTest::SetUp();
        ResetStore();
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(TableFolder::Path(), ec))
            std::filesystem::remove_all(entry.path(), ec);
        ServerSide::Get().Reset();
        InstallHooks();
        Host();
        ASSERT_TRUE(m_host->Up());
        ASSERT_EQ(qz_core_ns::PTAttachToProdTblEventLoop(m_host->Session(), m_observer, 0), 1);
        if (m_preDispatch != nullptr) qz_core_ns::PTSetEventCallback(m_preDispatch, 0);
        qz_core_ns::PTAddProdTableInbox(kClients, 0);
        qz_core_ns::PTAddProdTableInbox(kBroadcasts, 0);
        CoreLogCapture::Instance().Take();
    }
    void TearDown() override {
        m_peers.clear();
        m_host.reset();
        ResetStore();
        FtpTest::TearDown();
    }
    TablePeer& Peer(const std::string& name, const std::vector<std::string>& subjects = {}) {
        m_peers.push_back(std::make_unique<TablePeer>(Port(), name + std::to_string(m_peers.size()), subjects));
        EXPECT_TRUE(m_peers.back()->Up());
        return *m_peers.back();
    }
    static std::string StoreInbox() { return qz_core_ns::PTGetInboxSubject().GetText(); }
    static int32_t State(int32_t exchange) {
        qz_coreutils_ns::QZCriticalSectionLock guard(qz_core_ns::PTLock());
        qz_core_ns::ProdTable* table = qz_core_ns::PTFindTable(exchange, true);
        return table == nullptr ? -1 : table->m_iTransactionState;
    }

    StoreSettings m_settings;
    std::vector<std::unique_ptr<TablePeer>> m_peers;

private:
    qz_core_ns::PTEventCallback m_observer;
    qz_core_ns::PTEventCallback m_preDispatch;
};

}  // namespace pt_test
