#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "stream/DOVFactoryRegistry.h"
#include "stream/DOVmOpaque.h"
#include "stream/MessageStreaming.h"

namespace qz_stream_ns::detail {

// What the rebuild needs of a received payload: its bytes in the message's first buffer and a
// reader over the whole payload along the buffer chain.
class ReceivedPayload : public MessageStreamReader {
public:
    virtual std::string_view FirstBufferBytes() const = 0;
};

// The opaque record a caller keeps for its deliveries, with the class code the registry was
// found to make with its plain opaque factory (0 until then; a code's factory never changes).
struct KeptOpaque {
    std::unique_ptr<DOVmOpaque> record;
    uint16_t code = 0;
};

// The object a received payload becomes for the data handler: the record rebuilt through the
// class registry when the payload begins with the record tag, else a DOVmOpaque holding a copy
// of the bytes. The record goes back to its factory with this object.
class ReceivedObject {
public:
    ReceivedObject() = default;
    ~ReceivedObject();
    ReceivedObject(const ReceivedObject&) = delete;
    ReceivedObject& operator=(const ReceivedObject&) = delete;

    // False when a record payload cannot be read; that is reported as "DOVMessaging, line: %d %s"
    // with line 834 and the reason, and nothing is built.
    // origin, asked only when the record cannot be read, names where the payload came from.
    // With kept, an opaque record whose class the registry makes with its plain factory (new
    // and delete, nothing else) is read into the kept one, made at the first such payload and
    // kept by the caller for the next: the same object a fresh one read from the payload would be.
    bool Build(ReceivedPayload& payload, const std::function<std::string()>& origin = nullptr,
               KeptOpaque* kept = nullptr);

    Streamable* Get() const;
    bool IsRecord() const { return m_record.Object() != nullptr || m_kept != nullptr; }
    // Whether the record read carries a password or a key.
    bool CarriesSecret() const { return m_secret; }
    // Whether creating the record threw, and what it said.
    bool CreationThrew() const { return m_creationThrew; }
    const std::string& CreationFailure() const { return m_creationFailure; }

private:
    void Dispose();
    // The record read from bytes in one piece, without copying them; false (nothing built)
    // when they do not read as a record.
    bool BuildInPlace(std::string_view bytes);
    // The same for an opaque record read into the kept one; false (nothing read) for any other.
    bool ReadKeptInPlace(std::string_view bytes, KeptOpaque* kept);

    FactoryCreatedObject m_record;
    std::unique_ptr<DOVmOpaque> m_opaque;
    bool m_secret = false;
    bool m_creationThrew = false;
    std::string m_creationFailure;
    DOVmOpaque* m_kept = nullptr;  // the caller's, read into
};

// The first bytes of a record payload.
bool StartsWithRecordTag(std::string_view firstBytes);

}  // namespace qz_stream_ns::detail
