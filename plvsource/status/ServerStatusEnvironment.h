#pragma once
#include <string>
#include <vector>

// Which server-status subjects the server listens to: every exchange's, or those of the
// exchanges named in the gateway filter of the configuration.
namespace palvoren_status {

inline constexpr const char* kServerStatusPrefix = "DODOD.SrvSts.";
inline constexpr const char* kEnvironmentKey = "AConfig.Core.Palv.Environment";
inline constexpr const char* kGatewayFilterKey = "AConfig.Core.Palv.Palvoren.GatewayFilter";
// The pseudo-exchange "QZGLOBAL", always heard beside a filtered list.
inline constexpr int kGlobalExchangeId = 79;

class ServerStatusEnvironment {
public:
    // Rebuilds the environment name and the subject list from the configuration.
    void Build();
    std::vector<std::string> GetStatusSubjects() const { return m_subjects; }
    const std::string& GetEnvironmentName() const { return m_environment; }

private:
    std::string m_environment;
    std::vector<std::string> m_subjects;
};

// The process-wide environment, created and built on the first call.
ServerStatusEnvironment& GetServerStatusEnvironment();

// 0 when the process runs, 1 when it has ended or cannot be looked at.
int IsProcessAlive(int pid);

}  // namespace palvoren_status
