#include "users/ExchangeTraderLogins.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cryptopp/misc.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "core/RecordSupport.h"
#include "coreutils/Decryption.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/ConfigLookup.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "stream/ClassRegistration.h"
#include "stream/CoreClass.h"
#include "stream/DoesNotSupportFaster.h"

namespace qz_core_ns {

namespace {

using qz_stream_ns::StreamContext;

constexpr const char* kInsertionNotSupported = "Insertion is not supported on this type";

void LogKeyFileProblem(const std::string& path, const char* what) {
    qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityError, 0,
                          "The trader-login key file %s %s; the exchange trader passwords are not deciphered",
                          path.c_str(), what);
}

// The password of the login deciphered into its passwd field: at most 32 bytes copied, no
// terminator added; on any failure the field keeps its value.
void DecipherPassword(LoginReq& login, const std::vector<uint8_t>& encrypted) {
    uint32_t address = 0;
    // A host without IPv4 address answers "found" with address 0: no key either.
    if (!qz_coreutils_ns::SysGetIPAddress(&address, std::string()) || address == 0) {
        qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityError, 10000883,
                              "Failed to retrieve IP address while reading the exchange trader logins from file.");
        return;
    }
    TraderLoginKey key;
    if (!GetTraderLoginKey(address, key)) return;
    size_t length = 0;
    auto& passwd = login.Fields().passwd;
    qz_coreutils_ns::TripleDesDecryptToBuffer(encrypted, reinterpret_cast<uint8_t*>(passwd), sizeof passwd, &length,
                                              reinterpret_cast<const char*>(key.key),
                                              reinterpret_cast<const char*>(key.iv), sizeof key.key, sizeof key.iv);
    CryptoPP::SecureWipeBuffer(key.key, sizeof key.key);
}

class DOVExchangeTraderLogin : public qz_stream_ns::DoesNotSupportFasterNoQZLinkDLL<qz_stream_ns::CoreClass>,
                               public ExchangeTraderLoginView {
public:
    DOVExchangeTraderLogin() = default;
    DOVExchangeTraderLogin(const DOVExchangeTraderLogin&) = default;
    ~DOVExchangeTraderLogin() override { CryptoPP::SecureWipeBuffer(m_login.Fields().passwd, sizeof m_login.Fields().passwd); }

    qz_stream_ns::VerClsId GetVerClsId() const override { return qz_stream_ns::VerClsId(kExchangeTraderLoginCode); }
    StreamContext& Stream(StreamContext& ctx, int mode) override {
        if (mode == qz_stream_ns::kStreamWrite) throw std::logic_error(kInsertionNotSupported);
        CoreClass::Stream(ctx, mode);
        auto& b = m_login.Fields();
        ctx.ReadCharArray(b.memberId);
        ctx.ReadCharArray(b.groupId);
        ctx.ReadCharArray(b.traderId);
        detail::ReadEnumField(ctx, b.acct);
        ctx.ReadCharArray(b.clearingFirm);
        detail::ReadEnumField(ctx, b.loginType);
        ctx.ReadInt(b.timeStamp);
        in_addr address{};
        ctx.ReadInAddr(address);
        b.cltAddress = address.s_addr;
        ctx.ReadInt(b.cltPid);
        ctx.ReadInAddr(address);
        b.srvAddress = address.s_addr;
        ctx.ReadInt(b.srvPid);
        ctx.ReadCharArray(b.szHndOffMbr);
        ctx.ReadCharArray(b.szHndOffGrp);
        ctx.ReadCharArray(b.szHndOffTrd);
        ctx.ReadCharArray(b.szCustId);
        m_encryptedPassword.clear();
        uint32_t count = 0;
        ctx.ReadUIntCompressed(count);
        for (uint32_t i = 0; i < count; ++i) {
            char byte = 0;
            ctx.ReadChar(byte);
            m_encryptedPassword.push_back(static_cast<uint8_t>(byte));
        }
        DecipherPassword(m_login, m_encryptedPassword);
        return ctx;
    }

    const LoginReq& Login() const override { return m_login; }
    const std::vector<uint8_t>& EncryptedPassword() const override { return m_encryptedPassword; }

private:
    LoginReq m_login;
    std::vector<uint8_t> m_encryptedPassword;
};

