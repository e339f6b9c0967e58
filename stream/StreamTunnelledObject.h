#pragma once
#include "stream/StreamContext.h"

namespace qz_stream_ns {

// A record carried inside another record as a complete payload of its own (the "tunnelled
// pouch"): written as a byte string holding the tag, the class header and the fields, or
// 0x00 when there is no payload. Reading creates the record through the class registry; a
// carrier that owns its payload takes the new record, one that does not assigns it into its
// existing payload (Streamable::incompatible for another class).
void StreamTunnelledObject(StreamContext& ctx, int mode, const char* name, Streamable*& payload, bool owns);

}  // namespace qz_stream_ns
