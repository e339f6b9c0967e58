#include "core/Price.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/CoreRegistration.h"
#include "stream/StreamContext.h"

namespace qz_core_ns {

using qz_stream_ns::StreamContext;

namespace {

void WriteRawByte(StreamContext& ctx, const char* name, uint8_t b) {
    if (qz_stream_ns::Protocol* proto = ctx.GetProtocol()) {
        proto->InsertInteger(name, "unsigned char", false, 1, &b, false, false);
        return;
    }
    ctx.PutBytes(&b, 1);
}

uint8_t ReadRawByte(StreamContext& ctx) {
    uint8_t b = 0;
    if (qz_stream_ns::Protocol* proto = ctx.GetProtocol()) {
        proto->ExtractInteger(false, 1, &b, false, false);
    } else {
        ctx.GetBytes(&b, 1, qz_stream_ns::kReadDataFailed);
    }
    return b;
}

constexpr uint8_t kPackedMarker = 0xA6;  // '&' with the precision bit
constexpr char kPackedId = '&';

}  // namespace

// ---- Price ----

Price::~Price() = default;

QZ_CORE_VERCLSID(Price, 185, "Price")

void Price::Clear() {
    CoreClass::Clear();
    hasPrecision = false;
}

StreamContext& Price::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == qz_stream_ns::kStreamWrite) {
        const bool plain = static_cast<signed char>(id) < '8';
        ctx.WriteCharCompressed("idOnWire", plain ? id : kPackedId);
        ctx.WriteIntCompressed("precisionOnWire",
                               plain ? precision : static_cast<int32_t>((static_cast<uint32_t>(precision) << 8) |
                                                                        static_cast<uint8_t>(id)));
        ctx.WriteIntCompressed("decimals", decimals);
        ctx.WriteInt64Compressed("value", value);
        return ctx;
    }
    hasPrecision = true;
    ctx.ReadCharCompressed(id);
    ctx.ReadIntCompressed(precision);
    if (id == kPackedId) {
        id = static_cast<char>(precision & 0xFF);
        precision >>= 8;
    }
    ctx.ReadIntCompressed(decimals);
    ctx.ReadInt64CompressedIntoInt(value);
    return ctx;
}

// The value travels as a signed 32-bit compressed integer, the width of the member.
void Price::StreamCompact(StreamContext& ctx, int mode) {
    if (mode == qz_stream_ns::kStreamWrite) {
        const auto code = static_cast<uint8_t>(id);
        if (code > 0x37) {
            WriteRawByte(ctx, "charId", kPackedMarker);
            ctx.WriteIntCompressed("value", value);
            const uint32_t packed = (static_cast<uint32_t>(precision) << 8) | (hasPrecision ? 0x80000000u : 0u) | code;
            ctx.WriteIntCompressed("newPrecision", static_cast<int32_t>(packed));
            ctx.WriteInt("decimals", decimals);
        } else if (hasPrecision) {
            WriteRawByte(ctx, "charId", static_cast<uint8_t>(code | 0x80));
            ctx.WriteIntCompressed("value", value);
            ctx.WriteIntCompressed("precision", precision);
            ctx.WriteInt("decimals", decimals);
        } else {
            WriteRawByte(ctx, "charId", code);
            ctx.WriteIntCompressed("Compressed(value)", value);
        }
        return;
    }
    uint8_t b = ReadRawByte(ctx);
    ctx.ReadIntCompressed(value);
    if ((b & 0x80) == 0) {
        id = static_cast<char>(b);
        hasPrecision = false;
        return;
    }
    b &= 0x7F;
    hasPrecision = true;
    ctx.ReadIntCompressed(precision);
    ctx.ReadInt(decimals);
    if (b != static_cast<uint8_t>(kPackedId)) {
        id = static_cast<char>(b);
        return;
    }
    uint32_t packed = static_cast<uint32_t>(precision);
    if ((packed & 0x80000000u) != 0) {
        packed &= 0x7FFFFFFFu;
        id = static_cast<char>(packed & 0xFF);
        precision = static_cast<int32_t>(packed) >> 8;
    } else {
        id = static_cast<char>(packed & 0xFF);
        precision >>= 8;
        hasPrecision = false;
    }
}

// ---- SeriesPrice ----

SeriesPrice::SeriesPrice(int32_t capacity, Initialiser initialiser) : LazyPriceArray<Price>(capacity, initialiser) {}

SeriesPrice::SeriesPrice(const SeriesPrice& other)
    : DoesNotSupportFaster(other), LazyPriceArray<Price>(other) {
    CopyFrom(other);
}

SeriesPrice& SeriesPrice::operator=(const SeriesPrice& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    LazyPriceArray<Price>::operator=(other);
    CopyFrom(other);
    return *this;
}

SeriesPrice::~SeriesPrice() = default;

void SeriesPrice::CopyFrom(const SeriesPrice& other) {
    count = other.count;
    abbreviate = other.abbreviate;
    switch (abbreviate) {
        case kProdAndKey:
            srs.prod = other.srs.prod;
            std::memcpy(srs.BlockData().seriesKey, other.srs.BlockData().seriesKey, sizeof srs.BlockData().seriesKey);
            break;
        case kProdCharsAndKey:
            std::memcpy(srs.prod.BlockData().prod_chr, other.srs.prod.BlockData().prod_chr,
                        sizeof srs.prod.BlockData().prod_chr);
            std::memcpy(srs.BlockData().seriesKey, other.srs.BlockData().seriesKey, sizeof srs.BlockData().seriesKey);
            break;
        default:
            srs = other.srs;
            break;
    }
    updateSeq = other.updateSeq;
    validPricesOnly = other.validPricesOnly;
}

