#include "messaging/smq/PoolCensus.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "messaging/smq/MMSharedPool.h"

namespace qz_smq_ns {

namespace {

template <class T>
T Load(const T& value) {
    return std::atomic_ref<T>(const_cast<T&>(value)).load(std::memory_order_relaxed);
}

std::string TypeText(uint64_t key) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%x/%u", static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key));
    return text;
}

// The largest values of the map, in "key count" pairs.
template <class Key, class Name>
std::string Largest(const std::map<Key, uint32_t>& counts, size_t most, Name name) {
    std::vector<std::pair<uint32_t, Key>> order;
    for (const auto& [key, n] : counts) order.emplace_back(n, key);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::string text;
    for (size_t i = 0; i < order.size() && i < most; ++i)
        text += (i == 0 ? "" : ", ") + name(order[i].second) + " " + std::to_string(order[i].first);
    return text.empty() ? "none" : text;
}

}  // namespace

std::string PoolCensus::Holders(size_t most) const {
    std::string text = "queues: ";
    for (size_t i = 0; i < queues.size() && i < most; ++i)
        text += (i == 0 ? "\"" : ", \"") + queues[i].name + "\" (pid " + std::to_string(queues[i].pid) + " " +
                queues[i].process + ") " + std::to_string(queues[i].held);
    if (queues.empty()) text += "none";
    std::map<int32_t, uint32_t> byProcess;
    std::map<int32_t, std::string> names;
    for (const Queue& q : queues) {
        byProcess[q.pid] += q.held;
        names[q.pid] = q.process;
    }
    text += "; processes: " + Largest(byProcess, most, [&](int32_t pid) {
        return "pid " + std::to_string(pid) + " (" + names[pid] + ")";
    });
    text += "; buffers by type: " + Largest(buffersByType, most, TypeText);
    text += "; stack entries by type: " + Largest(entriesByType, most, TypeText);
    return text;
}

uint32_t MMSharedPool::FreeBuffers() const {
    return m_header == nullptr ? 0 : ListCount(Load(m_header->freeBuffers.word));
}

uint32_t MMSharedPool::FreeEntries() const {
    return m_header == nullptr ? 0 : ListCount(Load(m_header->freeEntries.word));
}

namespace {

// The pool word (at the bank-count field of the first bank's header): maximum banks, expansion
// state and highest bank, read whole.
uint64_t PoolWordOf(const BankHeader* header) {
    return Load(*reinterpret_cast<const uint64_t*>(reinterpret_cast<const uint8_t*>(header) +
                                                   offsetof(BankHeader, maxBanks)));
}

}  // namespace

uint32_t MMSharedPool::BanksInUse() const {
    return m_header == nullptr ? 0 : static_cast<uint16_t>(PoolWordOf(m_header) >> 32) + 1u;
}

uint32_t MMSharedPool::MostBanks() const {
    if (m_header == nullptr) return 0;
    const uint64_t word = PoolWordOf(m_header);
    return static_cast<uint16_t>(word >> 16) == kSingleBankPool ? 1u : static_cast<uint16_t>(word);
}

PoolCensus MMSharedPool::TakeCensus() const {
    PoolCensus census;
    if (m_header == nullptr) return census;
    census.freeBuffers = FreeBuffers();
    census.freeEntries = FreeEntries();
    census.maxBanks = MostBanks();
    auto bufferAt = [this](uint32_t handle) -> const BufferHeader* {
        if (handle == kNoIndex || HandleBank(handle) >= m_capacity) return nullptr;
        const Bank* bank = m_banks[HandleBank(handle)].load(std::memory_order_acquire);
        if (bank == nullptr || HandlePosition(handle) >= bank->geometry.buffers) return nullptr;
        return reinterpret_cast<const BufferHeader*>(bank->base + bank->geometry.bufferOffset +
                                                     static_cast<size_t>(HandlePosition(handle)) * bank->geometry.stride);
    };
    auto key = [](const BufferHeader& b) {
        return static_cast<uint64_t>(Load(b.typeWord)) << 32 | Load(b.versionWord);
    };
    for (uint32_t b = 0; b < m_capacity; ++b) {
        const Bank* bank = m_banks[b].load(std::memory_order_acquire);
        if (bank == nullptr) continue;
        const BankGeometry& g = bank->geometry;
        ++census.banks;
        census.buffers += g.buffers;
        census.entries += g.stackEntries - g.buffers;
        for (uint32_t i = 0; i < g.buffers; ++i) {
            const auto& slot =
                *reinterpret_cast<const BufferHeader*>(bank->base + g.bufferOffset + static_cast<size_t>(i) * g.stride);
            if (Load(slot.typeWord) != kTypeFree) ++census.buffersByType[key(slot)];
        }
        const auto* entries = reinterpret_cast<const StackEntry*>(bank->base + g.stackOffset);
        for (uint32_t i = g.buffers; i < g.stackEntries; ++i)
            if (const BufferHeader* named = bufferAt(Load(entries[i].buffer))) ++census.entriesByType[key(*named)];
        const auto* queues = reinterpret_cast<const QueueEntry*>(bank->base + g.queueTableOffset);
        for (uint32_t i = 0; i < g.queueCount; ++i) {
            const QueueEntry& q = queues[i];
            const int32_t state = Load(q.state);
            const uint32_t held = ListCount(Load(q.incoming.word)) + ListCount(Load(q.privateList.word));
            if (state == kQueueFree || held == 0) continue;
            census.queues.push_back(PoolCensus::Queue{std::string(q.name, strnlen(q.name, sizeof q.name)),
                                                      Load(q.creatorPid),
                                                      std::string(q.creatorName, strnlen(q.creatorName, sizeof q.creatorName)),
                                                      state, held});
        }
    }
    std::sort(census.queues.begin(), census.queues.end(),
              [](const PoolCensus::Queue& a, const PoolCensus::Queue& b) { return a.held > b.held; });
    return census;
}

}  // namespace qz_smq_ns
