#include "core/SeriesID.h"

#include <algorithm>
#include <cstring>

#include "core/BlockTail.h"
#include "core/CoreEnums.h"
#include "core/CoreRegistration.h"
#include "core/RecordFields.h"
#include "stream/FasterStreamContext.h"
#include "stream/StreamContext.h"

namespace qz_core_ns {

using qz_stream_ns::StreamContext;
using qz_stream_ns::StreamUnderflow;

namespace {

constexpr uint32_t kDeliveryCash = 0x1, kDeliveryPhysical = 0x2;
constexpr uint32_t kStyleAmerican = 0x4, kStyleEuropean = 0x8;
constexpr uint32_t kExpiryMask = 0x70, kDepthNotSupported = 0x80, kHalfPip = 0x100, kTenorMask = 0xE00;
constexpr size_t kTransferredEntries = 7;

[[noreturn]] void RefuseGatewayLength(int64_t length) {
    throw StreamUnderflow("gateway internal data length out of range: " + qz_stream_ns::FormatInteger(length));
}

// Length of a character field's text: up to the first NUL, at most its size.
size_t FieldLength(const char* field, size_t size) {
    const void* nul = std::memchr(field, 0, size);
    return nul == nullptr ? size : static_cast<size_t>(static_cast<const char*>(nul) - field);
}

}  // namespace

// ---- SeriesEnumsTransfer ----

SeriesEnumsTransfer::~SeriesEnumsTransfer() = default;

QZ_CORE_VERCLSID(SeriesEnumsTransfer, 503, "SeriesEnumsTransfer")

StreamContext& SeriesEnumsTransfer::Stream(StreamContext& ctx, int mode) {
    Streamable::Stream(ctx, mode);
    if (mode == qz_stream_ns::kStreamWrite) {
        ctx.WriteIntVector("m_transferredFlags", m_transferredFlags);
    } else {
        ctx.ReadIntVector(m_transferredFlags);
    }
    return ctx;
}

// ---- SeriesID ----

SeriesID::SeriesID() {
    detail::SeriesIdBlockCopyableBase& b = BlockData();
    b.comb_code = 500;
    b.callput = ' ';
    b.fractional = 'F';
    b.strike_display_flag = 'D';
}

SeriesID::SeriesID(const SeriesID& other)
    : CoreClass(other),
      Block(other),
      prod(other.prod),
      tick(other.tick),
      m_longSeriesName(other.m_longSeriesName),
      m_gwInternalData(other.m_gwInternalData ? std::make_unique<GatewayInternalData>(*other.m_gwInternalData) : nullptr) {}

SeriesID& SeriesID::operator=(const SeriesID& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<detail::SeriesIdBlockCopyableBase>(*this, other);
    prod = other.prod;
    tick = other.tick;
    m_longSeriesName = other.m_longSeriesName;
    if (other.m_gwInternalData) {
        if (!m_gwInternalData) m_gwInternalData = std::make_unique<GatewayInternalData>();
        *m_gwInternalData = *other.m_gwInternalData;
    } else {
        m_gwInternalData.reset();
    }
    return *this;
}

SeriesID::~SeriesID() = default;

QZ_CORE_VERCLSID(SeriesID, 157, "SeriesID")

void SeriesID::Clear() {
    prod.Attachments().Delete();
    CoreClass::Clear();
}

bool SeriesID::operator<(const SeriesID& other) const {
    const int32_t a = prod.BlockData().srs_exch_id, b = other.prod.BlockData().srs_exch_id;
    if (a != b) return a < b;
    return std::strncmp(BlockData().seriesKey, other.BlockData().seriesKey, sizeof BlockData().seriesKey) < 0;
}

void SeriesID::SetGwInternalData(const void* bytes, uint16_t length) {
    if (!m_gwInternalData) m_gwInternalData = std::make_unique<GatewayInternalData>();
    *m_gwInternalData = GatewayInternalData();
    m_gwInternalData->m_length = std::min<uint16_t>(length, kMaxGatewayInternalData);
    std::memcpy(m_gwInternalData->buffer, bytes, m_gwInternalData->m_length);
}

// ---- series enumerations ----

char SeriesID::GetDelivery() const {
    const uint32_t f = BlockData().m_seriesEnumFlags;
    return (f & kDeliveryPhysical) ? 'P' : (f & kDeliveryCash) ? 'C' : 'X';
}
char SeriesID::GetOptionStyle() const {
    const uint32_t f = BlockData().m_seriesEnumFlags;
    return (f & kStyleAmerican) ? 'A' : (f & kStyleEuropean) ? 'E' : 'X';
}
char SeriesID::GetExpiry() const {
    const uint32_t f = BlockData().m_seriesEnumFlags;
    if ((f & 0x50) == 0x50) return 'W';
    if ((f & 0x30) == 0x30) return 'Q';
    if (f & 0x10) return 'D';
    if (f & 0x20) return 'M';
    if (f & 0x40) return 'Y';
    return 'X';
}
char SeriesID::GetDepth() const { return (BlockData().m_seriesEnumFlags & kDepthNotSupported) ? 'N' : 'D'; }
char SeriesID::GetHalfPipTicking() const { return (BlockData().m_seriesEnumFlags & kHalfPip) ? 'H' : 'N'; }
char SeriesID::GetTenor() const {
    const uint32_t f = BlockData().m_seriesEnumFlags;
    if ((f & 0xA00) == 0xA00) return 'Y';
    if ((f & 0x600) == 0x600) return 'M';
    if (f & 0x800) return 'Q';
    if (f & 0x400) return 'W';
    if (f & 0x200) return 'D';
    return 'X';
}

void SeriesID::SetDelivery(char letter) {
    uint32_t& f = BlockData().m_seriesEnumFlags;
    f &= ~(kDeliveryCash | kDeliveryPhysical);
    if (letter == 'C') f |= kDeliveryCash;
    if (letter == 'P') f |= kDeliveryPhysical;
}
void SeriesID::SetOptionStyle(char letter) {
    uint32_t& f = BlockData().m_seriesEnumFlags;
    f &= ~(kStyleAmerican | kStyleEuropean);
    if (letter == 'A') f |= kStyleAmerican;
    if (letter == 'E') f |= kStyleEuropean;
}
void SeriesID::SetExpiry(char letter) {
    uint32_t& f = BlockData().m_seriesEnumFlags;
    f &= ~kExpiryMask;
    switch (letter) {
        case 'D': f |= 0x10; break;
        case 'M': f |= 0x20; break;
        case 'Q': f |= 0x30; break;
        case 'Y': f |= 0x40; break;
        case 'W': f |= 0x50; break;
        default: break;
    }
}
void SeriesID::SetDepth(char letter) {
    uint32_t& f = BlockData().m_seriesEnumFlags;
    f = letter == 'N' ? (f | kDepthNotSupported) : (f & ~kDepthNotSupported);
}
void SeriesID::SetHalfPipTicking(char letter) {
    uint32_t& f = BlockData().m_seriesEnumFlags;
    f = letter == 'H' ? (f | kHalfPip) : (f & ~kHalfPip);
}
void SeriesID::SetTenor(char letter) {
    uint32_t& f = BlockData().m_seriesEnumFlags;
    f &= ~kTenorMask;
    switch (letter) {
        case 'D': f |= 0x200; break;
        case 'W': f |= 0x400; break;
        case 'M': f |= 0x600; break;
        case 'Q': f |= 0x800; break;
        case 'Y': f |= 0xA00; break;
        default: break;
    }
}

// ---- named form ----

StreamContext& SeriesID::Stream(StreamContext& ctx, int mode) {
    StreamWithStrike(ctx, mode, BlockData().strike);
    return ctx;
}

void SeriesID::StreamWithStrike(StreamContext& ctx, int mode, int32_t strike) {
    if (mode == qz_stream_ns::kStreamWrite) {
        WriteNamed(ctx, strike);
    } else {
        ReadNamed(ctx);
    }
}

void SeriesID::WriteNamed(StreamContext& ctx, int32_t strike) {
    detail::SeriesIdBlockCopyableBase& b = BlockData();
    const size_t shortLength = FieldLength(b.seriesName, sizeof b.seriesName);
    const bool longDiffers = !m_longSeriesName.empty() &&
                             (m_longSeriesName.size() != shortLength ||
                              std::memcmp(m_longSeriesName.data(), b.seriesName, shortLength) != 0);
    // A name above the attachment limit is not attached.
    if (longDiffers)
        SetAgileAttachment(kLongSeriesNameKey, static_cast<uint32_t>(m_longSeriesName.size()), m_longSeriesName.data());
    bool keepEnums = false;
    if (b.m_seriesEnumFlags != 0) {
        SeriesEnumsTransfer transfer;
        GetRecordAttachment(kSeriesEnumsKey, transfer, false);
        std::vector<int32_t>& v = transfer.m_transferredFlags;
        if (v.size() < kTransferredEntries) v.resize(kTransferredEntries);
        v[0] = GetDelivery();
        v[1] = GetOptionStyle();
        v[2] = GetExpiry();
        v[3] = b.m_seriesEnumNumber;
        v[4] = GetDepth();
        v[5] = GetHalfPipTicking();
        v[6] = GetTenor();
        SetRecordAttachment(kSeriesEnumsKey, transfer);
        keepEnums = v.size() > kTransferredEntries;
    }
    CoreClass::Stream(ctx, qz_stream_ns::kStreamWrite);
    Attachments().Remove(kLongSeriesNameKey);
    if (!keepEnums) Attachments().Remove(kSeriesEnumsKey);

    ctx.WriteCoreClass("prod", prod);
    ctx.WriteQZDate("exp", b.exp);
    ctx.WriteQZDate("start_date", b.start_date);
    ctx.WriteInt64Compressed("strike", strike);
    WriteByteField(ctx, "version", b.version);
    ctx.WriteEnum("callput", static_cast<CallPutCodesEnum>(static_cast<signed char>(b.callput)));
    ctx.WriteIntCompressed("fractional", static_cast<signed char>(b.fractional));
    ctx.WriteIntCompressed("price_display_type", static_cast<int8_t>(b.price_display_type));
    ctx.WriteCharArray("currency_code", b.currency_code);
    ctx.WriteIntCompressed("comb_code", b.comb_code);
    ctx.WriteIntCompressed("precision", b.precision);
    ctx.WriteIntCompressed("decimals", b.decimals);
    ctx.WriteIntCompressed("srs_precision", b.srs_precision);
    ctx.WriteIntCompressed("srs_decimals", b.srs_decimals);
    ctx.WriteStreamable("tick", tick);
    ctx.WriteQZDate("contr_exp", b.contr_exp);
    WriteByteField(ctx, "strike_display_flag", static_cast<int8_t>(b.strike_display_flag));
    ctx.WriteCharArray("seriesKey", b.seriesKey);
    ctx.WriteCharArray("seriesName", b.seriesName);
    ctx.WriteString("dummy", std::string());
    ctx.WriteString("dummy", std::string());
    if (!m_gwInternalData) {
        WriteLength16(ctx, "size", 0);
        ctx.WriteCharBuffer("gateway_internal", "", 0);
        return;
    }
    const uint16_t n = std::min<uint16_t>(m_gwInternalData->m_length, kMaxGatewayInternalData);
    WriteLength16(ctx, "m_gwInternalData->m_length", static_cast<int16_t>(n));
    WriteLength16(ctx, "m_gwInternalData->m_length", static_cast<int16_t>(n));
    ctx.WriteBlock("gateway_internal", m_gwInternalData->buffer, n);
}

void SeriesID::ReadNamed(StreamContext& ctx) {
    detail::SeriesIdBlockCopyableBase& b = BlockData();
    CoreClass::Stream(ctx, qz_stream_ns::kStreamRead);
    // A name from an earlier content of this record must not stand in for the one received.
    m_longSeriesName.clear();
    std::string longName;
    if (GetAttachment(kLongSeriesNameKey, longName)) {
        m_longSeriesName = longName;
        Attachments().Remove(kLongSeriesNameKey);
    }
    SeriesEnumsTransfer transfer;
    if (GetRecordAttachment(kSeriesEnumsKey, transfer, false)) {
        const std::vector<int32_t>& v = transfer.m_transferredFlags;
        if (v.size() > 1) SetOptionStyle(static_cast<char>(v[1]));
        if (v.size() > 0) SetDelivery(static_cast<char>(v[0]));
        if (v.size() > 2) SetExpiry(static_cast<char>(v[2]));
        if (v.size() > 3) b.m_seriesEnumNumber = static_cast<uint16_t>(v[3]);
        if (v.size() > 4) SetDepth(static_cast<char>(v[4]));
        if (v.size() > 5) SetHalfPipTicking(static_cast<char>(v[5]));
        if (v.size() > 6) SetTenor(static_cast<char>(v[6]));
        if (v.size() <= kTransferredEntries) Attachments().Remove(kSeriesEnumsKey);
    }

    ctx.ReadRecord(prod);
    ctx.ReadQZDate(b.exp);
    ctx.ReadQZDate(b.start_date);
    ctx.ReadInt64CompressedIntoInt(b.strike);
    ReadByteField(ctx, b.version);
    int32_t wide = 0;
    ctx.ReadEnum(wide);
    b.callput = static_cast<char>(wide);
    ctx.ReadIntCompressed(wide);
    b.fractional = static_cast<char>(wide);
    ctx.ReadIntCompressed(wide);
    b.price_display_type = static_cast<uint8_t>(wide);
    ctx.ReadCharArray(b.currency_code);
    ctx.ReadIntCompressed(wide);
    b.comb_code = static_cast<int16_t>(wide);
    ctx.ReadIntCompressed(b.precision);
    ctx.ReadIntCompressed(b.decimals);
    ctx.ReadIntCompressed(b.srs_precision);
    ctx.ReadIntCompressed(b.srs_decimals);
    ctx.ReadStreamable(tick);
    ctx.ReadQZDate(b.contr_exp);
    int8_t flag = 0;
    ReadByteField(ctx, flag);
    b.strike_display_flag = static_cast<char>(flag);
    ctx.ReadCharArray(b.seriesKey);
    ctx.ReadCharArray(b.seriesName);

    b.seriesName[sizeof b.seriesName - 1] = '\0';
    if (!m_longSeriesName.empty()) {
        const size_t n = std::min(m_longSeriesName.size() + 1, sizeof b.seriesName);
        std::memcpy(b.seriesName, m_longSeriesName.c_str(), n);
        b.seriesName[sizeof b.seriesName - 1] = '\0';
    } else {
        m_longSeriesName.assign(b.seriesName, FieldLength(b.seriesName, sizeof b.seriesName));
    }

    std::string dummy;
    ctx.ReadString(dummy);
    ctx.ReadString(dummy);

    auto readBytes = [&ctx](char* target, uint32_t n) {
        if (qz_stream_ns::Protocol* proto = ctx.GetProtocol()) {
            proto->ExtractRaw(n, target);
        } else {
            ctx.GetBytes(target, n, qz_stream_ns::kReadMultipleDataFailed);
        }
    };
    const int16_t first = ReadLength16(ctx);
    if (first < 0 || first > kMaxGatewayInternalData) RefuseGatewayLength(first);
    if (!m_gwInternalData && first == 0) {
        char none = 0;
        ctx.ReadCharBuffer(&none, 0);
        return;
    }
    if (!m_gwInternalData) m_gwInternalData = std::make_unique<GatewayInternalData>();
    m_gwInternalData->m_length = static_cast<uint16_t>(first);
    std::memset(m_gwInternalData->buffer, 0, sizeof m_gwInternalData->buffer);
    const int16_t second = ReadLength16(ctx);
    if (second < 0 || second > kMaxGatewayInternalData) RefuseGatewayLength(second);
    readBytes(m_gwInternalData->buffer, static_cast<uint32_t>(second));
}

// ---- fast form ----

void SeriesID::FasterWrite(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterWrite(ctx);
    FasterWriteBlock(ctx);
    prod.FasterWrite(ctx);
    tick.FasterWrite(ctx);
    const uint16_t n = static_cast<uint16_t>(std::min<size_t>(m_longSeriesName.size(), 0xFFFF));
    ctx.WriteValue(n);
    ctx.WriteBytes(m_longSeriesName.data(), n);
    if (!m_gwInternalData) {
        ctx.WriteValue(uint16_t{0});
        ctx.WriteValue(uint16_t{0});
        return;
    }
    const uint16_t length = std::min<uint16_t>(m_gwInternalData->m_length, kMaxGatewayInternalData);
    ctx.WriteValue(length);
    ctx.WriteValue(length);
    ctx.WriteBytes(m_gwInternalData->buffer, length);
}

void SeriesID::FasterRead(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    FasterReadBlock(ctx);
    prod.FasterRead(ctx);
    tick.FasterRead(ctx);
    uint16_t n = 0;
    ctx.ReadValue(n);
    if (n > ctx.Buffer().Remaining()) throw StreamUnderflow(qz_stream_ns::kReadMultipleDataFailed);
    m_longSeriesName.assign(n, '\0');
    ctx.ReadBytes(m_longSeriesName.data(), n);
    uint16_t first = 0;
    ctx.ReadValue(first);
    if (!m_gwInternalData && first == 0) {
        uint16_t text = 0;
        ctx.ReadValue(text);
        if (text != 0)
            throw StreamUnderflow("attempt to extract more bytes than available storage. # in stream=" +
                                  qz_stream_ns::FormatInteger(text) + " type:char[0]");
        return;
    }
    // A length with its top bit set (negative) or above the buffer is refused.
    if (first > kMaxGatewayInternalData) RefuseGatewayLength(static_cast<int16_t>(first));
    if (!m_gwInternalData) m_gwInternalData = std::make_unique<GatewayInternalData>();
    m_gwInternalData->m_length = first;
    uint16_t ignored = 0;
    ctx.ReadValue(ignored);
    std::memset(m_gwInternalData->buffer, 0, sizeof m_gwInternalData->buffer);
    ctx.ReadBytes(m_gwInternalData->buffer, first);
}

}  // namespace qz_core_ns
