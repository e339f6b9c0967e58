#pragma once
// The entry of the fuzz target of the configuration exchange's and the log collection's
// requests and of its regression fixtures: a received payload rebuilt and read as the handlers
// read it (the header's fields and attachment, an offer's envelope), then the input as the
// reply address such a message names, read as a subject and as the host of an inbox. Every
// failure must be an exception or a refusal, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/ExchangeConfig.h"
#include "core/BlindCarrier.h"
#include "core/CoreRegistration.h"
#include "core/Header.h"
#include "core/tests/CoreFuzzEntry.h"
#include "messaging/QZMException.h"
#include "messaging/message/Subject.h"

namespace plvsource_test {

inline void InspectRequest(qz_stream_ns::Streamable* record) {
    qz_core_ns::Header* header = dynamic_cast<qz_core_ns::Header*>(record);
    if (auto* reply = dynamic_cast<qz_core_ns::Reply*>(record)) header = &reply->header;
    if (header == nullptr) return;
    int32_t collectionId = 0;
    if (!header->GetIntAttachment(151, collectionId, false)) collectionId = 0;
    (void)header->trnCode();
    (void)header->requestId();
    (void)header->nElements();
    (void)header->connectionId();
}

inline void RunExchangeInput(const uint8_t* data, size_t size) {
    qz_core_ns::RegisterCoreRecordClasses();
    qz_core_test::RebuildPayload(data, size, InspectRequest);
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string reply = text.substr(0, text.find('\0'));
    uint32_t host = 0;
    ECInboxHost(reply, &host);
    try {
        qzm::message::cSubject subject;
        subject.SetText(reply.c_str());
        (void)subject.GetText();
    } catch (const QZMException&) {
        // A text too long for a subject is refused.
    }
}

}  // namespace plvsource_test
