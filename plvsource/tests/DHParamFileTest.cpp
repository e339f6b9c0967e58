// The Diffie-Hellman parameter file and its creation in this process: the file's two forms, and
// an exchange login without parameters that starts a creation whose file is broadcast to the
// risk servers at the first tick of the DHThreadTimer after the thread ended.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/BlindCarrier.h"
#include "core/CoreRegistration.h"
#include "core/DHCipher.h"
#include "core/DHParamFileGroups.h"
#include "core/DHParams.h"
#include "core/LoginReq.h"
#include "core/TransactionCodes.h"
#include "coreutils/log/LogStream.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/ConfigLookup.h"
#include "messaging/api/DOVmCallback.h"
#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/client/QZMInit.h"
#include "messaging/testing/DaemonProcess.h"
#include "platform/testing/TestEnvironment.h"
#include "plvsource/ExchangeLogin.h"
#include "plvsource/ListenThread.h"

using namespace qz_stream_ns;

namespace {

std::string Slurp(const std::string& path) { return qz_platform_testing::Slurp(path); }

// The DER items of a hexadecimal text: the tag of the outer item and the tags of what it holds.
struct DerShape {
    int outer = -1;
    std::vector<int> inner;
};

DerShape ShapeOf(const std::string& hex) {
    std::vector<uint8_t> der;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) der.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    auto length = [&](size_t& at) {
        size_t n = der.at(at++);
        if (n & 0x80) {
            const size_t bytes = n & 0x7F;
            n = 0;
            for (size_t k = 0; k < bytes; ++k) n = n << 8 | der.at(at++);
        }
        return n;
    };
    DerShape shape;
    size_t at = 0;
    shape.outer = der.at(at++);
    const size_t end = length(at) + at;
    while (at < end) {
        shape.inner.push_back(der.at(at++));
        at += length(at);
    }
    return at == der.size() ? shape : DerShape{};
}

