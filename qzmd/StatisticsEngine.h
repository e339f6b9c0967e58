#pragma once
// The daemon's end of "StatsQueue": keeps every registered statistics block of a client (the
// registration record holds the block) until the client goes.
#include <cstdint>
#include <map>
#include <vector>

#include "messaging/smq/PoolSlotHandle.h"

namespace qzmd {

class StatisticsEngine {
public:
    // Handles one record popped from "StatsQueue"; it is kept or used up.
    void Handle(qz_smq_ns::PoolSlotHandle* record);
    // Gives back the blocks of the process; the number given back.
    size_t RemoveProcess(int32_t pid);
    size_t Registrations() const;

private:
    std::map<int32_t, std::vector<qz_smq_ns::PoolSlotHandle>> m_byProcess;
};

}  // namespace qzmd
