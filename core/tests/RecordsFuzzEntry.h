#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>

#include "core/DHParams.h"
#include "core/EncryptedData.h"
#include "core/LoginReq.h"
#include "core/ProcessInfo.h"
#include "core/StatusPKT.h"
#include "stream/DOVFactoryRegistry.h"
#include "stream/FasterStreamContext.h"
#include "stream/StreamContext.h"

namespace core_test {

template <class T>
void ReadFastForm(const uint8_t* data, size_t size) {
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

// One input of the records' fuzz target and of its fixtures: a received payload rebuilt by
// class code and written again, and the fast forms of the status, process, login and DH
// parameter records read from the same bytes. Every failure must be an exception.
inline void RunRecordInput(const uint8_t* data, size_t size) {
    qz_stream_ns::FastStreamBuffer input(data, static_cast<uint32_t>(size));
    qz_stream_ns::StreamContext ctx(input, false);
    try {
        qz_stream_ns::FactoryCreatedObject created = qz_stream_ns::DOVFactoryRegistry::CreateFromStream(ctx);
        qz_stream_ns::FastStreamBuffer out(0, true);
        qz_stream_ns::StreamContext write(out, true);
        try {
            created.Object()->Stream(write, qz_stream_ns::kStreamWrite);
        } catch (const std::exception&) {
        }
        created.Release();
    } catch (const std::exception&) {
    }
    ReadFastForm<qz_core_ns::StatusPKT>(data, size);
    ReadFastForm<qz_core_ns::ProcessInfo>(data, size);
    ReadFastForm<qz_core_ns::LoginReq>(data, size);
    ReadFastForm<qz_core_ns::DHParam>(data, size);
    ReadFastForm<qz_core_ns::EncryptedData>(data, size);
}

}  // namespace core_test
