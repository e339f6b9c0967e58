// Runs account checks as the server would and prints what they gave and what they logged:
//   account_probe [--service=<name>] <check|admin> <user> <password> ...
// prints one line "<check|admin> <user> <result>" per check, then "LOG|<severity>|<id>|<text>"
// for every line of the core logger. The tests run it under a stand-in PAM and group database.
#include <cstdio>
#include <cstring>
#include <string>

#include "coreutils/osabstraction/AccountChecks.h"
#include "coreutils/osabstraction/ConfigLookup.h"
#include "coreutils/tests/CoreLogCapture.h"

namespace {

// The logon service setting, as the configuration store would give it.
class ServiceSetting : public qz_coreutils_ns::ConfigLookup {
public:
    explicit ServiceSetting(std::string service) : m_service(std::move(service)) {}
    bool IsLoaded() const override { return true; }
    bool GetBool(const char*, bool*) const override { return false; }
    bool GetInt(const char*, int*) const override { return false; }
    bool GetString(const char* key, std::string* value) const override {
        if (std::strcmp(key, qz_coreutils_ns::kLogonServiceKey) != 0) return false;
        *value = m_service;
        return true;
    }

private:
    std::string m_service;
};

}  // namespace

int main(int argc, char** argv) {
    CoreLogCapture::Instance().Take();
    int first = 1;
    std::unique_ptr<ServiceSetting> setting;
    if (argc > 1 && std::strncmp(argv[1], "--service=", 10) == 0) {
        setting = std::make_unique<ServiceSetting>(argv[1] + 10);
        qz_coreutils_ns::InstallConfigLookup(setting.get());
        first = 2;
    }
    if ((argc - first) % 3 != 0) {
        std::fprintf(stderr, "usage: account_probe [--service=<name>] <check|admin> <user> <password> ...\n");
        return 2;
    }
    for (int i = first; i + 2 < argc; i += 3) {
        const bool admin = std::strcmp(argv[i], "admin") == 0;
        const int result = admin ? qz_coreutils_ns::IsWindowsAdministrator(argv[i + 1], argv[i + 2])
                                 : qz_coreutils_ns::CheckWindowsLogon(argv[i + 1], argv[i + 2]);
        std::printf("%s %s %d\n", admin ? "admin" : "check", argv[i + 1], result);
    }
    for (const auto& line : CoreLogCapture::Instance().Take())
        std::printf("LOG|%d|%u|%s\n", line.severity, line.id, line.text.c_str());
    qz_coreutils_ns::InstallConfigLookup(nullptr);
    return 0;
}
