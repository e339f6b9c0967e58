#include "plvsource/status/RequestSlotTable.h"

#include "coreutils/log/QZLogger.h"

namespace palvoren_status {

using qz_coreutils_ns::QZCriticalSectionLock;

RequestSlotTable::RequestSlotTable() { m_lock.Init(4000); }

int32_t RequestSlotTable::AddRequest(const qz_core_ns::Request& request, const std::string& replySubject) {
    QZCriticalSectionLock guard(m_lock);
    // Slot 0 is never handed out: 0 is the answer "no slot".
    for (int32_t i = 1; i < kRequestSlotCount; ++i) {
        Slot& slot = m_slots[static_cast<size_t>(i)];
        if (slot.used != 0) continue;
        slot.used = 1;
        slot.request = request;
        slot.replySubject = replySubject;
        return i;
    }
    guard.LeaveAll();
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10001177, "AddRequest::overflow");
    return 0;
}

int32_t RequestSlotTable::GetRequest(int32_t slot, qz_core_ns::Request& request, std::string& replySubject) {
    if (static_cast<uint32_t>(slot) >= static_cast<uint32_t>(kRequestSlotCount)) return 0;
    QZCriticalSectionLock guard(m_lock);
    const Slot& s = m_slots[static_cast<size_t>(slot)];
    request = s.request;
    replySubject = s.replySubject;
    return 1;
}

int32_t RequestSlotTable::ReleaseRequest(int32_t slot) {
    if (static_cast<uint32_t>(slot) >= static_cast<uint32_t>(kRequestSlotCount)) return 1;
    QZCriticalSectionLock guard(m_lock);
    Slot& s = m_slots[static_cast<size_t>(slot)];
    s.used = 0;
    // The payload goes at once: a login request's password is wiped with it.
    s.request.SetPayload(nullptr, false);
    return 1;
}

RequestSlotTable& GetRequestSlotTable() {
    static RequestSlotTable table;
    return table;
}

}  // namespace palvoren_status
