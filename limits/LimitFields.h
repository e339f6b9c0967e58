#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/RecordFields.h"
#include "core/RecordSupport.h"
#include "stream/FasterStreamContext.h"
#include "stream/StreamContext.h"

// The named-field forms of the trader-limit records' fields, both directions by mode.
namespace qz_deprecated_core_ns::detail {

using qz_stream_ns::StreamContext;

inline constexpr bool IsWrite(int mode) { return mode == qz_stream_ns::kStreamWrite; }

template <class Names, class E>
inline void StreamEnum(StreamContext& ctx, int mode, const char* name, E& field) {
    if (IsWrite(mode)) {
        ctx.WriteEnum(name, Names(static_cast<int32_t>(field)));
    } else {
        Names raw;
        ctx.ReadEnum(raw);
        field = static_cast<E>(static_cast<int32_t>(raw));
    }
}

template <size_t N>
inline void StreamText(StreamContext& ctx, int mode, const char* name, char (&field)[N]) {
    if (IsWrite(mode)) {
        ctx.WriteCharArray(name, field);
    } else {
        ctx.ReadCharArray(field);
    }
}

inline void StreamInt(StreamContext& ctx, int mode, const char* name, int32_t& field) {
    if (IsWrite(mode)) {
        ctx.WriteInt(name, field);
    } else {
        ctx.ReadInt(field);
    }
}

inline void StreamString(StreamContext& ctx, int mode, const char* name, std::string& field) {
    if (IsWrite(mode)) {
        ctx.WriteString(name, field);
    } else {
        ctx.ReadString(field);
    }
}

inline void StreamAddress(StreamContext& ctx, int mode, const char* name, in_addr& field) {
    if (IsWrite(mode)) {
        ctx.WriteInAddr(name, field);
    } else {
        ctx.ReadInAddr(field);
    }
}

// When, by whom and from where a limit was changed: the date, time and name fields.
template <class Block>
inline void StreamDateTimeWho(StreamContext& ctx, int mode, Block& b) {
    if (IsWrite(mode)) {
        ctx.WriteQZDate("stDate", b.stDate);
        ctx.WriteQZTime("stTime", b.stTime);
    } else {
        ctx.ReadQZDate(b.stDate);
        ctx.ReadQZTime(b.stTime);
    }
    StreamText(ctx, mode, "szWhoModified", b.szWhoModified);
}

// A fast-form vector: a 16-bit count, then each element's fast form. Reading empties the
// vector and appends one default element at a time, reading it in place; a count that the
// bytes left cannot hold is refused before anything is sized for it.
template <class T>
void WriteFastVector(qz_stream_ns::FasterStreamContext& ctx, std::vector<T>& values) {
    ctx.WriteValue(static_cast<uint16_t>(values.size()));
    const size_t n = values.size() > 0xFFFF ? 0xFFFF : values.size();
    for (size_t i = 0; i < n; ++i) values[i].FasterWrite(ctx);
}

template <class T>
void ReadFastVector(qz_stream_ns::FasterStreamContext& ctx, std::vector<T>& values, uint32_t minBytes) {
    static const T defaultElement;
    const uint16_t count = qz_core_ns::detail::ReadFastCount(ctx, minBytes);
    values.clear();
    values.reserve(count);
    for (uint16_t i = 0; i < count; ++i) {
        values.push_back(defaultElement);
        values.back().FasterRead(ctx);
    }
}

// A named-form vector: a compressed count, then each element as a nested record.
template <class T>
void StreamRecordVector(StreamContext& ctx, int mode, const char* name, std::vector<T>& values) {
    if (IsWrite(mode)) {
        ctx.WriteRecordVector(name, values);
    } else {
        qz_core_ns::ReadRecordList(ctx, values);
    }
}

// A nested record of the named form.
inline void StreamNested(StreamContext& ctx, int mode, const char* name, qz_stream_ns::Streamable& member) {
    if (IsWrite(mode)) {
        ctx.WriteStreamable(name, member);
    } else {
        ctx.ReadStreamable(member);
    }
}

}  // namespace qz_deprecated_core_ns::detail
