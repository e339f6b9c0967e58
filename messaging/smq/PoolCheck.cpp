// The structure check of a mapped pool. Every word is read atomically, as other processes
// change the lists while it runs; only values that no sound pool ever holds, even for a moment,
// count as damage: a handle outside the geometry, a count beyond what the pool holds, an
// unknown state, a geometry word that differs from the one validated at mapping.
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "messaging/smq/MMSharedPool.h"

namespace qz_smq_ns {

namespace {

template <class T>
T Load(const T& value) {
    return std::atomic_ref<T>(const_cast<T&>(value)).load(std::memory_order_relaxed);
}

constexpr int32_t kMostWaiters = 1 << 16;

std::string Text(const char* format, uint32_t a, uint32_t b = 0, uint32_t c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

}  // namespace

std::string MMSharedPool::FindDamage(bool buffers) const {
    if (m_header == nullptr) return std::string();
    const uint32_t totalEntries = m_totalEntries.load();
    const uint32_t totalBuffers = m_totalBuffers.load();
    uint32_t totalQueues = 0, mappedBanks = 0;
    for (uint32_t b = 0; b < m_capacity; ++b) {
        if (const Bank* bank = m_banks[b].load(std::memory_order_acquire)) {
            totalQueues += bank->geometry.queueCount;
            ++mappedBanks;
        }
    }
    // A handle of the kind names a mapped bank's position, or is kNoIndex. Every list links
    // stack entries (the free-buffer list those that carry a buffer), the free-queue list the
    // queue index words.
    auto mapped = [this](uint32_t handle) { return HandleBank(handle) < m_capacity ? m_banks[HandleBank(handle)].load(std::memory_order_acquire) : nullptr; };
    auto entryOk = [&](uint32_t h) {
        if (h == kNoIndex) return true;
        const Bank* bank = mapped(h);
        return bank == nullptr ? HandleBank(h) < m_capacity : HandlePosition(h) < bank->geometry.stackEntries;
    };
    auto bufferOk = [&](uint32_t h) {
        if (h == kNoIndex) return true;
        const Bank* bank = mapped(h);
        return bank == nullptr ? HandleBank(h) < m_capacity : HandlePosition(h) < bank->geometry.buffers;
    };
    auto queueOk = [&](uint32_t h) {
        if (h == kNoIndex) return true;
        const Bank* bank = mapped(h);
        return bank == nullptr ? HandleBank(h) < m_capacity : HandlePosition(h) < bank->geometry.queueCount;
    };
    // Counts only fit the list word below 2^18, and a bank another process is adding brings
    // entries this process has not counted yet: then only the heads are checked.
    bool countsKnown = true;
    auto countOk = [&countsKnown](uint64_t word, uint32_t most) {
        return !countsKnown || most > kListCountMask || ListCount(word) <= most;
    };
    // The pool lays out every list with a wake threshold of 1; a receiver may choose its own
    // for the incoming list of its queue.
    auto listOk = [&](const ListHead& list, const auto& headOk, uint32_t most, bool ownThreshold = false) {
        const uint64_t word = Load(list.word);
        const int32_t threshold = Load(list.wakeThreshold);
        const bool thresholdOk = ownThreshold ? threshold >= 0 && threshold <= static_cast<int32_t>(kListCountMask)
                                              : threshold == 1;
        return thresholdOk && headOk(ListHeadIndex(word)) && countOk(word, most);
    };

    const BankHeader& h0 = *m_header;
    const uint64_t poolWord =
        Load(*reinterpret_cast<const uint64_t*>(reinterpret_cast<const uint8_t*>(&h0) + offsetof(BankHeader, maxBanks)));
    const uint32_t maxBanks = static_cast<uint16_t>(poolWord), expansion = static_cast<uint16_t>(poolWord >> 16),
                   highest = static_cast<uint16_t>(poolWord >> 32);
    // A bank that could not be added lowers the bound to the banks there are.
    if (maxBanks > m_capacity || highest >= maxBanks || (expansion > 1 && expansion != kSingleBankPool))
        return Text("pool word names %u bank(s), the highest %u, expansion %u", maxBanks, highest, expansion);
    countsKnown = highest < mappedBanks;
    if (!listOk(h0.freeBuffers, entryOk, totalBuffers))
        return Text("free-buffer list word 0x%x/0x%x", static_cast<uint32_t>(Load(h0.freeBuffers.word) >> 32),
                    static_cast<uint32_t>(Load(h0.freeBuffers.word)));
    if (!listOk(h0.freeEntries, entryOk, totalEntries))
        return Text("free-entry list word 0x%x/0x%x", static_cast<uint32_t>(Load(h0.freeEntries.word) >> 32),
                    static_cast<uint32_t>(Load(h0.freeEntries.word)));
    if (!listOk(h0.freeQueues, queueOk, totalQueues))
        return Text("free-queue list word 0x%x/0x%x", static_cast<uint32_t>(Load(h0.freeQueues.word) >> 32),
                    static_cast<uint32_t>(Load(h0.freeQueues.word)));
    for (const int32_t waiters : {Load(h0.freeBufferWaiters), Load(h0.freeEntryWaiters)})
        if (waiters < 0 || waiters > kMostWaiters) return Text("%d thread(s) wait for free slots", static_cast<uint32_t>(waiters));

    for (uint32_t b = 0; b < m_capacity; ++b) {
        const Bank* bank = m_banks[b].load(std::memory_order_acquire);
        if (bank == nullptr) continue;
        const BankGeometry& g = bank->geometry;
        const auto& h = *reinterpret_cast<const BankHeader*>(bank->base);
        if (Load(h.ready) != 1 || Load(h.versionMajor) != kFormatMajor || Load(h.bankSize) != g.bankSize ||
            Load(h.stackEntryCount) != g.stackEntries || Load(h.stackEntryOffset) != g.stackOffset ||
            Load(h.queueIndexOffset) != g.queueIndexOffset || Load(h.queueCount) != g.queueCount ||
            Load(h.queueTableOffset) != g.queueTableOffset || Load(h.queueEntrySize) != kQueueEntrySize ||
            Load(h.bufferCount) != g.buffers || Load(h.bufferOffset) != g.bufferOffset ||
            Load(h.bufferStride) != g.stride || Load(h.usableBufferSize) != g.usable || Load(h.bankIndex) != b)
            return Text("header of data bank %u does not match its layout", b);
        const auto* index = reinterpret_cast<const uint32_t*>(bank->base + g.queueIndexOffset);
        const auto* queues = reinterpret_cast<const QueueEntry*>(bank->base + g.queueTableOffset);
        for (uint32_t i = 0; i < g.queueCount; ++i) {
            if (!queueOk(Load(index[i]))) return Text("queue index word %u of bank %u is 0x%x", i, b, Load(index[i]));
            const QueueEntry& q = queues[i];
            const int32_t state = Load(q.state);
            if (state < 0 || state > kQueueDisconnected)
                return Text("queue %u of bank %u in state %u", i, b, static_cast<uint32_t>(state));
            const uint32_t id = Load(q.queueId);
            const bool settled = state != kQueueFree && state != kQueueCreating && state != kQueueClosing;
            if (settled && id != kAnyQueueId && (QueueIdBank(id) != b || QueueIdPosition(id) != i))
                return Text("queue %u of bank %u carries the id 0x%x", i, b, id);
            if (!listOk(q.incoming, entryOk, totalEntries, true) || !listOk(q.privateList, entryOk, totalEntries))
                return Text("list words of queue %u of bank %u (id 0x%x)", i, b, id);
            const int32_t waiters = Load(q.waiters);
            if (waiters < 0 || waiters > kMostWaiters)
                return Text("queue %u of bank %u has %u waiter(s)", i, b, static_cast<uint32_t>(waiters));
        }
        const auto* entries = reinterpret_cast<const StackEntry*>(bank->base + g.stackOffset);
        for (uint32_t i = 0; i < g.stackEntries; ++i) {
            const uint32_t next = Load(entries[i].next);
            if (!entryOk(next)) return Text("stack entry %u of bank %u links to 0x%x", i, b, next);
            if (buffers && !bufferOk(Load(entries[i].buffer)))
                return Text("stack entry %u of bank %u names buffer 0x%x", i, b, Load(entries[i].buffer));
        }
        if (!buffers) continue;
        for (uint32_t i = 0; i < g.buffers; ++i) {
            const uint8_t* buffer = bank->base + g.bufferOffset + static_cast<size_t>(i) * g.stride;
            uint32_t marker;
            std::memcpy(&marker, buffer + g.stride - 4, 4);
            const auto& slot = *reinterpret_cast<const BufferHeader*>(buffer);
            if (marker != kBufferMarker) return Text("end marker of buffer %u of bank %u is 0x%x", i, b, marker);
            if (Load(slot.refCount) < 0) return Text("buffer %u of bank %u counts %d holders", i, b, static_cast<uint32_t>(Load(slot.refCount)));
            if ((Load(slot.typeWord) & kTypeRecordsBit) != 0) continue;
            if (Load(slot.hasNext) > 1 || !entryOk(Load(slot.nextEntry)) || !bufferOk(Load(slot.nextBuffer)))
                return Text("chain words of buffer %u of bank %u", i, b);
        }
    }
    return std::string();
}

}  // namespace qz_smq_ns