class DOVExchangeTraderLogins : public qz_stream_ns::DoesNotSupportFasterNoQZLinkDLL<qz_stream_ns::CoreClass>,
                                public ExchangeTraderLoginsView {
public:
    qz_stream_ns::VerClsId GetVerClsId() const override { return qz_stream_ns::VerClsId(kExchangeTraderLoginsCode); }
    StreamContext& Stream(StreamContext& ctx, int mode) override {
        if (mode == qz_stream_ns::kStreamWrite) throw std::logic_error(kInsertionNotSupported);
        CoreClass::Stream(ctx, mode);
        ctx.ReadStringMap(m_logins);
        return ctx;
    }

    std::vector<std::string> Keys() const override {
        std::vector<std::string> keys;
        for (const auto& entry : m_logins) keys.push_back(entry.first);
        return keys;
    }
    const ExchangeTraderLoginView* Find(const std::string& key) const override {
        const auto it = m_logins.find(key);
        return it == m_logins.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, DOVExchangeTraderLogin> m_logins;
};

}  // namespace

bool RegisterTraderLoginClasses() {
    qz_stream_ns::RegisterRecordClass<qz_stream_ns::DOVFactory<DOVExchangeTraderLogin>>(kExchangeTraderLoginCode,
                                                                                       "DOVExchangeTraderLogin");
    qz_stream_ns::RegisterRecordClass<qz_stream_ns::DOVFactory<DOVExchangeTraderLogins>>(kExchangeTraderLoginsCode,
                                                                                        "DOVExchangeTraderLogins");
    return true;
}

TraderLoginKey DeriveTraderLoginKey(uint32_t address) {
    TraderLoginKey key;
    char dotted[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    ::inet_ntop(AF_INET, &a, dotted, sizeof dotted);
    qz_coreutils_ns::FillKeyBlock(key.key, sizeof key.key, reinterpret_cast<const uint8_t*>(dotted), std::strlen(dotted));
    qz_coreutils_ns::FillKeyBlock(key.iv, sizeof key.iv, reinterpret_cast<const uint8_t*>(&address), sizeof address);
    return key;
}

bool GetTraderLoginKey(uint32_t address, TraderLoginKey& key) {
    std::string path;
    if (!qz_coreutils_ns::ConfigGetString(kTraderLoginKeyFileSetting, &path) || path.empty()) {
        key = DeriveTraderLoginKey(address);
        return true;
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        LogKeyFileProblem(path, "cannot be read");
        return false;
    }
    if ((status.st_mode & 0137) != 0) {
        LogKeyFileProblem(path, "is open to more than its owner's writes and its group's reads (mode 0640 at most)");
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        LogKeyFileProblem(path, "cannot be read");
        return false;
    }
    if (bytes.size() != sizeof key.key + sizeof key.iv) {
        CryptoPP::SecureWipeBuffer(bytes.data(), bytes.size());
        LogKeyFileProblem(path, "does not hold 32 bytes");
        return false;
    }
    std::memcpy(key.key, bytes.data(), sizeof key.key);
    std::memcpy(key.iv, bytes.data() + sizeof key.key, sizeof key.iv);
    CryptoPP::SecureWipeBuffer(bytes.data(), bytes.size());
    return true;
}

}  // namespace qz_core_ns

// Named by the library's link options, so that the registrations are part of every program
// that links the library.
extern "C" {
extern const bool qz_users_trader_logins_registration;
const bool qz_users_trader_logins_registration = qz_core_ns::RegisterTraderLoginClasses();
}
