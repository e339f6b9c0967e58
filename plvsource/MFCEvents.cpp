#include "plvsource/MFCEvents.h"

#include <atomic>

#include "coreutils/log/QZLogger.h"

namespace {

std::atomic<MFCEvents*> g_boundEvents{nullptr};

// Created at static initialisation, so that the GUI finds the events as soon as the process runs.
[[maybe_unused]] MFCEvents& g_eventsAtStart = GetMFCEvents();

}  // namespace

const char* const MFCEvents::kNames[MFCEvents::kCount] = {
    "Global\\QZPALVOREN_KILL_VOZ_EVENT",   "Global\\QZPALVOREN_START_VOZA_EVENT", "Global\\QZPALVOREN_VOZA_FAILED_EVENT",
    "Global\\QZPALVOREN_START_COMM_EVENT", "Global\\QZPALVOREN_PALV_UP_EVENT",    "Global\\QZPALVOREN_PALV_TERM_EVENT",
};

MFCEvents::MFCEvents() {
    // Every account may open them on Windows; here they are created 0660 like every named object.
    for (int i = 0; i < kCount; ++i) qz_coreutils_ns::SysNamedEventCreate(m_events[i], false, kNames[i]);
}

qz_coreutils_ns::SysHandleHolder* MFCEvents::Find(uint32_t messageId) {
    if (messageId < kMFCKillLocalDaemon || messageId > kMFCPalvorenTerm) return nullptr;
    qz_coreutils_ns::SysHandleHolder& event = m_events[messageId - kMFCKillLocalDaemon];
    return qz_coreutils_ns::SysConditionIsValid(event) ? &event : nullptr;
}

MFCEvents& GetMFCEvents() {
    static MFCEvents events;
    return events;
}

void BindMFCEvents(MFCEvents* events) { g_boundEvents.store(events, std::memory_order_release); }

void SendMessage2MFC(uint32_t messageId) {
    MFCEvents* events = g_boundEvents.load(std::memory_order_acquire);
    if (events == nullptr) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136180, "SendMessage2MFC, no sender");
        return;
    }
    if (qz_coreutils_ns::SysHandleHolder* event = events->Find(messageId)) qz_coreutils_ns::SysConditionSignal(*event);
}
