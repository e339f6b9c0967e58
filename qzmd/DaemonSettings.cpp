#include "qzmd/DaemonSettings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <type_traits>
#include <vector>

namespace qzmd {

using qzm::daemon::ConfigSetting;
using qzm::daemon::ConfigValues;

namespace {

bool ParseNumber(const std::string& text, long long low, long long high, long long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    *out = v;
    return true;
}

}  // namespace

uint16_t DaemonSettings::PortFromEnvironment() {
    const char* text = std::getenv("QZM_SMQ_REQUEST_PORT");
    long long v = 0;
    if (text != nullptr && ParseNumber(text, 1, 65535, &v)) return static_cast<uint16_t>(v);
    return kDefaultRequestPort;
}

bool DaemonSettings::ParseArguments(int argc, char** argv, std::string* error) {
    using Setter = std::function<bool(const std::string&)>;
    auto number = [](auto* field, long long low, long long high) -> Setter {
        return [field, low, high](const std::string& v) {
            long long n;
            if (!ParseNumber(v, low, high, &n)) return false;
            *field = static_cast<std::remove_pointer_t<decltype(field)>>(n);
            return true;
        };
    };
    const std::map<std::string, Setter> options = {
        {"port", number(&port, 1, 65535)},
        {"log", [this](const std::string& v) { return logFile = v, true; }},
        {"buffers", number(&buffers, 16, 1 << 20)},
        {"buffer-size", number(&bufferSize, 256, 1 << 20)},
        {"entries", number(&extraEntries, 0, 1 << 18)},
        {"banks", number(&maxBanks, 1, 255)},
        {"queue-limit",
         [this](const std::string& v) {
             long long n;
             if (!ParseNumber(v, 1, 1 << 24, &n)) return false;
             client.Set(ConfigSetting::kClientReceiverQueueLimit, static_cast<int32_t>(n));
             return true;
         }},
        {"grace-ms", number(&disconnectGraceMs, 0, 600000)},
        {"identify-ms", number(&identifyTimeoutMs, 100, 600000)},
        {"port-buffer-bytes", number(&portBufferBytes, 1 << 16, 1ll << 40)},
        {"port-unidentified", number(&portUnidentified, 1, 4096)},
        {"port-per-pid", number(&portConnectionsPerPid, 1, 4096)},
        {"proxy-services",
         [this](const std::string& v) {
             std::vector<uint32_t> services;
             for (size_t start = 0; start <= v.size();) {
                 const size_t comma = std::min(v.find(',', start), v.size());
                 long long n;
                 if (!ParseNumber(v.substr(start, comma - start), 1, 65535, &n)) return false;
                 services.push_back(static_cast<uint32_t>(n));
                 start = comma + 1;
             }
             client.SetProxyServices(std::move(services));
             return true;
         }},
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--service") {
            service = true;
            continue;
        }
        const size_t eq = arg.find('=');
        if (arg.rfind("--", 0) != 0 || eq == std::string::npos) {
            *error = "unknown argument " + arg;
            return false;
        }
        const auto it = options.find(arg.substr(2, eq - 2));
        if (it == options.end() || !it->second(arg.substr(eq + 1))) {
            *error = "bad option " + arg;
            return false;
        }
    }
    return true;
}

std::string BuildConfigString(const DaemonSettings& s, bool canExpandPool) {
    ConfigValues values = s.client;
    values.Set(ConfigSetting::kCanExpandPoolOnDemand, canExpandPool ? 1 : 0);
    return values.ToConfigString();
}

}  // namespace qzmd
