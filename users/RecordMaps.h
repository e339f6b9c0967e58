#pragma once
// The maps of the user records in both wire forms. Named form: the container header when the
// stream has not written one, the count (compressed), then per entry in key order the key (an
// int as 4 raw bytes, a string as a string) and the value (a record's own named form, or an
// inner map in this same form); a text dump announces the map and each entry as a pair. Fast
// form: a 16-bit count, then per entry the key (4 bytes, or a 16-bit length and the bytes) and
// the value's fast form. A count the bytes left cannot hold is refused before anything is read.
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>

#include "stream/BlockCopyableExtension.h"
#include "stream/FasterStreamContext.h"
#include "stream/StreamContext.h"
#include "stream/StreamExceptions.h"

namespace qz_core_ns::detail {

inline bool IsTextMode(const qz_stream_ns::StreamContext& ctx) {
    const qz_stream_ns::Protocol* proto = ctx.GetProtocol();
    return proto != nullptr && (proto->format() == 1 || proto->format() == 2);
}

// ---- named form ----

inline void WriteMapKey(qz_stream_ns::StreamContext& ctx, int32_t key) { ctx.WriteInt("(first)", key); }
inline void WriteMapKey(qz_stream_ns::StreamContext& ctx, const std::string& key) { ctx.WriteString("(first)", key); }
inline void ReadMapKey(qz_stream_ns::StreamContext& ctx, int32_t& key) { ctx.ReadInt(key); }
inline void ReadMapKey(qz_stream_ns::StreamContext& ctx, std::string& key) { ctx.ReadString(key); }

// The smallest named entry: its key and at least one byte of value.
template <class Key>
constexpr uint32_t kMinNamedEntry = std::is_same_v<Key, int32_t> ? 5 : 2;

template <class Key, class Value>
void WriteNamedMap(qz_stream_ns::StreamContext& ctx, const char* name, std::map<Key, Value>& map);
template <class Key, class Value>
void ReadNamedMap(qz_stream_ns::StreamContext& ctx, std::map<Key, Value>& map);

template <class Value>
void WriteMapValue(qz_stream_ns::StreamContext& ctx, Value& value) {
    ctx.WriteStreamable("(second)", value);
}
template <class Key, class Value>
void WriteMapValue(qz_stream_ns::StreamContext& ctx, std::map<Key, Value>& value) {
    WriteNamedMap(ctx, "(second)", value);
}
template <class Value>
void ReadMapValue(qz_stream_ns::StreamContext& ctx, Value& value) {
    ctx.ReadStreamable(value);
}
template <class Key, class Value>
void ReadMapValue(qz_stream_ns::StreamContext& ctx, std::map<Key, Value>& value) {
    ReadNamedMap(ctx, value);
}

template <class Key, class Value>
void WriteNamedMap(qz_stream_ns::StreamContext& ctx, const char* name, std::map<Key, Value>& map) {
    ctx.WriteStreamableHeader();
    const bool text = IsTextMode(ctx);
    if (text) ctx.Annotate(std::string("map: ") + name);
    ctx.WriteUIntCompressed("size", static_cast<uint32_t>(map.size()));
    for (auto& [key, value] : map) {
        if (text) ctx.Annotate("pair: (assoc entry)");
        WriteMapKey(ctx, key);
        WriteMapValue(ctx, value);
    }
}

template <class Key, class Value>
void ReadNamedMap(qz_stream_ns::StreamContext& ctx, std::map<Key, Value>& map) {
    map.clear();
    ctx.ReadStreamableHeader();
    uint32_t count = 0;
    ctx.ReadUIntCompressed(count);
    if (static_cast<uint64_t>(count) * kMinNamedEntry<Key> > ctx.RemainingInput())
        throw qz_stream_ns::StreamUnderflow(qz_stream_ns::kReadDataFailed);
    for (uint32_t i = 0; i < count; ++i) {
        Key key{};
        ReadMapKey(ctx, key);
        ReadMapValue(ctx, map[key]);
    }
}

// ---- fast form ----

inline void WriteFastKey(qz_stream_ns::FasterStreamContext& ctx, int32_t key) { ctx.WriteValue(key); }
inline void WriteFastKey(qz_stream_ns::FasterStreamContext& ctx, const std::string& key) {
    qz_stream_ns::WriteString16ToFastBuffer(ctx, key);
}
inline void ReadFastKey(qz_stream_ns::FasterStreamContext& ctx, int32_t& key) { ctx.ReadValue(key); }
inline void ReadFastKey(qz_stream_ns::FasterStreamContext& ctx, std::string& key) {
    qz_stream_ns::ReadString16FromFastBuffer(ctx, key);
}

// The smallest fast entry: its key and a value of at least two bytes.
template <class Key>
constexpr uint32_t kMinFastEntry = std::is_same_v<Key, int32_t> ? 6 : 4;

template <class Key, class Value>
void WriteFastMap(qz_stream_ns::FasterStreamContext& ctx, std::map<Key, Value>& map);
template <class Key, class Value>
void ReadFastMap(qz_stream_ns::FasterStreamContext& ctx, std::map<Key, Value>& map);

template <class Value>
void WriteFastValue(qz_stream_ns::FasterStreamContext& ctx, Value& value) {
    value.FasterWrite(ctx);
}
template <class Key, class Value>
void WriteFastValue(qz_stream_ns::FasterStreamContext& ctx, std::map<Key, Value>& value) {
    WriteFastMap(ctx, value);
}
template <class Value>
void ReadFastValue(qz_stream_ns::FasterStreamContext& ctx, Value& value) {
    value.FasterRead(ctx);
}
template <class Key, class Value>
void ReadFastValue(qz_stream_ns::FasterStreamContext& ctx, std::map<Key, Value>& value) {
    ReadFastMap(ctx, value);
}

template <class Key, class Value>
void WriteFastMap(qz_stream_ns::FasterStreamContext& ctx, std::map<Key, Value>& map) {
    // The count is 16 bits on the wire: entries past 65535 are not sent.
    const uint16_t count = map.size() > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(map.size());
    ctx.WriteValue(count);
    uint16_t written = 0;
    for (auto& [key, value] : map) {
        if (written++ == count) break;
        WriteFastKey(ctx, key);
        WriteFastValue(ctx, value);
    }
}

template <class Key, class Value>
void ReadFastMap(qz_stream_ns::FasterStreamContext& ctx, std::map<Key, Value>& map) {
    map.clear();
    uint16_t count = 0;
    ctx.ReadValue(count);
    if (static_cast<uint64_t>(count) * kMinFastEntry<Key> > ctx.Buffer().Remaining())
        throw qz_stream_ns::StreamUnderflow(qz_stream_ns::kReadDataFailed);
    for (uint16_t i = 0; i < count; ++i) {
        Key key{};
        ReadFastKey(ctx, key);
        ReadFastValue(ctx, map[key]);
    }
}

}  // namespace qz_core_ns::detail
