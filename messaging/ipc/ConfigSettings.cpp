#include "messaging/ipc/ConfigSettings.h"

namespace qzm::daemon {

ConfigValues::ConfigValues() {
    for (const ConfigSettingInfo& s : ConfigSettings()) m_values[static_cast<size_t>(s.id)] = s.daemonDefault;
}

std::string ConfigValues::ToConfigString() const {
    std::string out = "config";
    for (const ConfigSettingInfo& s : ConfigSettings()) {
        if (!s.daemonWrites) continue;
        out += ' ';
        out += s.token;
        switch (s.type) {
            case ConfigValueType::kVersion:
                out += std::to_string(kDaemonProtocolMajor) + "." + std::to_string(kDaemonProtocolMinor) + ";";
                break;
            case ConfigValueType::kServiceList:
                for (size_t i = 0; i < m_proxyServices.size(); ++i) {
                    if (i != 0) out += ',';
                    out += std::to_string(m_proxyServices[i]);
                }
                out += ';';
                break;
            case ConfigValueType::kServiceFlags:
                out += ';';
                break;
            case ConfigValueType::kNumber:
                out += std::to_string(Get(s.id));
                break;
            case ConfigValueType::kFlag:
            case ConfigValueType::kFlagAssign:
                out += Get(s.id) != 0 ? "true" : "false";
                break;
        }
    }
    return out;
}

}  // namespace qzm::daemon
