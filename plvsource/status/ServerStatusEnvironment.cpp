#include "plvsource/status/ServerStatusEnvironment.h"

#include <signal.h>
#include <sys/types.h>

#include <cerrno>

#include "config/agile/ExchangeIdTable.h"
#include "coreutils/osabstraction/ConfigLookup.h"

namespace palvoren_status {

void ServerStatusEnvironment::Build() {
    m_environment.clear();
    qz_coreutils_ns::ConfigGetString(kEnvironmentKey, &m_environment);
    const std::string filterKey = std::string(kGatewayFilterKey) + m_environment;
    m_subjects.clear();
    std::string filter;
    if (qz_coreutils_ns::ConfigGetString(filterKey.c_str(), &filter)) {
        size_t start = 0;
        while (start <= filter.size()) {
            size_t comma = filter.find(',', start);
            if (comma == std::string::npos) comma = filter.size();
            const std::string piece = filter.substr(start, comma - start);
            start = comma + 1;
            if (piece.empty()) continue;
            const int32_t id = GetExchangeIdByName(piece.c_str());
            if (id < 0) continue;
            m_subjects.push_back(kServerStatusPrefix + std::to_string(id));
        }
    }
    if (m_subjects.empty()) {
        m_subjects.push_back(std::string(kServerStatusPrefix) + ">");
    } else {
        m_subjects.push_back(kServerStatusPrefix + std::to_string(kGlobalExchangeId));
    }
}

ServerStatusEnvironment& GetServerStatusEnvironment() {
    // Built once under the language's once-only initialisation (a Build that throws leaves it
    // to the next call) and destroyed at exit.
    static ServerStatusEnvironment instance = [] {
        ServerStatusEnvironment environment;
        environment.Build();
        return environment;
    }();
    return instance;
}

int IsProcessAlive(int pid) {
    if (pid <= 0) return 1;
    // Signal 0 only asks whether the process can be reached.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 ? 0 : 1;
}

}  // namespace palvoren_status
