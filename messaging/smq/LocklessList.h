#pragma once
// The four operations of the lock-free list word (push, pop, take all, push a chain). A node
// is named by its handle and reached through a resolver that gives the address of its 32-bit
// link word (or null when the handle names nothing this process can map). Link words are read
// and written atomically: a popping thread may read the link of a node that another thread
// is pushing again, and only the tagged compare-exchange decides which of them wins.
#include <atomic>
#include <cstdint>

#include "messaging/smq/PoolLayout.h"

namespace qz_smq_ns {

inline std::atomic_ref<uint64_t> ListWord(ListHead* list) { return std::atomic_ref<uint64_t>(list->word); }
inline std::atomic_ref<uint32_t> LinkWord(uint32_t* link) { return std::atomic_ref<uint32_t>(*link); }

inline uint64_t LoadListWord(ListHead* list) { return ListWord(list).load(std::memory_order_seq_cst); }

// Pushes one node: 7 when the handle is kNoIndex, 1 when the new count equals the list's wake
// threshold, else 0.
inline int LocklessQueuePush(ListHead* list, uint32_t index, uint32_t* link, uint32_t* newCount = nullptr) {
    if (index == kNoIndex || link == nullptr) return kSmqInvalidEntry;
    auto word = ListWord(list);
    uint64_t old = word.load(std::memory_order_relaxed);
    uint64_t next;
    do {
        LinkWord(link).store(ListHeadIndex(old), std::memory_order_relaxed);
        next = MakeListWord(index, static_cast<uint32_t>(old) + 0x40001u);
    } while (!word.compare_exchange_weak(old, next, std::memory_order_seq_cst, std::memory_order_relaxed));
    const uint32_t count = ListCount(next);
    if (newCount != nullptr) *newCount = count;
    return static_cast<int32_t>(count) == std::atomic_ref<int32_t>(list->wakeThreshold).load(std::memory_order_relaxed)
               ? kSmqThreshold
               : kSmqOk;
}

// Pops the head node; false when the list is empty or its head cannot be resolved (the list
// word is then left as it was).
template <class Resolve>
bool PoolFreeListPop(ListHead* list, Resolve&& resolve, uint32_t* index, uint32_t** link) {
    auto word = ListWord(list);
    uint64_t old = word.load(std::memory_order_seq_cst);
    for (;;) {
        const uint32_t head = ListHeadIndex(old);
        if (head == kNoIndex) return false;
        uint32_t* headLink = resolve(head);
        if (headLink == nullptr) return false;
        const uint32_t after = LinkWord(headLink).load(std::memory_order_relaxed);
        const uint64_t next = MakeListWord(after, static_cast<uint32_t>(old) + 0x7FFFFu);
        if (word.compare_exchange_weak(old, next, std::memory_order_seq_cst, std::memory_order_seq_cst)) {
            LinkWord(headLink).store(kNoIndex, std::memory_order_relaxed);
            *index = head;
            *link = headLink;
            return true;
        }
    }
}

// Detaches the whole list; false when it was empty.
inline bool LocklessTakeAll(ListHead* list, uint32_t* head, uint64_t* oldWord) {
    auto word = ListWord(list);
    uint64_t old = word.load(std::memory_order_seq_cst);
    for (;;) {
        if (ListHeadIndex(old) == kNoIndex) return false;
        const uint64_t next = MakeListWord(kNoIndex, (static_cast<uint32_t>(old) + kListTagUnit) & ~kListCountMask);
        if (word.compare_exchange_weak(old, next, std::memory_order_seq_cst, std::memory_order_seq_cst)) {
            *head = ListHeadIndex(old);
            *oldWord = old;
            return true;
        }
    }
}

// Attaches n linked nodes (head ... tail) in one step.
inline void LocklessPushChain(ListHead* list, uint32_t head, uint32_t* tailLink, uint32_t n) {
    auto word = ListWord(list);
    uint64_t old = word.load(std::memory_order_relaxed);
    uint64_t next;
    do {
        LinkWord(tailLink).store(ListHeadIndex(old), std::memory_order_relaxed);
        next = MakeListWord(head, static_cast<uint32_t>(old) + n + kListTagUnit);
    } while (!word.compare_exchange_weak(old, next, std::memory_order_seq_cst, std::memory_order_relaxed));
}

}  // namespace qz_smq_ns
