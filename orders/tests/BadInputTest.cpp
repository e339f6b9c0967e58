// Input that does not fit the order records: refused with stream exceptions, and no count read
// from the input sizes any storage.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "orders/Fill.h"
#include "orders/Order.h"
#include "orders/OrderRequests.h"
#include "orders/RoutingIdentity.h"
#include "orders/tests/OrdersTestSupport.h"
#include "stream/DOVFactoryRegistry.h"

#include "core/tests/AllocationTracker.h"

using namespace qz_core_ns;
using namespace orders_test;

namespace {

// Reads the bytes into a record made by the registry; the largest allocation while it reads.
size_t LargestAllocationReading(uint16_t code, const std::string& bytes, bool fast, std::string& failure) {
    std::unique_ptr<qz_stream_ns::Streamable> record(qz_stream_ns::DOVFactoryRegistry::CreateObject(qz_stream_ns::VerClsId(code)));
    g_largestAllocation = 0;
    try {
        if (fast) {
            ReadFast(bytes, *record);
        } else {
            ReadNamed(bytes, *record);
        }
    } catch (const std::exception& e) {
        failure = e.what();
    }
    return g_largestAllocation.load();
}

TEST(OrdersBadInput, CountsTheBytesCannotHoldSizeNothing) {
    const struct {
        const char* name;
        uint16_t code;
        bool fast;
        std::string bytes;
    } cases[] = {
        {"an order array claiming 2^31 orders in 20 bytes", 151, false,
         Hex(kTag + "97 00 85 3C 88 80 80 80 00 01 00 00 00 00 00 00 00 00 00 00")},
        {"an order array claiming 100 orders in 120 bytes", 151, false, Hex(kTag + "97 00 85 3C 64 64") + std::string(110, '\0')},
        {"a position array claiming 2^20 positions", 139, false, Hex(kTag + "8B 00 85 3C C0 80 00 01") + std::string(64, '\0')},
        {"an order batch claiming 2^31 orders", 315, false,
         Hex(kTag + "3B 01 85 3C 00 00 00 00 00 00 00 00 00 00 88 80 80 80 00") + std::string(40, '\0')},
        {"a routing table claiming 2^28 pairs", 535, false, Hex(kTag + "17 02 85 3C 00 81 80 80 80 00 01 00 00 00")},
        {"a routing table's fast count past the bytes", 535, true, Hex(kTag + "17 02 08 00 00 00 00 00 FF FF 01 00")},
        {"an order's fast list count past the bytes", 159, true, std::string()},
    };
    for (const auto& c : cases) {
        std::string bytes = c.bytes;
        if (bytes.empty()) {
            // The parents list of a default order's fast form says 0xFFFF strings.
            Order order;
            bytes = Fast(order);
            SeriesID series;
            const size_t at = bytes.find(FastBody(series)) + FastBody(series).size();
            bytes.replace(at, 2, Hex("FF FF"));
        }
        std::string failure;
        const size_t largest = LargestAllocationReading(c.code, bytes, c.fast, failure);
        EXPECT_NE(failure, "") << c.name;
        EXPECT_NE(failure.find("stream underflow"), std::string::npos) << c.name << ": " << failure;
        EXPECT_LT(largest, sizeof(Order)) << c.name;
    }
}

TEST(OrdersBadInput, CharacterFieldsNeverTakeMoreThanTheirWidth) {
    // An order's "destination" of 33 bytes: the field holds 32.
    Order order;
    std::memset(order.Fields().destination, 'd', 32);
    std::string bytes = Named(order);
    const std::string full = Hex("20") + std::string(32, 'd');
    const size_t at = bytes.find(full);
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, full.size(), Hex("21") + std::string(33, 'd'));
    Order back;
    try {
        ReadNamed(bytes, back);
        FAIL();
    } catch (const qz_stream_ns::StreamUnderflow& e) {
        EXPECT_NE(std::string(e.what()).find("attempt to extract more bytes than available storage. # in stream=33 type:char[32]"),
                  std::string::npos)
            << e.what();
    }
    // A full-width own member from a peer keeps 11 characters and its terminator.
    RoutingDataAsADataMember member;
    ReadNamed(Hex(kTag + "1B 02 85 3C 00 0C") + std::string(12, 'm') + Hex("00 00 00 00 00 00 01 00 00 00 00 00 00 00 08") +
                  std::string(8, '\0') + std::string(16, '\0') + Hex("00"),
              member);
    EXPECT_EQ(member.GetOwnMember(), std::string(11, 'm'));
    EXPECT_EQ(member.Routing().m_ownMember[11], '\0');
}

TEST(OrdersBadInput, TruncatedRecordsThrowAtEveryLength) {
    Order order;
    order.text150 = "t";
    order.parents = {"p1", "p2"};
    order.identityRoutingTable.m_identityContainer[1] = 2;
    Fill fill;
    fill.user_name = "u";
    Position position;
    position.text243 = "x";
    qz_core_test::ExpectEveryCutThrows(order);
    qz_core_test::ExpectEveryCutThrows(fill);
    qz_core_test::ExpectEveryCutThrows(position);
}

}  // namespace
