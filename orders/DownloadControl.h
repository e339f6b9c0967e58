#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "orders/BlockRecord.h"

// The records that open, request and close downloads of orders and fills.
namespace qz_core_ns {

namespace detail {
struct OrderStartBlockCopyableBase {
    int32_t tableSize;
    int32_t value207;
};
static_assert(sizeof(OrderStartBlockCopyableBase) == 8);

struct FillStartBlockCopyableBase {
    int32_t fillDownloadType;  // AEnum_FillDownloadType
    int32_t value207;
};
static_assert(sizeof(FillStartBlockCopyableBase) == 8);

struct FillSeqReqWithKeyBlockCopyableBase {
    int32_t m_oldSourceSequenceNumber;
    char m_sourceName[16];
    char m_serverKey[16];
};
static_assert(sizeof(FillSeqReqWithKeyBlockCopyableBase) == 36);
static_assert(offsetof(FillSeqReqWithKeyBlockCopyableBase, m_serverKey) == 20);

// Four words the named form does not carry.
struct FillSyncCompleteBlockCopyableBase {
    uint32_t reserved[4];
};
static_assert(sizeof(FillSyncCompleteBlockCopyableBase) == 16);
}  // namespace detail

// Opens an order download (class code 69): the size of the order table.
class OrderStart : public BlockRecord<detail::OrderStartBlockCopyableBase> {
public:
    ~OrderStart() override;
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
};

// Opens a fill download (class code 67) and says what is downloaded.
class FillStart : public BlockRecord<detail::FillStartBlockCopyableBase> {
public:
    ~FillStart() override;
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
};

// A fill sequence request with a server key (class code 37).
class FillSeqReqWithKey : public BlockRecord<detail::FillSeqReqWithKeyBlockCopyableBase> {
public:
    ~FillSeqReqWithKey() override;
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
};

// The fills of a named source are synchronised (class code 545).
class FillSyncComplete : public BlockRecord<detail::FillSyncCompleteBlockCopyableBase> {
public:
    ~FillSyncComplete() override;
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    std::string m_fillSourceName;
};

}  // namespace qz_core_ns
