#pragma once
#include <cstddef>
#include <cstdint>

#include "stream/StreamContext.h"

namespace qz_core_ns {

// A 16-byte identifier as the records carry it: "Data 1" (32 bits), "Data 2" and "Data 3"
// (16 bits each) and the 8 bytes of "Data4". All zero when not set.
struct QZ_UUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];

    bool IsZero() const;
    bool operator==(const QZ_UUID& other) const = default;
};
static_assert(sizeof(QZ_UUID) == 16);
static_assert(offsetof(QZ_UUID, Data2) == 4);
static_assert(offsetof(QZ_UUID, Data4) == 8);

// The class code of the identifier as a record of the named form.
inline constexpr uint16_t kQZ_UUIDClassCode = 497;

// The identifier as a field of the named form. On the buffer back ends: its class header when
// nothing has been written yet, "Data 1" (4 raw bytes), "Data 2" and "Data 3" (2 raw bytes
// each), "Data4" as a compressed count 8 and the bytes. A Protocol in text format 1 gets the
// identifier's text under the key; format 2 the key as an annotation and the four parts; the
// binary format the parts under the key with the type name "QZ_UUID".
void WriteUUIDField(qz_stream_ns::StreamContext& ctx, const char* name, const QZ_UUID& value);
// Reads the same; ClassMismatch for a class header of another class, StreamUnderflow for a
// "Data4" count above 8.
void ReadUUIDField(qz_stream_ns::StreamContext& ctx, QZ_UUID& target);

}  // namespace qz_core_ns
