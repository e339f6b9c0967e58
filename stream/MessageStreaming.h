#pragma once
#include <cstdint>

namespace qz_stream_ns {

// What a stream context needs of the messaging client's writer of a message into its chain
// of shared-memory buffers. The messaging library implements it; this library knows no
// messaging type.
class MessageStreamWriter {
public:
    virtual ~MessageStreamWriter() = default;
    // Copies the bytes into the current buffer, obtaining further buffers as needed; false
    // when no further buffer can be had.
    virtual bool Append(const void* bytes, uint32_t n) = 0;
    // Bytes the current buffer still takes, that is, what Append copies without obtaining a
    // further buffer (0 when the writer cannot tell).
    virtual uint32_t Room() const { return 0; }
};

// What a stream context needs of the reader of a received message's buffer chain.
class MessageStreamReader {
public:
    virtual ~MessageStreamReader() = default;
    // Copies up to n bytes, moving along the chain; returns the number copied (fewer at the
    // end of the chain).
    virtual uint32_t Read(void* target, uint32_t n) = 0;
    // Bytes left in the message, for length checks before anything is allocated.
    virtual uint64_t Remaining() const = 0;
};

}  // namespace qz_stream_ns
