#pragma once
#include <cstdint>

#include "core/SeriesID.h"
#include "stream/CoreClass.h"
#include "stream/DoesNotSupportFaster.h"
#include "stream/LazyPriceArray.h"

namespace qz_core_ns {

// The value of a price that carries none (also the "no strike" of a leg).
inline constexpr int32_t kNoPriceValue = static_cast<int32_t>(0xF0000000u);

// One price of a series (class code 185): which price it is, its value and how to read it.
class Price : public qz_stream_ns::DoesNotSupportFaster<qz_stream_ns::CoreClass> {
public:
    Price() = default;
    Price(const Price&) = default;
    Price& operator=(const Price&) = default;
    ~Price() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    // Empties the attachments and drops the precision; the other fields stay.
    void Clear() override;
    // The compact form inside a series price: no class header, no attachments.
    void StreamCompact(qz_stream_ns::StreamContext& ctx, int mode);

    char id = 0;
    bool hasPrecision = true;
    int32_t decimals = 0;
    int32_t precision = 1;
    int32_t value = kNoPriceValue;
};

// The prices of one series (class code 187), with as much of the series as the receiver needs.
class SeriesPrice : public qz_stream_ns::DoesNotSupportFaster<qz_stream_ns::CoreClass>, public LazyPriceArray<Price> {
public:
    enum AbbreviateMode : int32_t { kFullSeries = 0, kProdAndKey = 1, kProdCharsAndKey = 2, kKeyCompact = 3 };

    // Prices beyond these limits cannot travel in the compact and the valid-prices forms.
    static constexpr int32_t kMaxCompactPrices = 255;
    static constexpr int32_t kMaxValidPrices = 256;

    explicit SeriesPrice(int32_t capacity = 0, Initialiser initialiser = nullptr);
    SeriesPrice(const SeriesPrice& other);
    SeriesPrice& operator=(const SeriesPrice& other);
    ~SeriesPrice() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    // updateSeq 0, every price in use cleared, the attachments dropped; the count stays.
    void Clear() override;

    // The price at an index, growing the array to hold it and the count to include it.
    Price& At(int32_t index);

    int32_t count = 0;
    SeriesID srs;
    int32_t updateSeq = 0;
    AbbreviateMode abbreviate = kFullSeries;
    bool validPricesOnly = false;

private:
    void CopyFrom(const SeriesPrice& other);
    void StreamCompactArray(qz_stream_ns::StreamContext& ctx, int mode);
    void WritePrices(qz_stream_ns::StreamContext& ctx);
};

}  // namespace qz_core_ns
