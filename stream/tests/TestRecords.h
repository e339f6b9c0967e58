#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <string>

#include <map>
#include <set>
#include <vector>

#include "stream/BlockCopyableExtension.h"
#include "stream/CoreClass.h"
#include "stream/PointerStreamable.h"
#include "stream/SAR_Array.h"
#include "stream/StoredStreamable.h"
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
    Tick& operator=(const Tick&) = default;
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

// Equal when every member is (QZTime itself only orders times).
inline bool SameTime(const qz_coreutils_ns::QZTime& a, const qz_coreutils_ns::QZTime& b) {
    return a.milliseconds == b.milliseconds && a.second == b.second && a.minute == b.minute && a.hour == b.hour;
}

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
    qz_coreutils_ns::QZDate date{27, 12, 2026};
    qz_coreutils_ns::QZTime time{13, 5, 7, 250};
    Tick nested;
};

inline constexpr uint16_t kFieldZooCode = 4000;
inline constexpr uint16_t kContainerZooCode = 4002;
inline constexpr uint16_t kFastRecordCode = 4003;

// A stand-in of the carrier envelope (code 5): its payload travels as a tunnelled pouch.
class BlindCarrier : public qz_stream_ns::CoreClass {
public:
    BlindCarrier() = default;
    BlindCarrier(const BlindCarrier&) = delete;
    BlindCarrier& operator=(const BlindCarrier&) = delete;
    ~BlindCarrier() override { delete payload; }
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    qz_stream_ns::Streamable* payload = nullptr;
};

// Every container and wrapped shape, as members of one record.
class ContainerZoo : public qz_stream_ns::CoreClass {
public:
    ContainerZoo();
    ~ContainerZoo() override;
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    std::vector<std::string> strings{"A", ""};
    std::vector<int32_t> ints{1, -2};
    std::vector<std::vector<std::string>> rows{{"r1", "c2"}, {}};
    std::vector<ZooEnum> enums{ZooEnum::kOne, ZooEnum::kBig};
    std::vector<Tick> ticks;
    std::set<uint16_t> codes{3, 1, 2};
    std::map<int32_t, Tick> byInt;
    std::map<std::string, Tick> byName;
    Tick table[20];
    uint32_t tableCount = 20;
    qz_stream_ns::PointerStreamable<Tick> pointer;
    qz_stream_ns::StoredStreamable<Tick> stored;
    qz_core_ns::SAR_char bytes{3};
    qz_core_ns::SAR_Array<Tick> tickArray{2};
    qz_stream_ns::Streamable* pouch = nullptr;
};

struct Block64 {
    int32_t a;
    int32_t b;
    char text[56];
};

// A record with a fast form: its attachments, a 64-byte block with its tail, a fast string.
class FastRecord : public qz_stream_ns::CoreClass {
public:
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    qz_stream_ns::BlockCopyableExtension<Block64> block;
    std::string name;
};

}  // namespace qz_stream_test
