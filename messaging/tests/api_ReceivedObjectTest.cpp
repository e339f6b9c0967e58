// Rebuilding received payloads into records or opaque payloads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "coreutils/tests/CoreLogCapture.h"
#include "api_TestRecord.h"
#include "messaging/api/CallbackErrors.h"
#include "messaging/api/ReceivedObject.h"
#include "stream/FastStreamBuffer.h"
#include "stream/StreamContext.h"

using namespace qz_stream_ns;
using qz_stream_ns::detail::ReceivedObject;

namespace {

TEST(ReceivedObject, RecordPayloadIsRebuiltAsAnEqualRecord) {
    api_testing::ApiRecord sent;
    sent.number = -77;
    sent.text = "trader limits";
    const std::string bytes = api_testing::Written(sent);
    ASSERT_EQ(bytes.substr(0, 3), "DOV");
    for (uint32_t chunk : {3u, 5u, 4096u}) {
        api_testing::ChunkedPayload payload(bytes, chunk);
        ReceivedObject object;
        ASSERT_TRUE(object.Build(payload)) << chunk;
        ASSERT_TRUE(object.IsRecord());
        auto* got = dynamic_cast<api_testing::ApiRecord*>(object.Get());
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->number, sent.number);
        EXPECT_EQ(got->text, sent.text);
    }
}

TEST(ReceivedObject, OtherPayloadsArriveWholeAsOpaque) {
    const std::string big = [] {
        std::string s(3000, '\0');
        for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + i % 26);
        return s;
    }();
    struct Case {
        std::string bytes;
        uint32_t chunk;
    } cases[] = {{"VI", 1024}, {"DO", 1024}, {"", 1024}, {"plain text", 3}, {big, 1000}, {std::string("D\0V", 3), 8}};
    for (const auto& c : cases) {
        api_testing::ChunkedPayload payload(c.bytes, c.chunk);
        ReceivedObject object;
        ASSERT_TRUE(object.Build(payload));
        EXPECT_FALSE(object.IsRecord());
        auto* opaque = dynamic_cast<DOVmOpaque*>(object.Get());
        ASSERT_NE(opaque, nullptr);
        EXPECT_EQ(opaque->Payload(), c.bytes);
    }
}

TEST(ReceivedObject, UnreadableRecordsAreReportedAndNotBuilt) {
    api_testing::ApiRecord sent;
    std::string unknown = api_testing::Written(sent);
    const uint16_t code = api_testing::kUnregisteredCode;
    std::memcpy(&unknown[4], &code, 2);
    std::string truncated = api_testing::Written(sent);
    truncated.resize(truncated.size() - 2);
    const std::string notARecord = "DOV: just text";
    const std::string* const payloads[] = {&unknown, &truncated, &notARecord};
    for (const std::string* bytes : payloads) {
        CoreLogCapture::Instance().Take();
        api_testing::ChunkedPayload payload(*bytes, 64);
        ReceivedObject object;
        EXPECT_FALSE(object.Build(payload));
        EXPECT_EQ(object.Get(), nullptr);
        const auto lines = CoreLogCapture::Instance().Take();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].id, 10000709u);
        EXPECT_EQ(lines[0].severity, -1);
        EXPECT_EQ(lines[0].text.rfind("DOVMessaging, line: 834 ", 0), 0u) << lines[0].text;
    }
}

// A payload in one buffer is read where it lies, one spread over several through the reader:
// an unreadable record is reported with the same line either way.
TEST(ReceivedObject, AnUnreadableRecordIsReportedAlikeInOneBufferOrSeveral) {
    api_testing::ApiRecord sent;
    sent.text = "trader limits";
    std::string unknown = api_testing::Written(sent);
    const uint16_t code = api_testing::kUnregisteredCode;
    std::memcpy(&unknown[4], &code, 2);
    std::string truncated = api_testing::Written(sent);
    truncated.resize(truncated.size() - 2);
    const std::string headerOnly = api_testing::Written(sent).substr(0, 6);
    const std::string* const payloads[] = {&unknown, &truncated, &headerOnly};
    for (const std::string* bytes : payloads) {
        std::string texts[2];
        const uint32_t chunks[] = {4096, 3};
        for (int i = 0; i < 2; ++i) {
            qz_stream_ns::detail::ResetDOVMessagingLineCounts();
            CoreLogCapture::Instance().Take();
            api_testing::ChunkedPayload payload(*bytes, chunks[i]);
            ReceivedObject object;
            EXPECT_FALSE(object.Build(payload));
            const auto lines = CoreLogCapture::Instance().Take();
            ASSERT_EQ(lines.size(), 1u);
            texts[i] = lines[0].text;
        }
        EXPECT_EQ(texts[0], texts[1]);
    }
    qz_stream_ns::detail::ResetDOVMessagingLineCounts();
}

