// A local-mode log-file collection of a real server process: the version snapshot it takes
// from a fake user-setup server of the test process lies in the log folder beside the
// collection's other files, and the GUI is told that the collection ended.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/CoreRegistration.h"
#include "core/Header.h"
#include "core/TransactionCodes.h"
#include "messaging/api/DOVmCallback.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/api/DOVmSession.h"
#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/client/QZMInit.h"
#include "plvsource/tests/MainRoadFixture.h"
#include "plvsource/tests/PalvorenProcess.h"
#include "usersetup/palvoren_hub/VersionMessages.h"
#include "usersetup/tests/FakeUserSetupServer.h"

using namespace qz_stream_ns;
namespace fs = std::filesystem;

namespace {

// The site's configuration with data-file and audit folders of its own, which a collection
// hands to the script.
std::string ConfigWithCollectedFolders(const std::string& root) {
    std::string text = palvoren_testing::ConfigFile(root + "/logs", root + "/config");
    std::string specs, values;
    for (const char* key : {"DatfileDir", "AuditfileDir"}) {
        const std::string folder = root + "/" + key;
        fs::create_directories(folder);
        specs += std::string("      <value-spec dn_spec=\"AConfig.Core.") + key + "\">\n"
                 "        <description>" + key + "</description>\n"
                 "        <scope><global-scope/></scope>\n"
                 "        <value-type><string-type/></value-type>\n"
                 "        <default-value>.</default-value>\n"
                 "      </value-spec>\n";
        values += std::string("    <config-value dn=\"AConfig.Core.") + key + "\"><value>" + folder +
                  "</value></config-value>\n";
    }
    text.insert(text.find("    </value-specs>"), specs);
    text.insert(text.find("  </config-values>"), values);
    return text;
}

// The transaction codes heard on a listener.
class Codes : public NonSelfDeletingDOVmCallback {
public:
    void HandleData(DOVmSession&, const DOVmSubject&, DOVmSender*, Streamable* object,
                    const DOVmListenerHandle&) override {
        if (auto* header = dynamic_cast<qz_core_ns::Header*>(object)) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_codes.push_back(header->trnCode());
        }
    }
    bool Has(int32_t code) {
        std::lock_guard<std::mutex> guard(m_lock);
        for (int32_t c : m_codes)
            if (c == code) return true;
        return false;
    }

private:
    std::mutex m_lock;
    std::vector<int32_t> m_codes;
};

