// The exchange trader logins as a reader meets them: rebuilt by class code from streams made
// here, their passwords enciphered with openssl under this host's derived key or a site key.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/tests/ConfigTestSupport.h"
#include "core/tests/CoreTestSupport.h"
#include "core/tests/RecordsTestSupport.h"
#include "coreutils/osabstraction/ConfigLookup.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "platform/testing/TestEnvironment.h"
#include "stream/CoreClass.h"
#include "users/ExchangeTraderLogins.h"

namespace {

using namespace qz_core_ns;
using qz_stream_ns::StreamContext;

uint32_t Address(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

std::string HexOf(const uint8_t* bytes, size_t n) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        out += two;
    }
    return out;
}

// The plaintext enciphered by the openssl program (DES-EDE3-CBC, PKCS #7 padding).
std::vector<uint8_t> Encipher(const std::string& folder, const std::string& plain, const TraderLoginKey& key) {
    const std::string in = folder + "/plain", out = folder + "/cipher";
    std::ofstream(in, std::ios::binary) << plain;
    const std::string command = "openssl enc -des-ede3-cbc -K " + HexOf(key.key, sizeof key.key) + " -iv " +
                                HexOf(key.iv, sizeof key.iv) + " -in " + in + " -out " + out;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream file(out, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// One login in the stored layout, as the program that makes the files writes it.
struct LoginEntry {
    std::string key;
    std::string trader;
    int32_t loginType = 999;
    std::vector<uint8_t> encrypted;
};

class LoginWriter : public qz_stream_ns::CoreClass {
public:
    explicit LoginWriter(const LoginEntry& entry) : m_entry(entry) {}
    qz_stream_ns::VerClsId GetVerClsId() const override { return qz_stream_ns::VerClsId(kExchangeTraderLoginCode); }
    StreamContext& Stream(StreamContext& ctx, int mode) override {
        CoreClass::Stream(ctx, mode);
        char member[12] = "MEMB", group[4] = "GR", trader[12] = {}, firm[12] = "FIRM", mbr[12] = {}, grp[4] = {},
             trd[12] = {}, cust[16] = "CUST";
        std::strncpy(trader, m_entry.trader.c_str(), sizeof trader - 1);
        ctx.WriteCharArray("m_login.memberId", member);
        ctx.WriteCharArray("m_login.groupId", group);
        ctx.WriteCharArray("m_login.traderId", trader);
        ctx.WriteEnum("m_login.acct", int32_t{2});
        ctx.WriteCharArray("m_login.clearingFirm", firm);
        ctx.WriteEnum("m_login.loginType", m_entry.loginType);
        ctx.WriteInt("m_login.timeStamp", 1234);
        in_addr a{};
        a.s_addr = Address("10.9.8.7");
        ctx.WriteInAddr("cltAddress", a);
        ctx.WriteInt("m_login.cltPid", 11);
        ctx.WriteInAddr("srvAddress", a);
        ctx.WriteInt("m_login.srvPid", 12);
        ctx.WriteCharArray("m_login.szHndOffMbr", mbr);
        ctx.WriteCharArray("m_login.szHndOffGrp", grp);
        ctx.WriteCharArray("m_login.szHndOffTrd", trd);
        ctx.WriteCharArray("m_login.szCustId", cust);
        ctx.WriteUIntCompressed("m_encryptedPassword", static_cast<uint32_t>(m_entry.encrypted.size()));
        for (uint8_t byte : m_entry.encrypted) ctx.WriteChar("byte", static_cast<char>(byte));
        return ctx;
    }

private:
    const LoginEntry& m_entry;
};

class LoginsWriter : public qz_stream_ns::CoreClass {
public:
    explicit LoginsWriter(std::vector<LoginEntry> entries) : m_entries(std::move(entries)) {}
    qz_stream_ns::VerClsId GetVerClsId() const override { return qz_stream_ns::VerClsId(kExchangeTraderLoginsCode); }
    StreamContext& Stream(StreamContext& ctx, int mode) override {
        CoreClass::Stream(ctx, mode);
        ctx.WriteUIntCompressed("m_logins", static_cast<uint32_t>(m_entries.size()));
        for (const LoginEntry& e : m_entries) {
            ctx.WriteString("(first)", e.key);
            LoginWriter login(e);
            ctx.WriteStreamable("(second)", login);
        }
        return ctx;
    }

private:
    std::vector<LoginEntry> m_entries;
};

// A record rebuilt by the registry, handed back to its factory at the end.
class Rebuilt {
public:
    explicit Rebuilt(qz_stream_ns::FactoryCreatedObject object) : m_object(object) {}
    ~Rebuilt() { m_object.Release(); }
    Rebuilt(const Rebuilt&) = delete;
    Rebuilt& operator=(const Rebuilt&) = delete;
    qz_stream_ns::Streamable* Get() const { return m_object.Object(); }

private:
    qz_stream_ns::FactoryCreatedObject m_object;
};

// This host as the one address 10.1.2.3, or as a host without any.
void UseHostAddress(const char* dotted) {
    const uint32_t address = dotted == nullptr ? 0 : Address(dotted);
    qz_coreutils_ns::SetAdapterSource([address](std::vector<qz_coreutils_ns::NetworkAdapter>* adapters) {
        if (address == 0) return qz_coreutils_ns::kAdapterNoData;
        qz_coreutils_ns::NetworkAdapter a;
        a.name = "eth0";
        a.up = true;
        a.address = address;
        adapters->push_back(a);
        return 0;
    });
}

class ExchangeTraderLogins : public ::testing::Test {
protected:
    void SetUp() override {
        UseHostAddress("10.1.2.3");
        config_test::Log().Clear();
    }
    void TearDown() override { qz_coreutils_ns::SetAdapterSource(nullptr); }

    LoginEntry Entry(const std::string& key, const std::string& trader, const std::string& password,
                     const TraderLoginKey& cipherKey) {
        LoginEntry e;
        e.key = key;
        e.trader = trader;
        e.encrypted = Encipher(m_env.Dir(), password, cipherKey);
        return e;
    }
    // The stream read through the class registry.
    static std::unique_ptr<Rebuilt> Read(const std::vector<LoginEntry>& entries) {
        LoginsWriter writer(entries);
        return std::make_unique<Rebuilt>(qz_core_test::Received(qz_core_test::Named(writer)));
    }
    static const ExchangeTraderLoginsView& View(const std::unique_ptr<Rebuilt>& object) {
        const auto* view = dynamic_cast<const ExchangeTraderLoginsView*>(object->Get());
        if (view == nullptr) throw std::runtime_error("not a set of logins");
        return *view;
    }
    static std::string Passwd(const ExchangeTraderLoginView& login) {
        const auto& field = login.Login().Fields().passwd;
        return std::string(field, strnlen(field, sizeof field));
    }

    qz_platform_testing::TestEnvironment m_env;
    const TraderLoginKey m_hostKey = DeriveTraderLoginKey(Address("10.1.2.3"));
};

TEST_F(ExchangeTraderLogins, AKeyReadTwiceKeepsTheLaterLoginWithItsPasswordDeciphered) {
    const auto object = Read({Entry("A", "FIRST", "first secret", m_hostKey), Entry("B", "OTHER", "b pw", m_hostKey),
                              Entry("A", "LATER", "later secret", m_hostKey)});
    ASSERT_NE(object->Get(), nullptr);
    EXPECT_EQ(object->Get()->GetVerClsId().GetClassCode(), kExchangeTraderLoginsCode);
    const ExchangeTraderLoginsView& logins = View(object);
    EXPECT_EQ(logins.Keys(), (std::vector<std::string>{"A", "B"}));
    const ExchangeTraderLoginView* a = logins.Find("A");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->Login().Fields().traderId, "LATER");
    EXPECT_EQ(Passwd(*a), "later secret");
    EXPECT_EQ(a->EncryptedPassword().size(), 16u);  // still held after the read
    EXPECT_EQ(a->Login().Fields().service, 0);
    EXPECT_EQ(a->Login().Fields().loginType, 999);
    EXPECT_EQ(a->Login().Fields().cltAddress, Address("10.9.8.7"));
    EXPECT_STREQ(a->Login().Fields().szCustId, "CUST");
    EXPECT_EQ(Passwd(*logins.Find("B")), "b pw");
    // The passwords are never logged.
    const std::string log = config_test::Log().Take();
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

TEST_F(ExchangeTraderLogins, ZeroEntriesEmptyTheSetAndALongPasswordIsCutAt32) {
    const std::string longPassword(40, 'p');
    const auto object = Read({Entry("K", "T", longPassword, m_hostKey)});
    auto* target = object->Get();
    ASSERT_EQ(View(object).Keys().size(), 1u);
    const auto& field = View(object).Find("K")->Login().Fields().passwd;
    EXPECT_EQ(std::string(field, sizeof field), std::string(32, 'p'));
    // Read again in place from a stream without entries.
    LoginsWriter empty({});
    qz_core_test::ReadNamed(qz_core_test::Named(empty), *target);
    EXPECT_TRUE(View(object).Keys().empty());
}

TEST_F(ExchangeTraderLogins, AFileOfAnotherHostReadsWithAWrongPasswordAndNoAddressLogsPerLogin) {
    const TraderLoginKey otherHost = DeriveTraderLoginKey(Address("10.1.2.4"));
    {
        const auto object = Read({Entry("A", "T", "the password", otherHost)});
        ASSERT_NE(object->Get(), nullptr);
        EXPECT_NE(Passwd(*View(object).Find("A")), "the password");
    }
    config_test::Log().Clear();
    UseHostAddress(nullptr);
    const auto object = Read({Entry("A", "T", "pw1", m_hostKey), Entry("B", "T", "pw2", m_hostKey)});
    ASSERT_EQ(View(object).Keys().size(), 2u);
    for (const char* key : {"A", "B"}) EXPECT_EQ(Passwd(*View(object).Find(key)), "") << key;
    EXPECT_EQ(config_test::CountOf(config_test::Log().Take(),
                                   "ERROR | 10000883 | Failed to retrieve IP address while reading the exchange "
                                   "trader logins from file."),
              2);
}

TEST_F(ExchangeTraderLogins, WritingEitherRecordThrowsBeforeAnythingIsWritten) {
    const auto object = Read({Entry("A", "T", "pw", m_hostKey)});
    for (qz_stream_ns::Streamable* record :
         {object->Get(), const_cast<qz_stream_ns::Streamable*>(
                            dynamic_cast<const qz_stream_ns::Streamable*>(View(object).Find("A")))}) {
        ASSERT_NE(record, nullptr);
        qz_stream_ns::FastStreamBuffer buffer(0, true);
        StreamContext ctx(buffer, true);
        try {
            record->Stream(ctx, qz_stream_ns::kStreamWrite);
            ADD_FAILURE() << "written";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Insertion is not supported on this type");
        }
        EXPECT_EQ(buffer.ToString().size(), 0u);
        qz_stream_ns::FasterStreamContext fast(buffer);
        EXPECT_THROW(record->FasterWrite(fast), std::logic_error);
    }
}

TEST_F(ExchangeTraderLogins, ASiteKeyFileGivesTheSiteItsOwnKeyAndAnOpenFileIsRefused) {
    config_test::Log().Clear();
    TraderLoginKey siteKey;
    for (size_t i = 0; i < sizeof siteKey.key; ++i) siteKey.key[i] = static_cast<uint8_t>(0x40 + i);
    for (size_t i = 0; i < sizeof siteKey.iv; ++i) siteKey.iv[i] = static_cast<uint8_t>(0x90 + i);
    const std::string path = m_env.Dir() + "/trader.key";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(siteKey.key), sizeof siteKey.key);
        out.write(reinterpret_cast<const char*>(siteKey.iv), sizeof siteKey.iv);
    }
    ::chmod(path.c_str(), 0640);
    core_test::TestSettings settings;
    settings.Set(kTraderLoginKeyFileSetting, path);
    {
        const auto object = Read({Entry("A", "T", "site pw", siteKey), Entry("B", "T", "host pw", m_hostKey)});
        EXPECT_EQ(Passwd(*View(object).Find("A")), "site pw");
        EXPECT_NE(Passwd(*View(object).Find("B")), "host pw");
    }
    ::chmod(path.c_str(), 0644);
    const auto object = Read({Entry("A", "T", "site pw", siteKey)});
    EXPECT_EQ(Passwd(*View(object).Find("A")), "");
    EXPECT_NE(config_test::Log().Take().find("is open to more than its owner's writes"), std::string::npos);
}

}  // namespace
