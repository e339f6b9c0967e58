#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/Header.h"
#include "limits/LimitRecords.h"
#include "stream/BlockCopyableExtension.h"

// The trader-limit records that concern one trader: each carries the routing header.
namespace qz_deprecated_core_ns {

namespace detail {
struct TrdLimitTrdLimitDelBlockCopyableBase {
    int32_t m_pid;
    in_addr m_ip;        // the host that originated the record
    in_addr m_serverIp;  // the Palv server the record was routed to; 0 when not routed
};
static_assert(sizeof(TrdLimitTrdLimitDelBlockCopyableBase) == 12);
static_assert(offsetof(TrdLimitTrdLimitDelBlockCopyableBase, m_serverIp) == 8);

struct TrdLimitDelBlockCopyableBase {
    char szTrader[32];
    char szAdmin[32];
};
static_assert(sizeof(TrdLimitDelBlockCopyableBase) == 64);
}  // namespace detail

// The routing header (class code 235): a message header, the originator's process id and
// address, and the address of the Palv server the record went to.
class TrdLimitHeader
    : public qz_core_ns::Header,
      public qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::TrdLimitTrdLimitDelBlockCopyableBase> {
public:
    using RoutingBlock = qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::TrdLimitTrdLimitDelBlockCopyableBase>;

    TrdLimitHeader() = default;
    // The header part and the three fields; the copy's tails are empty.
    TrdLimitHeader(const TrdLimitHeader& other) = default;
    // Everything, the tails included.
    TrdLimitHeader& operator=(const TrdLimitHeader& other);
    ~TrdLimitHeader() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    int32_t GetPid() const { return Routing().m_pid; }
    void SetPid(int32_t pid) { Routing().m_pid = pid; }
    in_addr GetIp() const { return Routing().m_ip; }
    void SetIp(in_addr ip) { Routing().m_ip = ip; }
    in_addr GetServerIp() const { return Routing().m_serverIp; }
    void SetServerIp(in_addr ip) { Routing().m_serverIp = ip; }

    const RoutingBlock& RoutingExtension() const { return *this; }

private:
    detail::TrdLimitTrdLimitDelBlockCopyableBase& Routing() { return RoutingBlock::BlockData(); }
    const detail::TrdLimitTrdLimitDelBlockCopyableBase& Routing() const { return RoutingBlock::BlockData(); }
};

// The deletion of a trader's limits by an administrator (class code 49), the payload of a
// QZ_TRDLIMIT_DELETE request.
class TrdLimitDel : public TrdLimitHeader,
                    public qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::TrdLimitDelBlockCopyableBase> {
public:
    using DelBlock = qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::TrdLimitDelBlockCopyableBase>;

    TrdLimitDel() = default;
    TrdLimitDel(const TrdLimitDel& other) = default;
    TrdLimitDel& operator=(const TrdLimitDel& other);
    ~TrdLimitDel() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    detail::TrdLimitDelBlockCopyableBase& Names() { return DelBlock::BlockData(); }
    const detail::TrdLimitDelBlockCopyableBase& Names() const { return DelBlock::BlockData(); }
    const DelBlock& DelExtension() const { return *this; }
};

// The records below add the empty block extension (a tail only) to the routing header.
using EmptyExtension = qz_stream_ns::BlockCopyableExtension<qz_stream_ns::EmptyBlock>;

// A trader's information and credit limit (class code 97), sent as QZ_TRDLIMIT_BEGIN.
class TraderLimit : public TrdLimitHeader, public EmptyExtension {
public:
    TraderLimit() = default;
    // The routing header part without its tails; everything else default.
    explicit TraderLimit(const TrdLimitHeader& header) : TrdLimitHeader(header) {}
    TraderLimit(const TraderLimit& other) = default;
    TraderLimit& operator=(const TraderLimit& other);
    ~TraderLimit() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    const EmptyExtension& Extension() const { return *this; }

    LCTraderInfo stTraderInfo;
    LCCreditLimit stCreditLimit;
};

// The trader that a request, a begin or an end record is about (class code 51).
class LCTraderLimit : public TrdLimitHeader, public EmptyExtension {
public:
    LCTraderLimit() = default;
    LCTraderLimit(const LCTraderLimit& other) = default;
    LCTraderLimit& operator=(const LCTraderLimit& other);
    ~LCTraderLimit() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    const EmptyExtension& Extension() const { return *this; }

    std::string szLimitTrader;
};

// A trader's exchange traders (class code 53).
class LCExchTraderLimitList : public TrdLimitHeader, public EmptyExtension {
public:
    LCExchTraderLimitList() = default;
    explicit LCExchTraderLimitList(const TrdLimitHeader& header) : TrdLimitHeader(header) {}
    LCExchTraderLimitList(const LCExchTraderLimitList& other) = default;
    LCExchTraderLimitList& operator=(const LCExchTraderLimitList& other);
    ~LCExchTraderLimitList() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    const EmptyExtension& Extension() const { return *this; }

    std::vector<LCExchTrader> exchTraderVec;
};

// A trader's product limits (class code 55).
class LCProductLimitList : public TrdLimitHeader, public EmptyExtension {
public:
    LCProductLimitList() = default;
    explicit LCProductLimitList(const TrdLimitHeader& header) : TrdLimitHeader(header) {}
    LCProductLimitList(const LCProductLimitList& other) = default;
    LCProductLimitList& operator=(const LCProductLimitList& other);
    ~LCProductLimitList() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    const EmptyExtension& Extension() const { return *this; }

    std::vector<LCProductLimit> prodLimitList;
};

}  // namespace qz_deprecated_core_ns
