#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ProdID.h"
#include "core/TickPrice.h"
#include "coreutils/osabstraction/QZDate.h"
#include "stream/BlockCopyableExtension.h"
#include "stream/CoreClass.h"
#include "stream/DoesNotSupportFaster.h"

namespace qz_core_ns {

namespace detail {
// The fixed block of a series identity: 112 bytes, sent raw in the fast form.
struct SeriesIdBlockCopyableBase {
    int32_t precision;
    int32_t decimals;
    int32_t srs_precision;
    int32_t srs_decimals;
    int32_t strike;
    int16_t comb_code;
    uint16_t m_seriesEnumNumber;
    uint32_t m_seriesEnumFlags;
    char callput;
    char fractional;
    uint8_t price_display_type;
    int8_t version;
    qz_coreutils_ns::QZDate exp;
    qz_coreutils_ns::QZDate start_date;
    qz_coreutils_ns::QZDate contr_exp;
    char strike_display_flag;
    char currency_code[4];
    char seriesKey[40];
    char seriesName[20];
    char padding[3];
};
static_assert(sizeof(SeriesIdBlockCopyableBase) == 112);
static_assert(offsetof(SeriesIdBlockCopyableBase, comb_code) == 20);
static_assert(offsetof(SeriesIdBlockCopyableBase, m_seriesEnumFlags) == 24);
static_assert(offsetof(SeriesIdBlockCopyableBase, callput) == 28);
static_assert(offsetof(SeriesIdBlockCopyableBase, version) == 31);
static_assert(offsetof(SeriesIdBlockCopyableBase, exp) == 32);
static_assert(offsetof(SeriesIdBlockCopyableBase, contr_exp) == 40);
static_assert(offsetof(SeriesIdBlockCopyableBase, strike_display_flag) == 44);
static_assert(offsetof(SeriesIdBlockCopyableBase, currency_code) == 45);
static_assert(offsetof(SeriesIdBlockCopyableBase, seriesKey) == 49);
static_assert(offsetof(SeriesIdBlockCopyableBase, seriesName) == 89);
}  // namespace detail

inline constexpr int16_t kLongSeriesNameKey = 126;
inline constexpr int16_t kSeriesEnumsKey = 184;
inline constexpr uint16_t kMaxGatewayInternalData = 32;

// The seven series enumerations as they travel in the named form (class code 503).
class SeriesEnumsTransfer : public qz_stream_ns::DoesNotSupportFasterNoQZLinkDLL<qz_stream_ns::Streamable> {
public:
    ~SeriesEnumsTransfer() override;
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;

    std::vector<int32_t> m_transferredFlags;
};

// Up to 32 opaque bytes of a gateway, carried unharmed.
struct GatewayInternalData {
    uint16_t m_length = 0;
    char buffer[kMaxGatewayInternalData] = {};
};

// The identity of one series of a product (class code 157).
class SeriesID : public qz_stream_ns::CoreClass,
                 public qz_stream_ns::BlockCopyableExtension<detail::SeriesIdBlockCopyableBase> {
public:
    using Block = qz_stream_ns::BlockCopyableExtension<detail::SeriesIdBlockCopyableBase>;

    SeriesID();
    // The blocks (their tails start empty), the attachments, the product, the tick, the long
    // name and the gateway data.
    SeriesID(const SeriesID& other);
    // The same with the tails.
    SeriesID& operator=(const SeriesID& other);
    ~SeriesID() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    // The named form with the given strike in the "strike" field (a leg sends its own).
    void StreamWithStrike(qz_stream_ns::StreamContext& ctx, int mode, int32_t strike);
    qz_stream_ns::VerClsId GetVerClsId() const override;
    // Drops the attachments of the series and of its product.
    void Clear() override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    // By the product's exchange id, then the series key (at most 40 bytes).
    bool operator<(const SeriesID& other) const;

    // The series enumerations by letter ('X' where unknown).
    char GetDelivery() const;
    char GetOptionStyle() const;
    char GetExpiry() const;
    char GetDepth() const;
    char GetHalfPipTicking() const;
    char GetTenor() const;
    void SetDelivery(char letter);
    void SetOptionStyle(char letter);
    void SetExpiry(char letter);
    void SetDepth(char letter);
    void SetHalfPipTicking(char letter);
    void SetTenor(char letter);

    const std::string& LongSeriesName() const { return m_longSeriesName; }
    void SetLongSeriesName(const std::string& name) { m_longSeriesName = name; }
    const GatewayInternalData* GwInternalData() const { return m_gwInternalData.get(); }
    // At most 32 bytes are kept.
    void SetGwInternalData(const void* bytes, uint16_t length);
    void ClearGwInternalData() { m_gwInternalData.reset(); }

    ProdID prod;
    TickPrice tick;

private:
    void WriteNamed(qz_stream_ns::StreamContext& ctx, int32_t strike);
    void ReadNamed(qz_stream_ns::StreamContext& ctx);

    std::string m_longSeriesName;
    std::unique_ptr<GatewayInternalData> m_gwInternalData;
};

}  // namespace qz_core_ns
