#pragma once
#include <cstdint>
#include <string>

#include "stream/BlockCopyableExtension.h"
#include "stream/CoreClass.h"

namespace qz_core_ns {

namespace detail {
// Codes of a login event, in the writer's byte order; this system defines none of them.
struct PalvorenLoginInfoBlockCopyableBase {
    uint32_t loginAction;
    uint32_t loginType;  // a plain number, not the login types of the login request
    uint32_t reason;
};
static_assert(sizeof(PalvorenLoginInfoBlockCopyableBase) == 12);
}  // namespace detail

// A login event (class code 491): which action of which login type happened, for which
// reason, for which user, with a message text. Received, carried and written again only.
class PalvorenLoginInfo
    : public qz_stream_ns::CoreClass,
      public qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::PalvorenLoginInfoBlockCopyableBase> {
public:
    using Block = qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::PalvorenLoginInfoBlockCopyableBase>;

    PalvorenLoginInfo() = default;
    PalvorenLoginInfo(const PalvorenLoginInfo& other) = default;
    PalvorenLoginInfo& operator=(const PalvorenLoginInfo& other);
    ~PalvorenLoginInfo() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    detail::PalvorenLoginInfoBlockCopyableBase& Fields() { return Block::BlockData(); }
    const detail::PalvorenLoginInfoBlockCopyableBase& Fields() const { return Block::BlockData(); }

    std::string ulname;
    std::string msg;
};

}  // namespace qz_core_ns
