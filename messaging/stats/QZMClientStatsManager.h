#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>

#include "coreutils/osabstraction/QZCriticalSection.h"
#include "messaging/smq/MMSharedPoolPtr.h"
#include "messaging/stats/StatisticsEngineProxy.h"
#include "messaging/util/Singleton.h"

namespace qzm::stats {

// Hands out the statistics block of a (service, type) pair: the first request makes and
// registers it, later ones share it. The manager keeps one reference to every block it made.
class cQZMClientStatsManager : public qzm::util::Singleton<cQZMClientStatsManager, 0> {
public:
    cQZMClientStatsManager();
    ~cQZMClientStatsManager() override;

    // 0 with a reference in the handle (empty when no index entry could be had); -1 for a type
    // that is not served or when no block could be made.
    int GetStats(uint16_t service, uint16_t type, StatsBlockHandle* handle);
    // Forgets every block and reopens the engine link on the pool manager's current pool.
    bool Reinitialize();
    void ClearAll();

private:
    struct TypeMap {
        uint16_t type;
        qz_coreutils_ns::QZCriticalSection lock{3000};
        std::map<uint16_t, std::unique_ptr<StatsBlockHandle>> blocks;
    };
    TypeMap* MapOf(uint16_t type);

    static constexpr std::array<uint16_t, 9> kServedTypes = {0, 2, 3, 4, 5, 6, 10, 11, 14};
    std::array<TypeMap, kServedTypes.size()> m_maps;
    qz_smq_ns::MMSharedPoolPtr m_pool;
};

}  // namespace qzm::stats
