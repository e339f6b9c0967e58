#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "core/BlindCarrier.h"
#include "core/ConnectionRecords.h"
#include "core/DHParams.h"
#include "core/EncryptedData.h"
#include "core/FileDownload.h"
#include "core/LoginReq.h"
#include "core/PalvorenLoginInfo.h"
#include "core/ProcessInfo.h"
#include "core/SeriesCreateReq.h"
#include "core/StatusPKT.h"
#include "core/TrnACK.h"
#include "core/CoreRegistration.h"
#include "core/Header.h"
#include "core/Leg.h"
#include "core/ProdID.h"
#include "core/SeriesID.h"
#include "core/TickPrice.h"
#include "stream/DOVFactoryRegistry.h"
#include "stream/FasterStreamContext.h"
#include "stream/StreamContext.h"

namespace qz_core_test {

template <class T>
void FastReadAndWrite(const uint8_t* data, size_t size) {
    qz_stream_ns::FastStreamBuffer input(data, static_cast<uint32_t>(size));
    qz_stream_ns::FasterStreamContext ctx(input);
    T record;
    try {
        record.FasterRead(ctx);
        qz_stream_ns::FastStreamBuffer out(0, true);
        qz_stream_ns::FasterStreamContext write(out);
        record.FasterWrite(write);
    } catch (const std::exception&) {
    }
}

// A received payload rebuilt through the class registry, written again and, for envelopes,
// copied deeply; the record is then shown to inspect (a function of a Streamable*), which reads
// it as its handler would. Every failure must be an exception, never a crash.
template <class Inspect>
void RebuildPayload(const uint8_t* data, size_t size, Inspect inspect) {
    qz_stream_ns::FastStreamBuffer input(data, static_cast<uint32_t>(size));
    qz_stream_ns::StreamContext ctx(input, false);
    try {
        qz_stream_ns::FactoryCreatedObject created = qz_stream_ns::DOVFactoryRegistry::CreateFromStream(ctx);
        struct ReleaseOnExit {
            qz_stream_ns::FactoryCreatedObject& created;
            ~ReleaseOnExit() { created.Release(); }
        } release{created};
        if (created.Object() == nullptr) return;
        qz_stream_ns::FastStreamBuffer out(0, true);
        qz_stream_ns::StreamContext write(out, true);
        write.WriteStreamable("record", *created.Object());
        if (auto* reply = dynamic_cast<qz_core_ns::Reply*>(created.Object())) {
            qz_core_ns::Reply copy(*reply);
        } else if (auto* request = dynamic_cast<qz_core_ns::Request*>(created.Object())) {
            qz_core_ns::Request copy;
            copy = *request;
        }
        inspect(created.Object());
    } catch (const std::exception&) {
    }
}

// One input of the core fuzz target and of its regression fixtures: a received payload
// rebuilt, written again and, for envelopes, copied deeply; then the fast forms of the core
// records with one. Every failure must be an exception, never a crash.
inline void RunCoreInput(const uint8_t* data, size_t size) {
    qz_core_ns::RegisterCoreRecordClasses();
    RebuildPayload(data, size, [](qz_stream_ns::Streamable*) {});
    FastReadAndWrite<qz_core_ns::Header>(data, size);
    FastReadAndWrite<qz_core_ns::ProdID>(data, size);
    FastReadAndWrite<qz_core_ns::TickPrice>(data, size);
    FastReadAndWrite<qz_core_ns::SeriesID>(data, size);
    FastReadAndWrite<qz_core_ns::FullLeg>(data, size);
    FastReadAndWrite<qz_core_ns::FullLegList>(data, size);
    FastReadAndWrite<qz_core_ns::StatusPKT>(data, size);
    FastReadAndWrite<qz_core_ns::ProcessInfo>(data, size);
    FastReadAndWrite<qz_core_ns::LoginReq>(data, size);
    FastReadAndWrite<qz_core_ns::DHParam>(data, size);
    FastReadAndWrite<qz_core_ns::EncryptedData>(data, size);
    FastReadAndWrite<qz_core_ns::ConnReq>(data, size);
    FastReadAndWrite<qz_core_ns::ConnectReply>(data, size);
    FastReadAndWrite<qz_core_ns::ConnectionCapabilities>(data, size);
    FastReadAndWrite<qz_core_ns::LoginAcceptReply>(data, size);
    FastReadAndWrite<qz_core_ns::ServerStatusUpdate>(data, size);
    FastReadAndWrite<qz_core_ns::PalvorenLoginInfo>(data, size);
    FastReadAndWrite<qz_core_ns::TrnACK>(data, size);
    FastReadAndWrite<qz_core_ns::SeriesCreateReq>(data, size);
    FastReadAndWrite<qz_core_ns::FileDownloadRequest>(data, size);
    FastReadAndWrite<qz_core_ns::FileDownloadDataReply>(data, size);
    FastReadAndWrite<qz_core_ns::FileDownloadRejectReply>(data, size);
}

}  // namespace qz_core_test