TEST(DHParamFile, WithoutTheSwitchItIsTheBuiltInGroupOfTheTimeModulo500) {
    qz_platform_testing::TestEnvironment env;
    const std::string path = env.Dir() + "/QZDHParam.dat";
    ::umask(0077);  // the file is 0660 whatever the mask
    for (const uint32_t now : {0u, 499u, 500u, 1700000123u}) {
        ASSERT_TRUE(WriteDHParamFile(path, false, now));
        const std::string text = Slurp(path);
        EXPECT_EQ(text, qz_core_ns::DHParamFileGroup(now % 500)) << now;
        EXPECT_EQ(text.size(), 144u);
        EXPECT_EQ(text.find('\n'), std::string::npos);
        EXPECT_EQ(text.rfind("3046024100", 0), 0u);
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    // Only the file itself is left: the temporary one was renamed over it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(env.Dir()), std::filesystem::directory_iterator()), 1);
    // A folder that cannot take it leaves nothing.
    EXPECT_FALSE(WriteDHParamFile(env.Dir() + "/missing/QZDHParam.dat", false, 0));
}

TEST(DHParamFile, WithTheSwitchItIsANewSafePrimeGroupOfThreeIntegers) {
    qz_platform_testing::TestEnvironment env;
    const std::string path = env.Dir() + "/QZDHParam.dat";
    ASSERT_TRUE(WriteDHParamFile(path, true, 0));
    const std::string text = Slurp(path);
    EXPECT_EQ(text.rfind("30", 0), 0u);
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    const DerShape shape = ShapeOf(text);
    EXPECT_EQ(shape.outer, 0x30);
    EXPECT_EQ(shape.inner, std::vector<int>({0x02, 0x02, 0x02}));
    // It fits the parameter field of the broadcast and is a group the agreement takes.
    EXPECT_LE(text.size(), qz_core_ns::kDHParamTextCapacity);
    qz_core_ns::DHAgreement agreement;
    EXPECT_EQ(agreement.SetDomainText(text.data(), static_cast<uint32_t>(text.size())), 0) << agreement.LastError();
    EXPECT_EQ(agreement.GenerateKeys(), 0) << agreement.LastError();
}

// The configuration folder of this process.
class ConfigFolder : public qz_coreutils_ns::ConfigLookup {
public:
    explicit ConfigFolder(std::string dir) : m_dir(std::move(dir)) {}
    bool IsLoaded() const override { return true; }
    bool GetBool(const char*, bool*) const override { return false; }
    bool GetInt(const char*, int*) const override { return false; }
    bool GetString(const char* key, std::string* value) const override {
        if (std::string(key) != "AConfig.Core.ConfigDir") return false;
        *value = m_dir;
        return true;
    }

private:
    std::string m_dir;
};

// The core logger's lines, DEBUG included.
class CoreLines : public qz_log::LogStream {
public:
    CoreLines() : qz_log::LogStream(qz_log::kFormatCustom) {}
    void WriteMessage(const qz_log::LogBatch& batch, const std::string&, const std::string&) override {
        std::lock_guard<std::mutex> guard(lock);
        for (const qz_log::LogItem* item : batch)
            if (item != nullptr) ids.push_back(item->messageId);
    }
    std::vector<uint32_t> Take() {
        qz_log::GetCoreLogger()->WriteOut(true);
        std::lock_guard<std::mutex> guard(lock);
        std::vector<uint32_t> out;
        out.swap(ids);
        return out;
    }
    std::mutex lock;
    std::vector<uint32_t> ids;
};

struct Heard {
    std::string on;
    int32_t trnCode = 0;
    std::string passwd;
    std::string params;
};

// Hears the GUI, the clients and the risk servers; drives the server's side from its timer on
// the event loop, as the listener thread would.
class Site : public NonSelfDeletingDOVmCallback {
public:
    void HandleData(DOVmSession&, const DOVmSubject& subject, DOVmSender*, Streamable* object,
                    const DOVmListenerHandle&) override {
        auto* reply = dynamic_cast<qz_core_ns::Reply*>(object);
        if (reply == nullptr) return;
        Heard h;
        h.on = subject.GetText();
        h.trnCode = reply->header.trnCode();
        if (auto* login = dynamic_cast<qz_core_ns::LoginReq*>(reply->Payload()))
            h.passwd.assign(login->Fields().passwd, sizeof login->Fields().passwd);
        if (auto* params = dynamic_cast<qz_core_ns::DHParam*>(reply->Payload()))
            h.params.assign(params->BlockData().szPGParams, static_cast<size_t>(params->BlockData().iPGParamsLen));
        std::lock_guard<std::mutex> guard(lock);
        heard.push_back(h);
    }
    void HandleTimer(DOVmSession& session, DOVmTimerHandle&) override {
        step(session);
        done = true;
    }
    std::vector<Heard> On(const std::string& subject) {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<Heard> out;
        for (const Heard& h : heard)
            if (h.on == subject) out.push_back(h);
        return out;
    }
    std::function<void(DOVmSession&)> step;
    std::atomic<bool> done{false};
    std::mutex lock;
    std::vector<Heard> heard;
};

uint32_t FixedClock() { return 1700000123u; }

TEST(DHCreation, ALoginWithoutParametersIsRejectedAndTheFileIsBroadcastAtTheTickAfterTheThreadEnded) {
    qz_platform_testing::TestEnvironment env;
    ::setenv("QZM_DAEMON_SVC_NAME", "no_such_daemon", 1);
    qzmd_testing::Daemon daemon(env, qzmd_testing::FreePort());
    ASSERT_TRUE(daemon.Up());
    ConfigFolder folder(env.Dir());
    qz_coreutils_ns::InstallConfigLookup(&folder);
    auto lines = std::make_shared<CoreLines>();
    qz_log::GetCoreLogger()->SetSeverityThresholdClamped(qz_log::kSeverityDebug);
    qz_log::GetCoreLogger()->AttachStream(lines);
    qz_core_ns::RegisterCoreRecordClasses();
    qz_core_ns::SetUseEnhancedDHParam(false);
    SetDHParamClock(&FixedClock);
    SetDHThreadTimerPeriod(50);
    detail::DOVmFiniHelper facade;
    QZMInitSettings settings;
    settings.usRequestPort = daemon.Port();
    ASSERT_TRUE(facade.Init(&settings));
    Site site;
    std::vector<uint32_t> beforeLogin;
    {
        DOVmSession& session = GlobalSession();
        session = DOVmSession("dhtest", "7500", "", 0);
        for (const char* subject : {"DODOD.PV.PW.0", "_LOCAL.DODOD.Palvoren2GUI", "_LOCAL.DODOD.Palvoren2Client"})
            session.CreateListener(subject, &site);
        site.step = [&](DOVmSession& s) {
            // No file yet: a DEBUG line and nothing sent.
            BroadcastDHParams();
            beforeLogin = lines->Take();
            qz_core_ns::LoginReq login;
            std::strcpy(login.Fields().passwd, "secret");
            qz_core_ns::Request request(&login);
            request.header.trnCode() = qz_core_ns::QZ_LOGIN_REQUEST;
            request.header.exchange() = 5;
            // The second login finds the creation running and joins it.
            EXPECT_EQ(HandleExchangeLogin(nullptr, s, request), 0);
            DHThreadTimer* timer = PendingDHThreadTimer();
            EXPECT_NE(timer, nullptr);
            EXPECT_EQ(HandleExchangeLogin(nullptr, s, request), 0);
            EXPECT_EQ(PendingDHThreadTimer(), timer);
            EXPECT_EQ(std::string(login.Fields().passwd), "secret");  // the GUI's record is not the copy
        };
        session.CreateTimer(&site, 0, false);
        std::thread stopper([&] {
            qz_platform_testing::WaitUntil([&] { return !site.On("DODOD.PV.PW.0").empty(); }, 10000);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // several more ticks
            session.Stop();
        });
        session.ProcessEvents();
        stopper.join();
        site.Close();
        session = DOVmSession();
    }
    facade.Release();
    qz_coreutils_ns::InstallConfigLookup(nullptr);
    ASSERT_TRUE(site.done);
    EXPECT_EQ(beforeLogin, std::vector<uint32_t>({10136127}));

    const std::string file = Slurp(env.Dir() + "/QZDHParam.dat");
    EXPECT_EQ(file, qz_core_ns::DHParamFileGroup(FixedClock() % 500));
    const auto broadcasts = site.On("DODOD.PV.PW.0");
    ASSERT_EQ(broadcasts.size(), 1u);  // one creation, broadcast once
    EXPECT_EQ(broadcasts[0].trnCode, qz_core_ns::QZ_DH_PARAMS);
    EXPECT_EQ(broadcasts[0].params, file);
    EXPECT_EQ(PendingDHThreadTimer(), nullptr);
    EXPECT_FALSE(CheckDHCreationDone());  // nothing runs any more

    // Each login was rejected to the GUI and to the clients, its password field zero.
    for (const char* subject : {"_LOCAL.DODOD.Palvoren2GUI", "_LOCAL.DODOD.Palvoren2Client"}) {
        const auto rejects = site.On(subject);
        ASSERT_EQ(rejects.size(), 2u) << subject;
        for (const Heard& h : rejects) {
            EXPECT_EQ(h.trnCode, qz_core_ns::QZ_LOGIN_REJECT);
            EXPECT_EQ(h.passwd, std::string(32, '\0'));
        }
    }
    const auto after = lines->Take();
    EXPECT_EQ(std::count(after.begin(), after.end(), 10136113u), 2);
    EXPECT_EQ(std::count(after.begin(), after.end(), 10136127u), 0);
}

}  // namespace
