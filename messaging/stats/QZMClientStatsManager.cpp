#include "messaging/stats/QZMClientStatsManager.h"

#include "messaging/ipc/PoolManager.h"

namespace qzm::stats {

using qz_coreutils_ns::QZCriticalSectionLock;

namespace {
qz_smq_ns::MMSharedPoolPtr CurrentPool() {
    std::shared_ptr<qzm::ipc::cQZMPool> current = qzm::ipc::cPoolManager::Instance()->GetPool();
    return current ? current->Pool() : qz_smq_ns::MMSharedPoolPtr();
}
}  // namespace

cQZMClientStatsManager::cQZMClientStatsManager() : m_pool(CurrentPool()) {
    for (size_t i = 0; i < m_maps.size(); ++i) m_maps[i].type = kServedTypes[i];
}

cQZMClientStatsManager::~cQZMClientStatsManager() {
    ClearAll();
    m_pool.reset();
}

cQZMClientStatsManager::TypeMap* cQZMClientStatsManager::MapOf(uint16_t type) {
    for (TypeMap& map : m_maps)
        if (map.type == type) return &map;
    return nullptr;
}

int cQZMClientStatsManager::GetStats(uint16_t service, uint16_t type, StatsBlockHandle* handle) {
    TypeMap* map = MapOf(type);
    if (map == nullptr) return -1;
    QZCriticalSectionLock lock(map->lock);
    auto it = map->blocks.find(service);
    if (it == map->blocks.end()) {
        if (!cStatisticsEngineProxy::Instance()->SendStatsBlock(service, type, handle)) return -1;
        auto kept = std::make_unique<StatsBlockHandle>();
        // Without a reference of its own the manager keeps nothing, so the next request
        // registers anew rather than handing out empty handles for good.
        if (handle->slot.Duplicate(&kept->slot, 0)) map->blocks.emplace(service, std::move(kept));
        return 0;
    }
    handle->slot.Release();
    if (it->second->IsValid()) it->second->slot.Duplicate(&handle->slot, 0);
    return 0;
}

void cQZMClientStatsManager::ClearAll() {
    for (TypeMap& map : m_maps) {
        QZCriticalSectionLock lock(map.lock);
        map.blocks.clear();
    }
}

bool cQZMClientStatsManager::Reinitialize() {
    ClearAll();
    m_pool = CurrentPool();
    return cStatisticsEngineProxy::Instance()->Reinitialize();
}

}  // namespace qzm::stats
