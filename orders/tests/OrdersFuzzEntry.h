#pragma once
#include <cstddef>
#include <cstdint>

#include "core/tests/CoreFuzzEntry.h"
#include "orders/DownloadControl.h"
#include "orders/Fill.h"
#include "orders/Order.h"
#include "orders/OrderRequests.h"
#include "orders/Quotes.h"
#include "orders/RequestForQuote.h"
#include "orders/RoutingIdentity.h"

namespace orders_test {

// One input of the order records' fuzz target and of its regression fixtures: everything the
// core target does (a received payload rebuilt by the registry, which knows the order records
// when this library is linked, written again and copied), then the fast forms of the order
// records. Every failure must be an exception, never a crash.
inline void RunOrdersInput(const uint8_t* data, size_t size) {
    using qz_core_test::FastReadAndWrite;
    qz_core_test::RunCoreInput(data, size);
    FastReadAndWrite<qz_core_ns::Order>(data, size);
    FastReadAndWrite<qz_core_ns::Fill>(data, size);
    FastReadAndWrite<qz_core_ns::Position>(data, size);
    FastReadAndWrite<qz_core_ns::CrossOrder>(data, size);
    FastReadAndWrite<qz_core_ns::MassQuote>(data, size);
    FastReadAndWrite<qz_core_ns::QReply>(data, size);
    FastReadAndWrite<qz_core_ns::FillStatus>(data, size);
    FastReadAndWrite<qz_core_ns::RFQCRes>(data, size);
    FastReadAndWrite<qz_core_ns::FillSyncComplete>(data, size);
    FastReadAndWrite<qz_core_ns::RoutingDataAsADataMember>(data, size);
    FastReadAndWrite<qz_orders_and_fills_ns::IdentityRoutingTable>(data, size);
}

}  // namespace orders_test
