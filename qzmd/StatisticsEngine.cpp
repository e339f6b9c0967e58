#include "qzmd/StatisticsEngine.h"

#include "coreutils/log/QZLogger.h"
#include "qzmd/QZMDLog.h"
#include "messaging/ipc/DaemonRecords.h"

namespace qzmd {

using namespace qz_smq_ns;

void StatisticsEngine::Handle(PoolSlotHandle* record) {
    auto* r = reinterpret_cast<StatsRegistration*>(RecordRefs::Body(*record, kStatsRegistrationKind));
    RecordRefs refs(record->IsValid() ? record->Pool().get() : nullptr);
    if (r == nullptr || r->pid <= 0 || refs.Open(r->block, kStatsBlockKind) == nullptr) {
        const BufferHeader* h = record->IsValid() ? record->Header() : nullptr;
        LogRefused(qz_log::kSeverityWarning, kMsgUnknownRecord,
                   "Statistics engine refused a record of type 0x%x version %u", h != nullptr ? h->typeWord : 0,
                   h != nullptr ? h->versionWord : 0);
        record->Release();
        return;
    }
    Log(qz_log::kSeverityDebug, kMsgStatsRegistered, "Statistics block of pid %d registered: type %u service %u",
        r->pid, r->statsType, r->service);
    m_byProcess[r->pid].push_back(std::move(*record));
}

size_t StatisticsEngine::RemoveProcess(int32_t pid) {
    auto it = m_byProcess.find(pid);
    if (it == m_byProcess.end()) return 0;
    const size_t n = it->second.size();
    m_byProcess.erase(it);
    return n;
}

size_t StatisticsEngine::Registrations() const {
    size_t n = 0;
    for (const auto& [pid, v] : m_byProcess) n += v.size();
    return n;
}

}  // namespace qzmd
