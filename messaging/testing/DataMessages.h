#pragma once
// Data messages laid out as a publisher of this library lays them out, for tests that play a
// publisher below the facade.
#include <cstdint>
#include <cstring>
#include <string>

#include "messaging/message/MessageHeaderWriter.h"
#include "messaging/message/MessageLayout.h"
#include "messaging/smq/MMSharedPool.h"

namespace qzm_testing {

// A one-buffer data message on the subject with the payload; false when the pool has no
// buffer or the header does not fit.
inline bool MakeDataMessage(const qz_smq_ns::MMSharedPoolPtr& pool, const char* subjectText, uint16_t service,
                            const std::string& payload, qz_smq_ns::PoolSlotHandle* message) {
    if (!pool || !pool->AllocateSlot(message, 1000)) return false;
    const uint32_t room = pool->UsableBufferSize();
    uint8_t* b = message->Buffer();
    qzm::message::InitDataBuffer(b, room);
    qzm::message::sOptionBlock* o = qzm::message::OptionBlockOf(b);
    const uint16_t n = qzm::message::CollectorCapacity(b, room);
    o->transportHeaderOffset = qzm::message::TransportHeaderOffset(n);
    o->messageHeaderOffset = qzm::message::MessageHeaderOffset(n);
    qzm::message::cSubject subject(subjectText, service);
    qzm::message::MessageHeaderWriter writer(b, room);
    if (!writer.Start() || !writer.WriteSubject(subject) || !writer.WriteLength(0)) return false;
    o->currentLength = o->payloadOffset;
    std::memcpy(qzm::message::OptionBytes(b) + o->currentLength, payload.data(), payload.size());
    o->currentLength += static_cast<uint32_t>(payload.size());
    qzm::message::MessageHeaderWriter rewrite(b, room);
    return rewrite.Start() && rewrite.WriteLength(static_cast<uint32_t>(payload.size()));
}

}  // namespace qzm_testing
