#include "core/ConnectionCapabilities.h"

#include <iterator>

#include "core/BlockTail.h"
#include "core/RecordSupport.h"
#include "stream/CoreClass.h"
#include "stream/StreamContext.h"

namespace qz_core_ns {

using qz_stream_ns::FasterStreamContext;
using qz_stream_ns::StreamContext;

namespace {

constexpr detail::ValueName kCapabilityNames[] = {
    {0, "QZ_SUPPORTS_NO_CAPABILITIES_DEPRECATED"},
    {1, "QZ_SUPPORTS_ORDER_API_SMALL_PRICE_QUANTITY_REQUESTS"},
    {2, "QZ_SUPPORTS_APPLICATION_API_OPAQUE_DATA_ROUTING"},
    {3, "QZ_SUPPORTS_APPLICATION_ID_ON_CONNECTION_DOES_NOT_FILTER"},
    {4, "QZ_SUPPORTS_PRICE_API_ROLL_BY_PRODUCT"},
    {5, "DEPRECATED_QZ_SUPPORTS_FILE_DOWNLOAD"},
    {6, "QZ_SUPPORTS_FILE_DOWNLOAD"},
    {7, "QZ_SUPPORTS_APPLICATION_API_MULTIPLE_ITEMS_IN_DOWNLOAD"},
    {8, "QZ_SUPPORTS_API_HANDLES_NO_ACCEPT_MESSAGES"},
    {9, "QZ_SUPPORTS_SERVER_CONNECTIVITY_API_SEPARATED_FROM_APPLICATION_LOGIC"},
    {10, "QZ_SUPPORTS_CLIENT_CONNECTIVITY_API_SEPARATED_FROM_APPLICATION_LOGIC"},
    {11, "QZ_SUPPORTS_FASTER_PROTOCOL"},
    {12, "QZ_SUPPORTS_ROUTING_API_MULTICAST_DELIVERY"},
    {13, "QZ_SUPPORTS_ROUTING_API_ROUTABLE_ORDERING"},
    {14, "QZ_SUPPORTS_TRANSACTION_INCREMENT_WITH_UNKNOWN_MESSAGE_TYPE"},
    {15, "QZ_SUPPORTS_SMART_HEARTBEATS"},
    {16, "QZ_SUPPORTS_ROUTING_API_OPAQUE_DATA_ROUTING"},
    {17, "QZ_SUPPORTS_FILL_DOWNLOAD_FOR_A_SOK"},
    {18, "QZ_SUPPORTS_ISO_SENDER_LOCATION_DATA"},
    {19, "QZ_SUPPORTS_NO_SUBSCRIPTION_DOWNLOADS"},
    {20, "QZ_SUPPORTS_EXCHANGE_TIMESTAMPS_DEPRECATED"},
    {21, "DEPRECATED_QZ_SUPPORTS_FULL_PROXY_SOD_DOWNLOAD"},
    {22, "QZ_SUPPORTS_ORDER_ROUND_TRIP_ID"},
    {23, "QZ_SUPPORTS_ORDER_SOURCE_HISTORY"},
    {24, "QZ_SUPPORTS_FILL_SOURCE_THROUGH_ORDER_CONNECTION"},
    {25, "QZ_SUPPORTS_FILL_MODIFICATIONS"},
    {26, "QZ_SUPPORTS_QUEUED_CHANGES"},
    {27, "QZ_SUPPORTS_CHG_QTY_IS_TOTAL_QTY"},
    {28, "QZ_SUPPORTS_MULTIBROKER"},
    {29, "QZ_SUPPORTS_TRANSACTION_COUNTING"},
    {30, "QZ_SUPPORTS_CUSTOM_ROUTING_TABLE"},
    {31, "QZ_SUPPORTS_DETAILED_POSITION"},
    {32, "QZ_SUPPORTS_ONLY_MULTIBROKER_CAPABLE_OR_NEWER_CLIENTS"},
    {33, "QZ_SUPPORTS_PALVOREN_RISK_ADMINISTRATION"},
    {34, "QZ_SUPPORTS_RESET_CONNECTION_MESSAGE"},
    {35, "QZ_SUPPORTS_EXCHANGE_ORDER_ID"},
    {36, "QZ_SUPPORTS_EXPIRED_ORDERS_IN_DOWNLOAD"},
    {37, "QZ_SUPPORTS_LEDGER"},
    {38, "QZ_SUPPORTS_ACCOUNT_BASED_ORDER_ROUTING"},
    {39, "QZ_SUPPORTS_ORDER_BOOK_PASSING"},
    {40, "QZ_SUPPORTS_ONLY_MULTIBROKER_CAPABLE_OR_NEWER_CLIENTS__CLIENT_OVERRIDE"},
    {41, "QZ_SUPPORTS_EUREX_ALGOID_V3"},
    {42, "QZ_SUPPORTS_ORDER_EXCH_DELAY"},
    {5000, "QZ_SUPPORTS_CLEARING_INDICATIVE_PRICE"},
    {5001, "QZ_SUPPORTS_ORDER_QUANTITY_AT_DEPTH"},
    {5002, "QZ_SUPPORTS_OTC_TRADE_TYPES"},
    {5003, "QZ_SUPPORTS_SPREAD_RATIO_QUANTITY_MULTIPLIER"},
    {5004, "DEPRECATED_QZ_SUPPORTS_DAILY_EXPIRIES"},
    {5005, "QZ_SUPPORTS_EXCHANGE_TIMESTAMPS"},
};
static_assert(std::size(kCapabilityNames) == 49);

}  // namespace

std::string CapabilityName(int32_t value) {
    return detail::LookupValueName(kCapabilityNames, std::size(kCapabilityNames), value);
}

ConnectionCapabilities& ConnectionCapabilities::operator=(const ConnectionCapabilities& other) {
    if (this == &other) return *this;
    AssignBlockWithTail<qz_stream_ns::EmptyBlock>(*this, other);
    m_capabilities = other.m_capabilities;
    return *this;
}

ConnectionCapabilities::~ConnectionCapabilities() = default;

QZ_DEFINE_VERCLSID(ConnectionCapabilities, 509, "ConnectionCapabilities")

StreamContext& ConnectionCapabilities::Stream(StreamContext& ctx, int mode) {
    Streamable::Stream(ctx, mode);
    qz_stream_ns::StreamEmptyAttachmentList(ctx, mode);
    if (mode == qz_stream_ns::kStreamWrite) {
        if (detail::IsTextDump(ctx)) ctx.Annotate("set: m_capabilities");
        ctx.WriteUIntCompressed("size", static_cast<uint32_t>(m_capabilities.size()));
        for (int32_t value : m_capabilities) ctx.WriteEnum("(assoc entry)", static_cast<AEnum_Capabilities>(value));
        return ctx;
    }
    m_capabilities.clear();
    uint32_t count = 0;
    ctx.ReadUIntCompressed(count);
    // Each value takes 4 bytes: a count the input cannot hold is refused at once.
    if (static_cast<uint64_t>(count) * 4 > ctx.RemainingInput())
        throw qz_stream_ns::StreamUnderflow(qz_stream_ns::kReadDataFailed);
    for (uint32_t i = 0; i < count; ++i) {
        AEnum_Capabilities value{};
        ctx.ReadEnum(value);
        m_capabilities.insert(value);
    }
    return ctx;
}

void ConnectionCapabilities::FasterWrite(FasterStreamContext& ctx) {
    Streamable::FasterWrite(ctx);
    qz_stream_ns::WriteNoAttachmentsToFastBuffer(ctx);
    FasterWriteBlock(ctx);
    // The count travels in 16 bits: a larger set sends its first 65535 values.
    const uint16_t count = m_capabilities.size() > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(m_capabilities.size());
    ctx.WriteValue(count);
    auto it = m_capabilities.begin();
    for (uint16_t i = 0; i < count; ++i, ++it) ctx.WriteValue(*it);
}

void ConnectionCapabilities::FasterRead(FasterStreamContext& ctx) {
    m_capabilities.clear();
    Streamable::FasterRead(ctx);
    qz_stream_ns::SkipAttachmentsFromFastBuffer(ctx);
    FasterReadBlock(ctx);
    const uint16_t count = detail::ReadFastCount(ctx, 4);
    for (uint16_t i = 0; i < count; ++i) {
        int32_t value = 0;
        ctx.ReadValue(value);
        m_capabilities.insert(value);
    }
}

}  // namespace qz_core_ns
