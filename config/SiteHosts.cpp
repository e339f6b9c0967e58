#include "config/SiteHosts.h"

#include <arpa/inet.h>

#include <map>
#include <mutex>
#include <vector>

#include "config/AConfig.h"
#include "config/CoreConfig.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "messaging/api/DOVmCallback.h"

using qz_coreutils_ns::AddressText;

namespace {

// The hosts a value lists; false, with the reason, when it lists none or a word is no address.
bool ParseHosts(const std::string& value, std::vector<uint32_t>& hosts, std::string& problem) {
    for (const std::string& word : SplitListText(NormaliseListText(value))) {
        if (word.empty()) continue;
        in_addr a{};
        if (::inet_pton(AF_INET, word.c_str(), &a) != 1) {
            problem = "\"" + word + "\" is no IPv4 address";
            hosts.clear();
            return false;
        }
        hosts.push_back(a.s_addr);
    }
    if (hosts.empty()) {
        problem = "it lists no host";
        return false;
    }
    return true;
}

// One line for each value of a setting that lets no host in.
void ReportUnusable(const char* key, const std::string& value, const std::string& problem) {
    static std::mutex lock;
    static std::map<std::string, std::string> reported;  // key -> the value last reported
    {
        std::lock_guard<std::mutex> guard(lock);
        auto [it, added] = reported.emplace(key, value);
        if (!added && it->second == value) return;
        it->second = value;
    }
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityWarning, 0,
                          "%s takes no host: %s (value \"%s\")", key, problem.c_str(), value.c_str());
}

}  // namespace

uint32_t ThisHostAddress() { return *qz_coreutils_ns::GetCachedLocalIPAddress(false); }

bool SiteAllowsHost(const char* key, uint32_t address, std::string& why) {
    std::string value;
    if (!AConfig().GetString(key, &value)) {
        if (address != ThisHostAddress()) return true;
        why = "this host is taken only where " + std::string(key) + " names it";
        return false;
    }
    std::vector<uint32_t> hosts;
    std::string problem;
    if (!ParseHosts(value, hosts, problem)) {
        ReportUnusable(key, value, problem);
        why = "it is not among the hosts of " + std::string(key) + " (" + problem + ")";
        return false;
    }
    for (uint32_t host : hosts)
        if (host == address) return true;
    why = "it is not among the hosts of " + std::string(key);
    return false;
}

bool ComesFromHostItNames(uint32_t named, uint32_t from, std::string& why) {
    if (named == from) return true;
    why = "it names " + AddressText(named) + " but came from " + AddressText(from);
    return false;
}

uint32_t SendingHostOf(uint32_t stamp) { return stamp != 0 ? stamp : ThisHostAddress(); }

uint32_t HandledMessageHost() { return SendingHostOf(qz_stream_ns::HandledMessageSendingHost()); }
