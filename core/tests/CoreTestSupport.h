#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/FuzzInputs.h"
#include "stream/CoreClass.h"
#include "stream/DOVFactoryRegistry.h"
#include "stream/FasterStreamContext.h"
#include "stream/StreamContext.h"
#include "stream/tests/TestBytes.h"

namespace qz_core_test {

using qz_stream_test::Hex;
using qz_stream_test::ToHex;

// n zero bytes in the text form of Hex.
inline std::string Zeros(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += "00 ";
    return out;
}

// The keys of a record's attachment list, in list order.
inline std::vector<int> Keys(const qz_stream_ns::CoreClass& record) {
    std::vector<int> keys;
    if (const auto* list = record.Attachments().Entries())
        for (const auto& a : *list) keys.push_back(a.Key());
    return keys;
}

// The named form of a record as the root of a fresh buffer stream.
inline std::string Named(qz_stream_ns::Streamable& record) {
    qz_stream_ns::FastStreamBuffer buffer(0, true);
    qz_stream_ns::StreamContext ctx(buffer, true);
    ctx.WriteStreamable("record", record);
    return buffer.ToString();
}

// The fast form of a record as the root of a fresh buffer.
inline std::string Fast(qz_stream_ns::Streamable& record) {
    qz_stream_ns::FastStreamBuffer buffer(0, true);
    qz_stream_ns::FasterStreamContext ctx(buffer);
    record.FasterWrite(ctx);
    return buffer.ToString();
}

inline void ReadNamed(const std::string& bytes, qz_stream_ns::Streamable& record) {
    qz_stream_ns::FastStreamBuffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    qz_stream_ns::StreamContext ctx(buffer, false);
    ctx.ReadStreamable(record);
}

inline void ReadFast(const std::string& bytes, qz_stream_ns::Streamable& record) {
    qz_stream_ns::FastStreamBuffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    qz_stream_ns::FasterStreamContext ctx(buffer);
    record.FasterRead(ctx);
}

// A record rebuilt from its bytes as a receiver does it; the caller releases it.
inline qz_stream_ns::FactoryCreatedObject Received(const std::string& bytes) {
    qz_stream_ns::FastStreamBuffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    qz_stream_ns::StreamContext ctx(buffer, false);
    return qz_stream_ns::DOVFactoryRegistry::CreateFromStream(ctx);
}

// Every cut of the record's named and fast forms (those it has), read into a record of its
// class made by the registry, fails with an exception.
inline void ExpectEveryCutThrows(qz_stream_ns::Streamable& record) {
    for (const bool fast : {false, true}) {
        std::string whole;
        try {
            whole = fast ? Fast(record) : Named(record);
        } catch (const std::logic_error&) {
            continue;  // no fast form
        }
        for (size_t n = 0; n < whole.size(); ++n) {
            std::unique_ptr<qz_stream_ns::Streamable> target(
                qz_stream_ns::DOVFactoryRegistry::CreateObject(record.GetVerClsId()));
            const std::string cut = whole.substr(0, n);
            if (fast) {
                EXPECT_ANY_THROW(ReadFast(cut, *target)) << n;
            } else {
                EXPECT_ANY_THROW(ReadNamed(cut, *target)) << n;
            }
        }
    }
}

// Runs every file of a fuzz target's seed corpus and regression folders (below the source
// tree, e.g. "core/tests/fuzz") through the target's entry; the number of files run.
template <class Run>
size_t RunFuzzFixtures(const std::string& fuzzFolder, Run run) {
    return qz_platform_testing::RunFuzzInputs(fuzzFolder, run);
}

}  // namespace qz_core_test
