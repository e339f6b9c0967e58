#include "qzmd/PoolWatch.h"

#include "coreutils/log/QZLogger.h"
#include "qzmd/QZMDLog.h"

namespace qzmd {

using namespace qz_smq_ns;

namespace {

constexpr size_t kHoldersShown = 6;

bool Low(uint32_t free, uint32_t total) { return total != 0 && free < total / 8; }

}  // namespace

PoolWatch::PoolWatch(MMSharedPool* pool)
    : m_pool(pool), m_lowestBuffers(pool->FreeBuffers()), m_lowestEntries(pool->FreeEntries()) {}

void PoolWatch::Look() {
    const uint32_t buffers = m_pool->FreeBuffers(), entries = m_pool->FreeEntries();
    const bool lower = buffers < m_lowestBuffers || entries < m_lowestEntries;
    if (buffers < m_lowestBuffers) m_lowestBuffers = buffers;
    if (entries < m_lowestEntries) m_lowestEntries = entries;
    if (m_reported || !lower) return;
    // Buffers run low only once the pool can grow no further; the banks that clients added
    // since this process last looked count then too.
    const uint32_t banks = m_pool->BanksInUse();
    const bool grown = banks >= m_pool->MostBanks();
    if (grown && banks > m_pool->MappedBanks()) m_pool->EnsureBanksOpen(banks);
    const uint32_t looseEntries = m_pool->TotalEntries() - m_pool->TotalBuffers();
    if (!(grown && Low(buffers, m_pool->TotalBuffers())) && !Low(entries, looseEntries)) return;
    m_reported = true;
    const PoolCensus census = m_pool->TakeCensus();
    Log(qz_log::kSeverityWarning, kMsgPoolLow,
        "IPC pool %s is running low: %u of %u buffers free (%u of at most %u bank(s)), %u of %u stack entries "
        "free; %s",
        m_pool->Name().c_str(), census.freeBuffers, census.buffers, census.banks, census.maxBanks, census.freeEntries,
        census.entries, census.Holders(kHoldersShown).c_str());
}

std::string PoolWatch::LowWater() const {
    const uint32_t entries = m_pool->TotalEntries() - m_pool->TotalBuffers();
    return "lowest free buffers " + std::to_string(m_lowestBuffers) + " of " + std::to_string(m_pool->TotalBuffers()) +
           ", lowest free stack entries " + std::to_string(m_lowestEntries) + " of " + std::to_string(entries);
}

}  // namespace qzmd
