#pragma once
#include "core/CatalogueReplies.h"
#include "core/Price.h"
#include "core/ProdID.h"
#include "stream/PointerStreamable.h"
#include "stream/SAR_Array.h"
#include "stream/StoredStreamable.h"

// The record arrays of this library's records: each a SAR_Array under a class code of its
// own, with the capacity a factory-made array starts with.
#define QZ_RECORD_ARRAY(Class, Element, capacity)                          \
    class Class : public SAR_Array<Element> {                              \
    public:                                                                \
        static constexpr uint32_t kDefaultCapacity = capacity;             \
        explicit Class(uint32_t size = kDefaultCapacity) : SAR_Array<Element>(size) {} \
        ~Class() override;                                                 \
        qz_stream_ns::VerClsId GetVerClsId() const override;               \
    };

namespace qz_core_ns {

// Series prices held through stored wrappers (class code 113). An empty holder writes a
// default series price, so that a reader always finds one.
class SAR_SeriesPricePSS : public SAR_Array<qz_stream_ns::PointerStreamable<qz_stream_ns::StoredStreamable<SeriesPrice>>> {
public:
    using Element = qz_stream_ns::PointerStreamable<qz_stream_ns::StoredStreamable<SeriesPrice>>;
    static constexpr uint32_t kDefaultCapacity = 5;
    explicit SAR_SeriesPricePSS(uint32_t size = kDefaultCapacity) : SAR_Array<Element>(size) {}
    ~SAR_SeriesPricePSS() override;
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
};
QZ_RECORD_ARRAY(SAR_ProdID, ProdID, 50)
QZ_RECORD_ARRAY(SAR_CurrTblReply, CurrTblReply, 60)
QZ_RECORD_ARRAY(SAR_WanStatusReply, WanStatusReply, 50)
QZ_RECORD_ARRAY(SAR_Account, Account, 34)
QZ_RECORD_ARRAY(SAR_TickTablePS, qz_stream_ns::PointerStreamable<TickTable>, 20)

}  // namespace qz_core_ns
