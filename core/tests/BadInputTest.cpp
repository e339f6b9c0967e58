// Bad input gives stream exceptions, and no count read from the input sizes any storage.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/CatalogueReplies.h"
#include "core/ConnectionRecords.h"
#include "core/Leg.h"
#include "core/QZQAPMessage.h"
#include "core/RPCMessages.h"
#include "core/SAR_Arrays.h"
#include "core/SeriesID.h"
#include "core/tests/CoreTestSupport.h"

#include "core/tests/AllocationTracker.h"

using namespace qz_core_ns;
using namespace qz_core_test;

namespace {

const std::string kTag = "44 4F 56 01 ";

struct BadCase {
    const char* name;
    std::function<std::string()> bytes;
    const char* textPart;
};

// The named form of a record with its last n bytes replaced.
template <class T>
std::string NamedWithTail(T record, size_t cut, const std::string& tail) {
    std::string bytes = Named(record);
    return bytes.substr(0, bytes.size() - cut) + tail;
}

SeriesID NamedSeries(const char* name) {
    SeriesID s;
    std::memcpy(s.BlockData().seriesName, name, std::strlen(name));
    return s;
}

TEST(BadInput, GivesStreamExceptionsWithoutSizingStorageFromCounts) {
    const BadCase cases[] = {
        {"array count past the bytes left", [] { return Hex(kTag + "83 00 85 3C 8F FF FF FF 7F 01"); },
         "unable to retrieve data"},
        {"array count above its size",
         [] {
             SAR_WanStatusReply a(1);
             return NamedWithTail(a, 0, "").replace(9, 1, "\x02");
         },
         "attempt to extract more items than available storage. # in stream=2 type:qz_core_ns::WanStatusReply [1]"},
        {"gateway length above 32",
         [] { return NamedWithTail(SeriesID(), 2, Hex("21 21") + std::string(33, 'g')); },
         "gateway internal data length out of range: 33"},
        {"gateway length negative",
         [] { return NamedWithTail(SeriesID(), 2, Hex("82 80 00")); },
         "compressed value is larger than type accepts"},
        {"series name over its limit",
         [] {
             SeriesID s = NamedSeries("ABCDEFGHIJKLMNOPQRS");
             std::string bytes = Named(s);
             const size_t at = bytes.find("ABCDEFGHIJKLMNOPQRS");
             bytes[at - 1] = 21;
             return bytes.insert(at, "XY");
         },
         "attempt to extract more bytes than available storage. # in stream=21 type:char[20]"},
        {"attachment with more entries than it holds",
         [] {
             Integer i;
             return NamedWithTail(i, 5, Hex("03 01 00 01 41 00 00 00 00"));
         },
         "unable to retrieve data"},
        {"attachment count above the limit",
         [] {
             Integer i;
             return NamedWithTail(i, 5, Hex("82 C0 01"));
         },
         "Invalid agile attachment size"},
        {"exchange status with 53 entries",
         [] {
             ExchangeStatus e;
             e.bService.resize(53);
             return Named(e);
         },
         "ExchangeStatus carries 53 service flags instead of 54"},
        {"exchange status count past the bytes left",
         [] {
             ExchangeStatus e;
             return NamedWithTail(e, 54 * 4 + 1, Hex("8F FF FF FF 7F"));
         },
         "instead of 54"},
        {"tick table over 20 rows",
         [] {
             TickTable t;
             std::string bytes = Named(t);
             bytes[14] = 21;  // the count after the name and "iNumEntries"
             return bytes;
         },
         "attempt to extract more items than available storage. # in stream=21 type:qz_core_ns::Tick [20]"},
        {"leg list count past the bytes left",
         [] {
             FullLegList l;
             return NamedWithTail(l, 1, Hex("8F FF FF FF 7F"));
         },
         "unable to retrieve data"},
        {"net position list count past the bytes left",
         [] {
             NetPositionList l;
             return NamedWithTail(l, 1, Hex("8F FF FF FF 7F"));
         },
         "unable to retrieve data"},
        {"product characters over 16",
         [] {
             ProdID p;
             return NamedWithTail(p, 1, Hex("11") + std::string(17, 'p'));
         },
         "# in stream=17 type:char[16]"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.bytes();
        g_largestAllocation = 0;
        try {
            qz_stream_ns::FactoryCreatedObject created = Received(bytes);
            created.Release();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            // Stream exceptions, and the narrowing's plain runtime_error.
            EXPECT_NE(std::string(e.what()).find(c.textPart), std::string::npos) << e.what();
        }
        EXPECT_LT(g_largestAllocation.load(), 64u * 1024) << "allocated from a count";
    }
}

TEST(BadInput, FastFormsRefuseCountsAndLengths) {
    // A product whose group count says 65535 with two values present.
    ProdID p;
    p.prod_group = {1, 2};
    std::string bytes = Fast(p);
    bytes[bytes.size() - 10] = '\xFF';
    bytes[bytes.size() - 9] = '\xFF';
    ProdID back;
    g_largestAllocation = 0;
    EXPECT_THROW(ReadFast(bytes, back), qz_stream_ns::StreamUnderflow);
    EXPECT_LT(g_largestAllocation.load(), 64u * 1024);
    ASSERT_EQ(back.prod_group.size(), 3u);
    EXPECT_EQ(back.prod_group[2], -1);

    // A series whose gateway length has its top bit set.
    SeriesID s;
    std::string image = Fast(s);
    image.replace(image.size() - 4, 4, Hex("FF FF FF FF") + std::string(64, 'z'));
    SeriesID series;
    EXPECT_THROW(ReadFast(image, series), qz_stream_ns::StreamUnderflow);
    EXPECT_EQ(series.GwInternalData(), nullptr);

    // A leg list announcing 65535 legs.
    FullLegList list;
    std::string legs = Fast(list);
    legs[legs.size() - 2] = '\xFF';
    legs[legs.size() - 1] = '\xFF';
    FullLegList readList;
    g_largestAllocation = 0;
    EXPECT_THROW(ReadFast(legs, readList), qz_stream_ns::StreamUnderflow);
    EXPECT_LT(g_largestAllocation.load(), 64u * 1024);
}

TEST(BadInput, CountsOfSetsListsAndTablesThatTheBytesCannotHoldSizeNothing) {
    const BadCase named[] = {
        {"capability count of 2^28", [] { return Hex(kTag + "FD 01 85 3C 00 81 80 80 80 00 01 02 03 04"); },
         "unable to retrieve data"},
        {"attribute count of 2^32 - 1",
         [] {
             qz_ruz_ns::_Sbl_RUZ_Message m;
             return NamedWithTail(m, 1, Hex("8F FF FF FF 7F 01 61 01 62"));
         },
         "unable to retrieve data"},
        {"item table count of 2^32 - 1",
         [] {
             QZQAPMessage m(4);
             // ltp, then the count, "bEOD" and "seq".
             return NamedWithTail(m, 10, Hex("8F FF FF FF 7F 00 00 00 00 00 00 00 00 00 00"));
         },
         "unable to retrieve data"},
    };
    for (const BadCase& c : named) {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.bytes();
        g_largestAllocation = 0;
        try {
            Received(bytes).Release();
            ADD_FAILURE() << "no exception";
        } catch (const qz_stream_ns::StreamExceptionBase& e) {
            EXPECT_NE(std::string(e.what()).find(c.textPart), std::string::npos) << e.what();
        }
        EXPECT_LT(g_largestAllocation.load(), 64u * 1024) << "allocated from a count";
    }

    // A connection request whose capability attachment announces 127 values in none: the
    // attachment cannot be decoded, and the request is read without it.
    ConnReq request;
    request.capabilities.m_capabilities = {3};
    std::string bytes = Named(request);
    const size_t at = bytes.find(Hex("FD 01 85 3C 00 01 03 00 00 00"));
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at + 5, 5, "\x7F");
    bytes[at - 5] = static_cast<char>(bytes[at - 5] - 4);  // the attachment's length, before its tag
    ConnReq back;
    g_largestAllocation = 0;
    ReadNamed(bytes, back);
    EXPECT_TRUE(back.capabilities.m_capabilities.empty());
    EXPECT_LT(g_largestAllocation.load(), 64u * 1024);

    const struct {
        const char* name;
        std::string bytes;
        std::function<void(const std::string&)> read;
    } fast[] = {
        {"capability count of 65535", Hex(kTag + "FD 01 08 00 0000 0000 FFFF 01000000"),
         [](const std::string& b) {
             ConnectionCapabilities c;
             ReadFast(b, c);
         }},
        {"reply text of 65535 bytes", Fast(*std::make_unique<ConnectReply>()).replace(12 + 904, 2, Hex("FF FF")),
         [](const std::string& b) {
             ConnectReply r;
             ReadFast(b, r);
         }},
        {"a connection request's capability count of 65535",
         Fast(*std::make_unique<ConnReq>()).replace(12 + 680 + 4, 2, Hex("FF FF")),
         [](const std::string& b) {
             ConnReq r;
             ReadFast(b, r);
         }},
    };
    for (const auto& c : fast) {
        SCOPED_TRACE(c.name);
        g_largestAllocation = 0;
        EXPECT_THROW(c.read(c.bytes), qz_stream_ns::StreamUnderflow);
        EXPECT_LT(g_largestAllocation.load(), 64u * 1024);
    }
}

}  // namespace
