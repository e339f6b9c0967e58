// Every class of this library, driven by the class registry: filled through its own fields,
// written and read back in both forms, and deep-copied by its class code. A class registered
// later is covered without a test of its own.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>

#include "core/PayloadCopy.h"
#include "orders/tests/FillingProto.h"
#include "orders/tests/OrdersTestSupport.h"
#include "stream/DOVFactoryRegistry.h"
#include "stream/tests/ClassCodeTable.h"

using namespace qz_stream_ns;
using namespace orders_test;
using qz_core_ns::PayloadTable;

namespace {

struct Destroy {
    void operator()(Streamable* record) const { DOVFactoryRegistry::DestroyObject(record); }
};
using Record = std::unique_ptr<Streamable, Destroy>;

Record Create(uint16_t code) { return Record(DOVFactoryRegistry::CreateObject(VerClsId(code))); }

// The classes of the order records: those of the subsystem in the class-code table and their
// two arrays, without the carrier and its batch, which the core library defines.
std::set<uint16_t> OrderClassCodes() {
    std::set<uint16_t> codes;
    for (const auto& e : qz_stream_test::kClassCodeTable)
        if ((e.subsystem == 8 || e.code == 139 || e.code == 151) && e.code != 61 && e.code != 317) codes.insert(e.code);
    return codes;
}

bool Registered(uint16_t code) { return DOVFactoryRegistry::Find(VerClsId(code)) != nullptr; }

bool HasFastForm(Streamable& record) {
    try {
        Fast(record);
        return true;
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Faster is not supported with this object");
        return false;
    }
}

TEST(OrdersRoundTrip, EveryClassFilledThroughItsFieldsSurvivesBothForms) {
    size_t classes = 0, fastForms = 0;
    for (uint16_t code : OrderClassCodes()) {
        ASSERT_TRUE(Registered(code)) << code;
        SCOPED_TRACE(code);
        Record original = Create(code);
        ASSERT_EQ(original->GetVerClsId().GetClassCode(), code);
        const std::string defaults = Named(*original);
        FillThroughFields(*original, code);
        const std::string named = Named(*original);
        EXPECT_NE(ToHex(named), ToHex(defaults)) << "filling changed nothing";

        Record back = Create(code);
        ReadNamed(named, *back);
        EXPECT_EQ(ToHex(Named(*back)), ToHex(named));
        EXPECT_EQ(ToHex(Named(*original)), ToHex(named)) << "a write changed the record";

        if (HasFastForm(*original)) {
            const std::string image = Fast(*original);
            Record fresh = Create(code);
            ReadFast(image, *fresh);
            EXPECT_EQ(ToHex(Fast(*fresh)), ToHex(image));
            // The fast form carries every field the named form does.
            EXPECT_EQ(ToHex(Named(*fresh)), ToHex(Named(*original)));
            ++fastForms;
        }
        ++classes;
    }
    EXPECT_GE(classes, 27u);
    EXPECT_GE(fastForms, 21u);
}

TEST(OrdersRoundTrip, DeepCopyByClassCodeGivesAnEqualIndependentRecord) {
    size_t copied = 0;
    for (const PayloadTable table : {PayloadTable::Request, PayloadTable::Reply}) {
        for (const qz_core_ns::PayloadCopyRow& row : qz_core_ns::PayloadCopyRows(table)) {
            if (!row.installed) continue;
            SCOPED_TRACE(row.className);
            Record source = Create(row.code);
            try {
                FillThroughFields(*source, row.code);
                Named(*source);  // a write leaves the attachments a record keeps
            } catch (const std::exception&) {
                // A class whose named form cannot be read this way is copied as it is made.
                source = Create(row.code);
            }
            Record target = Create(row.code);
            ASSERT_TRUE(qz_core_ns::CopyPayloadByClassCode(table, *target, *source));
            const std::string copy = Named(*target);
            EXPECT_EQ(ToHex(copy), ToHex(Named(*source)));
            source.reset();
            EXPECT_EQ(ToHex(Named(*target)), ToHex(copy)) << "the copy depends on its source";
            ++copied;
        }
    }
    EXPECT_GE(copied, 40u);
}

TEST(OrdersRoundTrip, EveryCopyRowOfTheOrderClassesIsInstalled) {
    const std::set<uint16_t> request = {25, 37, 45, 159, 161, 165, 167, 169, 175};
    const std::set<uint16_t> reply = {67, 69, 107, 139, 151, 159, 165, 167, 169, 177, 179, 189, 489, 495};
    for (const auto& [table, codes] : {std::pair{PayloadTable::Request, request}, std::pair{PayloadTable::Reply, reply}}) {
        std::set<uint16_t> installed;
        for (const qz_core_ns::PayloadCopyRow& row : qz_core_ns::PayloadCopyRows(table))
            if (row.installed) installed.insert(row.code);
        for (uint16_t code : codes) EXPECT_EQ(installed.count(code), 1u) << code;
    }
}

}  // namespace
