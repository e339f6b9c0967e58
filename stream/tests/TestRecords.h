#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "stream/CoreClass.h"
#include "stream/StreamContext.h"

// Stand-ins of record classes of the later libraries, with the codes and names they are
// registered under, and a record that carries every field type of the message stream.
namespace qz_stream_test {

// Counts live objects of the stand-ins, so tests see that nothing is left behind.
extern std::atomic<int> g_liveRecords;

class Tick : public qz_stream_ns::CoreClass {
public:
    Tick() { ++g_liveRecords; }
    Tick(const Tick& o) : CoreClass(o), price(o.price), ticks(o.ticks) { ++g_liveRecords; }
    ~Tick() override { --g_liveRecords; }
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    int32_t price = 0;
    int32_t ticks = 0;
};

// A stand-in of the message header (code 7): a few fields to cut short.
class Header : public qz_stream_ns::CoreClass {
public:
    Header() { ++g_liveRecords; }
    ~Header() override { --g_liveRecords; }
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    int32_t transaction = 0;
    uint32_t number = 0;
    std::string text;
};

// A class known by its name only (code 0).
class RPCReturn : public qz_stream_ns::Streamable {
public:
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    int32_t result = 0;
};

enum class ZooEnum : int32_t { kOne = 1, kBig = 0x12345678 };

// Every field type, in a fixed order; code 4000 is a test code outside the class table.
class FieldZoo : public qz_stream_ns::CoreClass {
public:
    FieldZoo() { ++g_liveRecords; }
    ~FieldZoo() override { --g_liveRecords; }
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    bool b = true;
    int16_t s = -2;
    uint16_t us = 65000;
    int32_t i = -100000;
    uint32_t ui = 4000000000u;
    int64_t i64 = -(int64_t{1} << 40);
    uint64_t u64 = ~uint64_t{0};
    int32_t ic = -5;
    uint32_t uc = 300;
    int64_t i64c = int64_t{1} << 62;
    uint64_t u64c = uint64_t{1} << 63;
    char cc = -1;
    char ci = 'x';
    int16_t sAsInt = -300;
    ZooEnum e = ZooEnum::kBig;
    int32_t iAs64 = -7;
    std::string str = "zoo";
    char arr[8] = {'A', 'B'};
    in_addr addr{0x0100007f};
    Tick nested;
};

inline constexpr uint16_t kFieldZooCode = 4000;

}  // namespace qz_stream_test
