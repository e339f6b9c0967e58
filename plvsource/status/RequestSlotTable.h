#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "core/BlindCarrier.h"
#include "coreutils/osabstraction/QZCriticalSection.h"

// Parked requests of the administration GUI and of log-file requests, with the subject their
// reply goes to, while a thread of their own works on them.
namespace palvoren_status {

inline constexpr int32_t kRequestSlotCount = 100;  // slots 1 to 99 are handed out; 0 means none

class RequestSlotTable {
public:
    RequestSlotTable();
    RequestSlotTable(const RequestSlotTable&) = delete;
    RequestSlotTable& operator=(const RequestSlotTable&) = delete;

    // The slot number 1 to 99 now holding a copy of the request; 0 (logged) when all are used.
    int32_t AddRequest(const qz_core_ns::Request& request, const std::string& replySubject);
    // 1 with the slot's request and subject copied out; 0 for a number of 100 or more (taken as
    // unsigned). Whether the slot is in use is not looked at.
    int32_t GetRequest(int32_t slot, qz_core_ns::Request& request, std::string& replySubject);
    // Frees slot 0 to 99 and lets go of its request's payload; the header and reply subject stay
    // until overwritten. 1.
    int32_t ReleaseRequest(int32_t slot);

private:
    struct Slot {
        int32_t used = 0;
        qz_core_ns::Request request;
        std::string replySubject;
    };
    qz_coreutils_ns::QZCriticalSection m_lock;
    std::array<Slot, kRequestSlotCount> m_slots;
};

// The process-wide table.
RequestSlotTable& GetRequestSlotTable();

}  // namespace palvoren_status
