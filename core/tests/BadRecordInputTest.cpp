// Bad counts and lengths in received status packets, login requests and DH parameter records:
// each is refused with a stream exception before anything is sized from the count.
#include <gtest/gtest.h>

#include "core/tests/CoreFuzzEntry.h"
#include "core/tests/RecordsTestSupport.h"

namespace {

using namespace core_test;

struct BadInput {
    const char* name;
    std::string bytes;
    bool fast;  // read as the fast form of the record named by the code, else by the registry
    uint16_t code;
    const char* text;  // part of the exception's text
};

std::vector<BadInput> Cases() {
    const std::string loginFields(Hex("00 00 00 00 00 00000000 00 00 00 E7030000 00000000 00000000 00 00000000 00000000 00 "
                                      "00000000 00000000 00 00 00 00 00"));
    return {
        {"status array larger than the bytes", Hex("444F5601 7700 853C FFFFFF7F"), false, 119, "unable to retrieve data"},
        {"status array count above its size", Hex("444F5601 7700 853C 01 05"), false, 119,
         "attempt to extract more items than available storage. # in stream=5"},
        {"status attachment count", Hex("444F5601 4B00 853C 8FFFFFFF7F"), false, 75, "stream underflow"},
        {"status fast attachment count", Hex("444F5601 4B00 0800 FFFF"), true, 75, "stream underflow"},
        {"status fast block past the end", Hex("444F5601 4B00 0800 0000 FFFF 0102"), true, 75,
         "unable to retrieve multiple data"},
        {"login array larger than the bytes", Hex("444F5601 7500 853C 8FFFFFFF7F"), false, 117, "stream underflow"},
        {"login blob list count", Hex("444F5601 1500 853C 00 8FFFFFFF7F"), false, 21, "stream underflow"},
        {"login user name length", Hex("444F5601 1500 853C 00 00 8FFFFFFF7F"), false, 21, "stream underflow"},
        {"login password field too long", Hex("444F5601 1500 853C 00 00 00 00 00 00 00 00000000 00 21") + std::string(33, 'x'),
         false, 21, "attempt to extract more bytes than available storage"},
        {"login fast blob count", Hex("444F5601 1500 0800 0000 0000 FFFF 0100"), true, 21, "unable to retrieve data"},
        {"login fast blob length", Hex("444F5601 1500 0800 0000 0000 0100 FFFF 41"), true, 21,
         "unable to retrieve multiple data"},
        {"login fast string length", Hex("444F5601 1500 0800 0000 0000 0000 0000 FFFF 41"), true, 21,
         "unable to retrieve multiple data"},
        {"DH parameter key count", Hex("444F5601 6900 853C 00 00 00000000 00 00000000 81 01"), false, 105,
         "attempt to extract more items than available storage. # in stream=129 type:unsigned char [128]"},
        {"DH parameter domain length", Hex("444F5601 6900 853C 00 00 00000000 00 00000000 00 00000000 8FFFFFFF7F"), false,
         105, "stream underflow"},
        {"DH parameter fast block", Hex("444F5601 6900 0800 0000 9002") + std::string(100, 'A'), true, 105,
         "unable to retrieve multiple data"},
    };
    static_cast<void>(loginFields);
}

template <class T>
void ReadFastAs(const std::string& bytes) {
    T record;
    ReadFast(bytes, record);
}

TEST(BadRecordInput, RefusedWithStreamExceptions) {
    for (const BadInput& c : Cases()) {
        try {
            if (!c.fast) {
                qz_stream_ns::FastStreamBuffer input(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
                qz_stream_ns::StreamContext ctx(input, false);
                qz_stream_ns::DOVFactoryRegistry::CreateFromStream(ctx).Release();
            } else if (c.code == 75) {
                ReadFastAs<qz_core_ns::StatusPKT>(c.bytes);
            } else if (c.code == 21) {
                ReadFastAs<qz_core_ns::LoginReq>(c.bytes);
            } else {
                ReadFastAs<qz_core_ns::DHParam>(c.bytes);
            }
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const qz_stream_ns::StreamExceptionBase& e) {
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << c.name << ": " << e.what();
        }
        qz_core_test::RunCoreInput(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    }
}

}  // namespace