TEST(SupportCollectionEndToEnd, ALocalCollectionHoldsTheVersionSnapshot) {
    using palvoren_testing::PalvorenSite;
    using qz_platform_testing::WaitUntil;
    PalvorenSite site;
    ASSERT_TRUE(site.DaemonUp());
    // The script in a bin folder on the server's PATH, writable by its owner alone.
    const fs::path bin = fs::path(site.Env().Dir()) / "qz" / "bin";
    fs::create_directories(bin);
    fs::copy_file(QZ_TEST_SOURCE_DIR "/tables/scripts/QZSupport.sh", bin / "QZSupport.sh");
    fs::permissions(bin / "QZSupport.sh", fs::perms::owner_all | fs::perms::group_read);
    std::ofstream(site.ConfigDir() + "/aconfig.xml") << ConfigWithCollectedFolders(site.Env().Dir());
    const char* path = ::getenv("PATH");
    const std::string savedPath = path != nullptr ? path : "";
    ::setenv("PATH", (bin.string() + ":" + savedPath).c_str(), 1);
    site.Start();
    ::setenv("PATH", savedPath.c_str(), 1);
    ASSERT_TRUE(site.WaitListening());

    qz_core_ns::RegisterCoreRecordClasses();
    detail::DOVmFiniHelper facade;
    QZMInitSettings settings;
    settings.usRequestPort = site.DaemonPort();
    ASSERT_TRUE(facade.Init(&settings));
    {
        usersetup_test::ServerOnSession userSetup("UserSetup");
        Codes requester, gui;
        DOVmSession session("collecttest", "0", "", 0);
        const DOVmListenerHandle inbox = session.CreateInbox(&requester);
        session.CreateListener("_LOCAL.DODOD.Palvoren2GUI", &gui);
        std::thread loop([&session] { session.ProcessEvents(); });
        qz_core_ns::Header request;
        request.trnCode() = qz_core_ns::QZ_COLLECT_LOGS;
        request.requestId() = static_cast<int32_t>(palvoren_testing::OwnHostAddress());
        request.nElements() = 1;
        // Asked again until the server's listener hears it: the answer, a busy answer to a later
        // ask, or the request passed on to the GUI shows that the collection runs.
        EXPECT_TRUE(WaitUntil(
            [&] {
                DOVmSender(DOVmSubject("DODOD.PW.PV.0", 0)).SendWithReply(request, inbox.subject);
                return WaitUntil(
                    [&] {
                        return requester.Has(qz_core_ns::QZ_COLLECT_LOGS) ||
                               requester.Has(qz_core_ns::QZ_LOGS_FAILURE) || gui.Has(qz_core_ns::QZ_COLLECT_LOGS);
                    },
                    300);
            },
            20000));
        // The fake user-setup server offers itself until the server's version hub asks it for
        // both lists (the hub's subscriptions reach the daemon in the background).
        using qz_usersetup::version_texts::kClientVersionsRequest;
        using qz_usersetup::version_texts::kServerVersionsRequest;
        EXPECT_TRUE(WaitUntil(
            [&] {
                userSetup.server->Announce("slave", 0, "10.9.9.9", "7.4.1.0");
                return WaitUntil(
                    [&] {
                        return userSetup.server->CountRequests(kServerVersionsRequest) >= 1 &&
                               userSetup.server->CountRequests(kClientVersionsRequest) >= 1;
                    },
                    300);
            },
            20000));
        using usersetup_test::DataTableDataType;
        usersetup_test::DataTableMsg servers, clients;
        servers.m_tables["rs"] = usersetup_test::TypedTable(
            {{"market_name", DataTableDataType::String},
             {"gateway_name", DataTableDataType::String},
             {"ipv_qz_product_name", DataTableDataType::String},
             {"ipv_version", DataTableDataType::String},
             {"last_seen_datetime", DataTableDataType::DateTime},
             {"ipv_lang_id", DataTableDataType::Int}},
            {{"Eurex", "EUREX-GW1", "Quenmark Gateway", "7.4.2.1", "2026-11-30 08:15:00", "9"}});
        clients.m_tables["rs"] = usersetup_test::TypedTable({{"ipv_qz_product_name", DataTableDataType::String},
                                                             {"ipv_version", DataTableDataType::String},
                                                             {"last_seen_datetime", DataTableDataType::DateTime}},
                                                            {});
        EXPECT_TRUE(userSetup.server->ReplyTo(kServerVersionsRequest, servers));
        EXPECT_TRUE(userSetup.server->ReplyTo(kClientVersionsRequest, clients));
        EXPECT_TRUE(WaitUntil([&] { return gui.Has(qz_core_ns::QZ_LOGS_END); }, 30000));
        session.Stop();
        loop.join();
    }
    facade.Release();
    const fs::path logs = fs::path(site.Env().Dir()) / "logs";
    EXPECT_EQ(qz_platform_testing::Slurp((logs / "VersionSnapshot.csv").string()),
              "Customer ID: \r\n"
              "Server Versions: (1)\r\n"
              "Market Name, Gateway Name, Product Name, Version, Last Seen DateTime, Language ID, Language Name\r\n"
              "Eurex, EUREX-GW1, Quenmark Gateway, 7.4.2.1, 2026-11-30 08:15:00, 9, English\r\n"
              "\r\n"
              "Client Versions: (0)\r\n"
              "Product Name, Version, Last Seen DateTime, Language ID, Language Name\r\n"
              "\r\n");
    EXPECT_TRUE(fs::exists(logs / "SysEnv.txt"));
    EXPECT_TRUE(fs::exists(logs / "qzsupport.out"));
    bool archive = false;
    for (const auto& entry : fs::directory_iterator(logs)) {
        const std::string name = entry.path().filename().string();
        archive = archive || (name.size() > 9 && name.compare(name.size() - 9, 9, "__clt.zip") == 0);
    }
    EXPECT_TRUE(archive);
    EXPECT_FALSE(site.AppLogHas("Failed to get server info from palvoren hub", 100));
}

}  // namespace
