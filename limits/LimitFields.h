#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <string>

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

}  // namespace qz_deprecated_core_ns::detail
