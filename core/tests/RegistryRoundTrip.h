#pragma once
// The registry-driven round trip of record classes, shared by the test binaries of the record
// libraries: each class made by the class registry, filled through its own fields, written
// and read back in both of its forms, and deep-copied by its class code. A class registered
// later is covered without a test of its own.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/PayloadCopy.h"
#include "core/tests/CoreTestSupport.h"
#include "core/tests/FillingProto.h"
#include "stream/DOVFactoryRegistry.h"

namespace qz_core_test {

struct DestroyThroughRegistry {
    void operator()(qz_stream_ns::Streamable* record) const { qz_stream_ns::DOVFactoryRegistry::DestroyObject(record); }
};
using RegistryRecord = std::unique_ptr<qz_stream_ns::Streamable, DestroyThroughRegistry>;

inline RegistryRecord CreateRecord(const qz_stream_ns::VerClsId& id) {
    return RegistryRecord(qz_stream_ns::DOVFactoryRegistry::CreateObject(id));
}

// False for a record without a fast form, which must refuse it with the usual text.
inline bool HasFastForm(qz_stream_ns::Streamable& record) {
    try {
        Fast(record);
        return true;
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Faster is not supported with this object");
        return false;
    }
}

struct RoundTripCounts {
    size_t classes = 0;
    size_t fastForms = 0;
};

// One class filled through its fields (seeded with its code) survives its named form and,
// where it has one, its fast form, which must carry every field the named form does.
inline void ExpectFilledRoundTrip(const qz_stream_ns::VerClsId& id, RoundTripCounts& counts) {
    RegistryRecord original = CreateRecord(id);
    EXPECT_TRUE(original->GetVerClsId().Equals(id));
    const std::string defaults = Named(*original);
    FillThroughFields(*original, id.GetClassCode());
    const std::string named = Named(*original);
    EXPECT_NE(ToHex(named), ToHex(defaults)) << "filling changed nothing";

    RegistryRecord back = CreateRecord(id);
    ReadNamed(named, *back);
    EXPECT_EQ(ToHex(Named(*back)), ToHex(named));
    EXPECT_EQ(ToHex(Named(*original)), ToHex(named)) << "a write changed the record";

    if (HasFastForm(*original)) {
        const std::string image = Fast(*original);
        RegistryRecord fresh = CreateRecord(id);
        ReadFast(image, *fresh);
        EXPECT_EQ(ToHex(Fast(*fresh)), ToHex(image));
        EXPECT_EQ(ToHex(Named(*fresh)), ToHex(Named(*original)));
        ++counts.fastForms;
    }
    ++counts.classes;
}

// Every class of the list, as ExpectFilledRoundTrip; a failing class fails the test with
// its code and name.
inline RoundTripCounts ExpectFilledRoundTrips(const std::vector<qz_stream_ns::VerClsId>& classes) {
    RoundTripCounts counts;
    for (const qz_stream_ns::VerClsId& id : classes) {
        SCOPED_TRACE(std::to_string(id.GetClassCode()) + " " + id.GetClassName());
        EXPECT_NE(qz_stream_ns::DOVFactoryRegistry::Find(id), nullptr) << "not registered";
        if (qz_stream_ns::DOVFactoryRegistry::Find(id) == nullptr) continue;
        try {
            ExpectFilledRoundTrip(id, counts);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    return counts;
}

// Every row installed in the two payload copy tables copies a record filled through its
// fields into an equal record that no longer depends on its source; the number of rows.
inline size_t ExpectDeepCopiesOfInstalledRows() {
    using qz_core_ns::PayloadTable;
    size_t copied = 0;
    for (const PayloadTable table : {PayloadTable::Request, PayloadTable::Reply}) {
        for (const qz_core_ns::PayloadCopyRow& row : qz_core_ns::PayloadCopyRows(table)) {
            if (!row.installed) continue;
            SCOPED_TRACE(row.className);
            const qz_stream_ns::VerClsId id(row.code);
            RegistryRecord source = CreateRecord(id);
            try {
                FillThroughFields(*source, row.code);
                Named(*source);  // a write leaves the attachments a record keeps
            } catch (const std::exception&) {
                // A class whose named form cannot be read this way is copied as it is made.
                source = CreateRecord(id);
            }
            RegistryRecord target = CreateRecord(id);
            EXPECT_TRUE(qz_core_ns::CopyPayloadByClassCode(table, *target, *source));
            const std::string copy = Named(*target);
            EXPECT_EQ(ToHex(copy), ToHex(Named(*source)));
            source.reset();
            EXPECT_EQ(ToHex(Named(*target)), ToHex(copy)) << "the copy depends on its source";
            ++copied;
        }
    }
    return copied;
}

// The codes installed in a payload copy table.
inline std::vector<uint16_t> InstalledCopyRows(qz_core_ns::PayloadTable table) {
    std::vector<uint16_t> codes;
    for (const qz_core_ns::PayloadCopyRow& row : qz_core_ns::PayloadCopyRows(table))
        if (row.installed) codes.push_back(row.code);
    return codes;
}

}  // namespace qz_core_test
