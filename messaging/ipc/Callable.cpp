#include "messaging/ipc/Callable.h"

namespace qzm::ipc {

using qz_coreutils_ns::QZCriticalSectionLock;

cCallableTable::cCallableTable() : m_lock(3000) {}

cCallableTable::~cCallableTable() {
    for (auto& slot : m_slots)
        if (slot->callable != nullptr) Destroy(slot.get());
}

void cCallableTable::Destroy(Slot* slot) {
    slot->callable->~cCallable();
    slot->callable = nullptr;
    slot->removeAfter = false;
    slot->generation = static_cast<uint8_t>(slot->generation + 1);
}

bool cCallableTable::Clone(uint32_t handle, uint32_t* cloned) {
    QZCriticalSectionLock lock(m_lock);
    Slot* slot = Find(handle);
    if (slot == nullptr) return false;
    *cloned = Add(*slot->callable);  // the lock is re-entrant
    return true;
}

uint32_t cCallableTable::Add(const detail::cCallable& callable) {
    QZCriticalSectionLock lock(m_lock);
    uint32_t index;
    if (!m_free.empty()) {
        index = m_free.back();
        m_free.pop_back();
    } else {
        index = static_cast<uint32_t>(m_slots.size());
        m_slots.push_back(std::make_unique<Slot>());
    }
    Slot* slot = m_slots[index].get();
    slot->callable = callable.CloneInto(slot->storage);
    return (static_cast<uint32_t>(slot->generation) << 24) | index;
}

cCallableTable::Slot* cCallableTable::Find(uint32_t handle) {
    const uint32_t index = handle & 0xFFFFFFu;
    if (index >= m_slots.size()) return nullptr;
    Slot* slot = m_slots[index].get();
    if (slot->callable == nullptr || slot->removeAfter || slot->generation != (handle >> 24)) return nullptr;
    return slot;
}

bool cCallableTable::Remove(uint32_t handle) {
    QZCriticalSectionLock lock(m_lock);
    Slot* slot = Find(handle);
    if (slot == nullptr) return false;
    if (slot->running != 0) {
        slot->removeAfter = true;
        return true;
    }
    Destroy(slot);
    m_free.push_back(handle & 0xFFFFFFu);
    return true;
}

bool cCallableTable::Execute(uint32_t handle) {
    Slot* slot;
    {
        QZCriticalSectionLock lock(m_lock);
        slot = Find(handle);
        if (slot == nullptr) return false;
        ++slot->running;
    }
    slot->callable->Execute();
    QZCriticalSectionLock lock(m_lock);
    if (--slot->running == 0 && slot->removeAfter) {
        Destroy(slot);
        m_free.push_back(handle & 0xFFFFFFu);
    }
    return true;
}

bool cCallableTable::Contains(uint32_t handle) {
    QZCriticalSectionLock lock(m_lock);
    return Find(handle) != nullptr;
}

size_t cCallableTable::Count() {
    QZCriticalSectionLock lock(m_lock);
    return m_slots.size() - m_free.size();
}

}  // namespace qzm::ipc