// A peer that sends bad records without end writes a bounded number of lines, each naming
// where the record came from.
TEST(ReceivedObject, UnreadableRecordsAreLoggedRateLimitedWithTheirOrigin) {
    api_testing::ApiRecord sent;
    std::string unknown = api_testing::Written(sent);
    const uint16_t code = api_testing::kUnregisteredCode;
    std::memcpy(&unknown[4], &code, 2);
    qz_stream_ns::detail::ResetDOVMessagingLineCounts();
    CoreLogCapture::Instance().Take();
    for (int i = 0; i < 20000; ++i) {
        api_testing::ChunkedPayload payload(unknown, 64);
        ReceivedObject object;
        EXPECT_FALSE(object.Build(payload, [] { return std::string(" (subject BAD.SUBJECT, reply address _INBOX.7)"); }));
    }
    const auto lines = CoreLogCapture::Instance().Take();
    qz_stream_ns::detail::ResetDOVMessagingLineCounts();
    ASSERT_EQ(lines.size(), 20u + 20u);  // the first 20, then the 1000th .. the 20000th
    for (const auto& l : lines)
        EXPECT_NE(l.text.find(" (subject BAD.SUBJECT, reply address _INBOX.7)"), std::string::npos) << l.text;
    EXPECT_EQ(lines[0].text.find("[report"), std::string::npos);
    EXPECT_NE(lines.back().text.find("[report 20000 of this line; every 1000th is logged]"), std::string::npos)
        << lines.back().text;
}

TEST(ReceivedObject, RecordGoesBackToItsFactory) {
    api_testing::ApiRecord sent;
    const std::string bytes = api_testing::Written(sent);
    const int before = api_testing::ApiRecord::live.load();
    {
        api_testing::ChunkedPayload payload(bytes, 16);
        ReceivedObject object;
        ASSERT_TRUE(object.Build(payload));
        EXPECT_EQ(api_testing::ApiRecord::live.load(), before + 1);
        api_testing::ChunkedPayload again(bytes, 16);
        ASSERT_TRUE(object.Build(again));  // a second build disposes of the first record
        EXPECT_EQ(api_testing::ApiRecord::live.load(), before + 1);
    }
    EXPECT_EQ(api_testing::ApiRecord::live.load(), before);
}

// A delivery thread reads opaque records into the one it keeps: each payload read whole and
// nothing of the one before left over; records of other classes, payloads spread over several
// buffers and unreadable ones are built (or refused and reported) as without it, and leave the
// kept one as it is.
TEST(ReceivedObject, OpaqueRecordsAreReadIntoTheKeptOneAndAllElseAsBefore) {
    auto opaque = [](const std::string& text) {
        DOVmOpaque record(text.data(), text.size());
        FastStreamBuffer buffer(0, true);
        StreamContext ctx(buffer, true);
        record.Stream(ctx, kStreamWrite);
        return buffer.ToString();
    };
    api_testing::ApiRecord other;
    other.number = 5;
    other.text = "other";
    std::string truncated = opaque("cut short");
    truncated.resize(truncated.size() - 3);
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t chunk;
        bool intoKept;    // read into the kept record
        std::string text;  // the opaque payload, when it is one
        bool built;
    } cases[] = {
        {"long", opaque(std::string(300, 'L')), 4096, true, std::string(300, 'L'), true},
        {"shorter", opaque("x"), 4096, true, "x", true},
        {"another class", api_testing::Written(other), 4096, false, "", true},
        {"empty", opaque(""), 4096, true, "", true},
        {"over several buffers", opaque("spread over"), 5, false, "spread over", true},
        {"cut short", truncated, 4096, false, "", false},
        {"after", opaque("after"), 4096, true, "after", true},
    };
    detail::KeptOpaque kept;
    DOVmOpaque* first = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreLogCapture::Instance().Take();
        api_testing::ChunkedPayload payload(c.bytes, c.chunk);
        ReceivedObject object;
        ASSERT_EQ(object.Build(payload, nullptr, &kept), c.built);
        EXPECT_EQ(CoreLogCapture::Instance().Take().size(), c.built ? 0u : 1u);
        if (!c.built) continue;
        ASSERT_TRUE(kept.record);
        if (first == nullptr) first = kept.record.get();
        EXPECT_EQ(kept.record.get(), first);  // one kept record throughout
        EXPECT_EQ(object.Get() == kept.record.get(), c.intoKept);
        if (c.name == std::string("another class")) {
            auto* got = dynamic_cast<api_testing::ApiRecord*>(object.Get());
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->text, "other");
            continue;
        }
        auto* got = dynamic_cast<DOVmOpaque*>(object.Get());
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->Payload(), c.text);
    }
}

}  // namespace
