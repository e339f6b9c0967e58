#pragma once
#include <cstdint>
#include <unordered_map>

#include "core/RoutingData.h"
#include "stream/BlockCopyableExtension.h"
#include "stream/Streamable.h"

// Routing data streamed by itself, one routing identity number and a table of routing
// identities. None of them keeps attachments: their named form carries an empty count.
namespace qz_core_ns {

// Routing data as a record of its own (class code 539), with an extension tail.
class RoutingDataAsADataMember : public qz_stream_ns::EmptyBlockCopyableExtension,
                                 public RoutingData,
                                 public qz_stream_ns::Streamable {
public:
    RoutingDataAsADataMember() = default;
    RoutingDataAsADataMember(const RoutingDataAsADataMember& other) = default;
    RoutingDataAsADataMember& operator=(const RoutingDataAsADataMember& other);
    ~RoutingDataAsADataMember() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;
};

}  // namespace qz_core_ns

namespace qz_orders_and_fills_ns {

// One routing identity number (class code 537), carried unchanged.
class DownloadRoutingIdentity : public qz_stream_ns::EmptyBlockCopyableExtension, public qz_stream_ns::Streamable {
public:
    DownloadRoutingIdentity() = default;
    DownloadRoutingIdentity(const DownloadRoutingIdentity& other) = default;
    DownloadRoutingIdentity& operator=(const DownloadRoutingIdentity& other);
    ~DownloadRoutingIdentity() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    uint32_t m_routingIdentity = 0;
};

// Pairs of 32-bit numbers (class code 535) that orders and fills hold; carried unchanged.
class IdentityRoutingTable : public qz_stream_ns::EmptyBlockCopyableExtension, public qz_stream_ns::Streamable {
public:
    IdentityRoutingTable() = default;
    IdentityRoutingTable(const IdentityRoutingTable& other) = default;
    IdentityRoutingTable& operator=(const IdentityRoutingTable& other);
    ~IdentityRoutingTable() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    std::unordered_map<uint32_t, uint32_t> m_identityContainer;
};

}  // namespace qz_orders_and_fills_ns