QZ_CORE_VERCLSID(SeriesPrice, 187, "SeriesPrice")

void SeriesPrice::Clear() {
    updateSeq = 0;
    if (Price* prices = Prices())
        for (int32_t i = 0; i < count && i < Capacity(); ++i) prices[i].Clear();
    CoreClass::Clear();
}

Price& SeriesPrice::At(int32_t index) {
    if (!IsAllocated() && Capacity() > index) Allocate();
    if (index >= Capacity() || !IsAllocated()) GrowTo(index);
    if (count <= index) count = index + 1;
    return Prices()[index];
}

StreamContext& SeriesPrice::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    const bool writing = mode == qz_stream_ns::kStreamWrite;
    detail::SeriesIdBlockCopyableBase& key = srs.BlockData();
    if (writing) {
        ctx.WriteEnum("abbreviate", abbreviate);
    } else {
        ctx.ReadEnum(abbreviate);
    }
    switch (abbreviate) {
        case kFullSeries:
            writing ? ctx.WriteCoreClass("srs", srs) : ctx.ReadRecord(srs);
            break;
        case kProdAndKey:
            writing ? ctx.WriteCoreClass("srs.prod", srs.prod) : ctx.ReadRecord(srs.prod);
            writing ? ctx.WriteCharArray("srs.seriesKey", key.seriesKey) : ctx.ReadCharArray(key.seriesKey);
            break;
        case kProdCharsAndKey:
            writing ? ctx.WriteCharArray("srs.prod.prod_chr", srs.prod.BlockData().prod_chr)
                    : ctx.ReadCharArray(srs.prod.BlockData().prod_chr);
            writing ? ctx.WriteCharArray("srs.seriesKey", key.seriesKey) : ctx.ReadCharArray(key.seriesKey);
            break;
        default:
            writing ? ctx.WriteCharArray("srs.seriesKey", key.seriesKey) : ctx.ReadCharArray(key.seriesKey);
            break;
    }
    if (abbreviate == kKeyCompact) {
        StreamCompactArray(ctx, mode);
        return ctx;
    }
    if (writing) {
        ctx.WriteIntCompressed("updateSeq", updateSeq);
        WritePrices(ctx);
    } else {
        ctx.ReadIntCompressed(updateSeq);
        LazyPriceArray<Price>::Stream(ctx, mode, count);
    }
    return ctx;
}

void SeriesPrice::WritePrices(StreamContext& ctx) {
    if (!IsAllocated() || Capacity() == 0) {
        ctx.WriteIntCompressed("zero", 0);
        return;
    }
    if (!validPricesOnly) {
        LazyPriceArray<Price>::Stream(ctx, qz_stream_ns::kStreamWrite, count);
        return;
    }
    std::vector<int32_t> valid;
    for (int32_t i = 0; i < count && i < Capacity(); ++i)
        if (Prices()[i].value != kNoPriceValue) valid.push_back(i);
    if (valid.size() > static_cast<size_t>(kMaxValidPrices))
        throw qz_stream_ns::StreamOverflow("more valid prices than the valid-prices form carries");
    ctx.WriteIntCompressed("validPricesCount", static_cast<int32_t>(valid.size()));
    for (int32_t i : valid) {
        const std::string name = "prices.array[validPrices[" + std::to_string(i) + "]]";
        ctx.WriteStreamable(name.c_str(), Prices()[i]);
    }
}

void SeriesPrice::StreamCompactArray(StreamContext& ctx, int mode) {
    if (mode == qz_stream_ns::kStreamWrite) {
        const int32_t n = count < Capacity() ? count : Capacity();
        const int32_t used = IsAllocated() ? (n < 0 ? 0 : n) : 0;
        if (used > kMaxCompactPrices) throw qz_stream_ns::StreamOverflow("more prices than the compact form carries");
        WriteRawByte(ctx, "arraySize", static_cast<uint8_t>(used));
        std::vector<uint8_t> withAttachments;
        for (int32_t i = 0; i < used; ++i) {
            Prices()[i].StreamCompact(ctx, mode);
            if (Prices()[i].Attachments().Count() != 0) withAttachments.push_back(static_cast<uint8_t>(i));
        }
        WriteRawByte(ctx, "pricesWithAgileCount", static_cast<uint8_t>(withAttachments.size()));
        for (uint8_t i : withAttachments) {
            WriteRawByte(ctx, "pricesWithAgile[static_cast<array_size_type>(i)]", i);
            Prices()[i].WriteAttachments(ctx);
        }
        return;
    }
    count = ReadRawByte(ctx);
    if (count > 0) At(count - 1);
    for (int32_t i = 0; i < count; ++i) Prices()[i].StreamCompact(ctx, mode);
    const uint8_t n = ReadRawByte(ctx);
    for (uint8_t k = 0; k < n; ++k) {
        const uint8_t index = ReadRawByte(ctx);
        if (index >= Capacity() || !IsAllocated()) GrowTo(index);
        Prices()[index].ReadAttachments(ctx);
    }
}

}  // namespace qz_core_ns
