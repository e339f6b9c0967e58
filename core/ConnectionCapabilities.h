#pragma once
#include <cstdint>
#include <set>
#include <string>

#include "stream/BlockCopyableExtension.h"
#include "stream/Streamable.h"

namespace qz_core_ns {

// What an application or a server of the trading network can do. The values run 0 to 42 and
// 5000 to 5005; a set may hold others and carries them unchanged.
enum AEnum_Capabilities : int32_t {
    QZ_SUPPORTS_NO_CAPABILITIES_DEPRECATED = 0,
    QZ_SUPPORTS_ORDER_API_SMALL_PRICE_QUANTITY_REQUESTS = 1,
    QZ_SUPPORTS_APPLICATION_API_OPAQUE_DATA_ROUTING = 2,
    QZ_SUPPORTS_APPLICATION_ID_ON_CONNECTION_DOES_NOT_FILTER = 3,
    QZ_SUPPORTS_PRICE_API_ROLL_BY_PRODUCT = 4,
    DEPRECATED_QZ_SUPPORTS_FILE_DOWNLOAD = 5,
    QZ_SUPPORTS_FILE_DOWNLOAD = 6,
    QZ_SUPPORTS_APPLICATION_API_MULTIPLE_ITEMS_IN_DOWNLOAD = 7,
    QZ_SUPPORTS_API_HANDLES_NO_ACCEPT_MESSAGES = 8,
    QZ_SUPPORTS_SERVER_CONNECTIVITY_API_SEPARATED_FROM_APPLICATION_LOGIC = 9,
    QZ_SUPPORTS_CLIENT_CONNECTIVITY_API_SEPARATED_FROM_APPLICATION_LOGIC = 10,
    QZ_SUPPORTS_FASTER_PROTOCOL = 11,
    QZ_SUPPORTS_ROUTING_API_MULTICAST_DELIVERY = 12,
    QZ_SUPPORTS_ROUTING_API_ROUTABLE_ORDERING = 13,
    QZ_SUPPORTS_TRANSACTION_INCREMENT_WITH_UNKNOWN_MESSAGE_TYPE = 14,
    QZ_SUPPORTS_SMART_HEARTBEATS = 15,
    QZ_SUPPORTS_ROUTING_API_OPAQUE_DATA_ROUTING = 16,
    QZ_SUPPORTS_FILL_DOWNLOAD_FOR_A_SOK = 17,
    QZ_SUPPORTS_ISO_SENDER_LOCATION_DATA = 18,
    QZ_SUPPORTS_NO_SUBSCRIPTION_DOWNLOADS = 19,
    QZ_SUPPORTS_EXCHANGE_TIMESTAMPS_DEPRECATED = 20,
    DEPRECATED_QZ_SUPPORTS_FULL_PROXY_SOD_DOWNLOAD = 21,
    QZ_SUPPORTS_ORDER_ROUND_TRIP_ID = 22,
    QZ_SUPPORTS_ORDER_SOURCE_HISTORY = 23,
    QZ_SUPPORTS_FILL_SOURCE_THROUGH_ORDER_CONNECTION = 24,
    QZ_SUPPORTS_FILL_MODIFICATIONS = 25,
    QZ_SUPPORTS_QUEUED_CHANGES = 26,
    QZ_SUPPORTS_CHG_QTY_IS_TOTAL_QTY = 27,
    QZ_SUPPORTS_MULTIBROKER = 28,
    QZ_SUPPORTS_TRANSACTION_COUNTING = 29,
    QZ_SUPPORTS_CUSTOM_ROUTING_TABLE = 30,
    QZ_SUPPORTS_DETAILED_POSITION = 31,
    QZ_SUPPORTS_ONLY_MULTIBROKER_CAPABLE_OR_NEWER_CLIENTS = 32,
    // This product line's own capability: a peer that offers it speaks to the risk
    // administration server.
    QZ_SUPPORTS_PALVOREN_RISK_ADMINISTRATION = 33,
    QZ_SUPPORTS_RESET_CONNECTION_MESSAGE = 34,
    QZ_SUPPORTS_EXCHANGE_ORDER_ID = 35,
    QZ_SUPPORTS_EXPIRED_ORDERS_IN_DOWNLOAD = 36,
    QZ_SUPPORTS_LEDGER = 37,
    QZ_SUPPORTS_ACCOUNT_BASED_ORDER_ROUTING = 38,
    QZ_SUPPORTS_ORDER_BOOK_PASSING = 39,
    QZ_SUPPORTS_ONLY_MULTIBROKER_CAPABLE_OR_NEWER_CLIENTS__CLIENT_OVERRIDE = 40,
    QZ_SUPPORTS_EUREX_ALGOID_V3 = 41,
    QZ_SUPPORTS_ORDER_EXCH_DELAY = 42,
    QZ_SUPPORTS_CLEARING_INDICATIVE_PRICE = 5000,
    QZ_SUPPORTS_ORDER_QUANTITY_AT_DEPTH = 5001,
    QZ_SUPPORTS_OTC_TRADE_TYPES = 5002,
    QZ_SUPPORTS_SPREAD_RATIO_QUANTITY_MULTIPLIER = 5003,
    DEPRECATED_QZ_SUPPORTS_DAILY_EXPIRIES = 5004,
    QZ_SUPPORTS_EXCHANGE_TIMESTAMPS = 5005,
};

// The name of a capability value; empty for a value outside the enumeration.
std::string CapabilityName(int32_t value);

// The set of capabilities a connection request or reply carries (class code 509). It keeps
// no attachment list but writes an empty one, so that its layout is that of the message
// records. Fast form: its header (as the root), a 16-bit 0, the extension tail, a 16-bit
// count and the values as 4 bytes each.
class ConnectionCapabilities : public qz_stream_ns::Streamable, public qz_stream_ns::EmptyBlockCopyableExtension {
public:
    ConnectionCapabilities() = default;
    ConnectionCapabilities(const ConnectionCapabilities& other) = default;
    // The set and the extension tail.
    ConnectionCapabilities& operator=(const ConnectionCapabilities& other);
    ~ConnectionCapabilities() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void Clear() override {}
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    bool HasAnyCapability() const { return !m_capabilities.empty(); }

    // Distinct values in ascending order; reading empties the set first.
    std::set<int32_t> m_capabilities;
};

}  // namespace qz_core_ns
