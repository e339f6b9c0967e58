#pragma once
// Field forms shared by the records of this library, one function for both directions.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "stream/StreamContext.h"

namespace qz_core_ns::tables_detail {

inline bool IsWrite(int mode) { return mode == qz_stream_ns::kStreamWrite; }

inline void StreamInt(qz_stream_ns::StreamContext& ctx, int mode, const char* name, int32_t& field) {
    if (IsWrite(mode)) {
        ctx.WriteInt(name, field);
    } else {
        ctx.ReadInt(field);
    }
}

template <size_t N>
void StreamText(qz_stream_ns::StreamContext& ctx, int mode, const char* name, char (&field)[N]) {
    if (IsWrite(mode)) {
        ctx.WriteCharArray(name, field);
    } else {
        ctx.ReadCharArray(field);
    }
}

// Copies a text field into another, cut to the target's width: at most N - 1 characters of
// the source (up to its first NUL), NUL-filled to the end.
template <size_t N, size_t M>
void CopyTextCut(char (&target)[N], const char (&source)[M]) {
    const size_t n = strnlen(source, M);
    const size_t keep = n < N - 1 ? n : N - 1;
    std::memset(target, 0, N);
    std::memcpy(target, source, keep);
}

// The dotted text of an IPv4 address in network byte order.
std::string DottedAddress(uint32_t networkAddress);

// A printf-style text of any length.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qz_core_ns::tables_detail
