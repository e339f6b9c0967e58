#pragma once
#include <cstdint>
#include <vector>

#include "core/Header.h"
#include "stream/BlockCopyableExtension.h"

namespace qz_core_ns {

// A message header followed by bytes the record does not interpret (class code 513). The
// bytes travel in the fast form only.
class OpaqueDataMessage : public Header, public qz_stream_ns::EmptyBlockCopyableExtension {
public:
    static constexpr uint32_t kMaxData = 65535;

    OpaqueDataMessage() = default;
    // The header and the data.
    OpaqueDataMessage(const OpaqueDataMessage& other);
    OpaqueDataMessage& operator=(const OpaqueDataMessage& other);
    ~OpaqueDataMessage() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    const std::vector<char>& Data() const { return qz_stream_ns::EmptyBlockCopyableExtension::Tail(); }
    // False (nothing changes) for more than 65535 bytes.
    bool SetData(const void* bytes, uint32_t length);
};

}  // namespace qz_core_ns
