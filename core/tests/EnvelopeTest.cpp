// Envelopes: ownership of the payload, its stream form and the deep copy by class code.
#include <gtest/gtest.h>

#include "core/BlindCarrier.h"
#include "core/CatalogueReplies.h"
#include "core/PayloadCopy.h"
#include "core/SAR_Arrays.h"
#include "core/tests/CoreTestSupport.h"

using namespace qz_core_ns;
using namespace qz_core_test;
using qz_stream_ns::CoreClass;
using qz_stream_ns::DOVFactoryRegistry;
using qz_stream_ns::Streamable;
using qz_stream_ns::VerClsId;

namespace {

// A payload of the class with an attachment that only a copy of its contents carries.
Streamable* MarkedPayload(uint16_t code) {
    Streamable* p = DOVFactoryRegistry::CreateObject(VerClsId(code));
    dynamic_cast<CoreClass&>(*p).SetAttachment(999, "marked");
    return p;
}

bool IsMarked(const Streamable& p) {
    std::string value;
    return dynamic_cast<const CoreClass&>(p).GetAttachment(999, value) && value == "marked";
}

TEST(PayloadCopy, EveryInstalledRowCopiesDeeplyAndOthersGiveAFreshPayload) {
    size_t copied = 0;
    for (PayloadTable table : {PayloadTable::Request, PayloadTable::Reply}) {
        for (const PayloadCopyRow& row : PayloadCopyRows(table)) {
            SCOPED_TRACE(row.className);
            if (DOVFactoryRegistry::Find(VerClsId(row.code)) == nullptr) {
                EXPECT_FALSE(row.installed);
                continue;
            }
            Streamable* source = MarkedPayload(row.code);
            const Streamable* copyPayload = nullptr;
            if (table == PayloadTable::Reply) {
                Reply original(source);
                original.header.requestId() = 31;
                Reply copy(original);
                ASSERT_NE(copy.Payload(), nullptr);
                EXPECT_NE(copy.Payload(), source);
                EXPECT_TRUE(copy.OwnsPayload());
                EXPECT_EQ(copy.payloadView, copy.Payload());
                EXPECT_EQ(copy.header.requestId(), 31);
                EXPECT_EQ(copy.Payload()->GetVerClsId().GetClassCode(), row.code);
                EXPECT_EQ(IsMarked(*copy.Payload()), row.installed);
                copyPayload = copy.Payload();
            } else {
                Request original(source);
                Request copy;
                copy = original;
                ASSERT_NE(copy.Payload(), nullptr);
                EXPECT_NE(copy.Payload(), source);
                EXPECT_EQ(copy.Payload()->GetVerClsId().GetClassCode(), row.code);
                EXPECT_EQ(IsMarked(*copy.Payload()), row.installed);
                copyPayload = copy.Payload();
            }
            EXPECT_NE(copyPayload, nullptr);
            copied += row.installed ? 1 : 0;
            DOVFactoryRegistry::DestroyObject(source);
        }
    }
    EXPECT_GE(copied, 20u);
}

TEST(PayloadCopy, ClassOutsideTheTablesGivesAnEmptyPayloadOfItsClass) {
    Tick tick;
    tick.iPrice = 5;
    Reply original(&tick);
    original.header.trnCode() = 77;
    Reply copy(original);
    ASSERT_NE(copy.Payload(), nullptr);
    EXPECT_EQ(dynamic_cast<Tick&>(*copy.Payload()).iPrice, 0);
    EXPECT_EQ(copy.header.trnCode(), 77);
}

TEST(PayloadCopy, ArrayElementsAreIndependentCopies) {
    SAR_Account source(3);
    source[1].iExchange = 4;
    Reply original(&source);
    Reply copy(original);
    auto& copied = dynamic_cast<SAR_Account&>(*copy.Payload());
    ASSERT_EQ(copied.Size(), 3u);
    EXPECT_EQ(copied[1].iExchange, 4);
    copied[1].iExchange = 9;
    EXPECT_EQ(source[1].iExchange, 4);
}

TEST(PayloadCopy, AssigningReusesTheTargetsPayloadOfTheSameClass) {
    Integer a;
    a.i = 5;
    Request source(&a);
    Request target;
    target = source;
    Streamable* kept = target.Payload();
    a.i = 6;
    target = source;
    EXPECT_EQ(target.Payload(), kept);
    EXPECT_EQ(dynamic_cast<Integer&>(*kept).i, 6);
    // A source without payload leaves the target's payload in place.
    Request empty;
    target = empty;
    EXPECT_EQ(target.Payload(), kept);
}

TEST(PayloadCopy, InstallingIsLimitedToTheRowsOfTheTable) {
    EXPECT_FALSE(InstallPayloadCopy(PayloadTable::Reply, 181, &CopyRecordAs<Tick>));
    EXPECT_FALSE(InstallPayloadCopy(PayloadTable::Request, 131, &CopyRecordAs<Tick>));
    EXPECT_TRUE(InstallPayloadCopy(PayloadTable::Reply, 131, &CopyRecordAs<SAR_WanStatusReply>));
}

TEST(Envelope, NullPayloadTravelsAsAnEmptyString) {
    Request r;
    const std::string bytes = Named(r);
    Request back;
    ReadNamed(bytes, back);
    EXPECT_EQ(back.Payload(), nullptr);
    EXPECT_EQ(back.GetPayload().GetVerClsId().GetClassCode(), 0);
}

TEST(Envelope, ReadingIntoABorrowedPayloadFillsTheCallersRecord) {
    Integer sent;
    sent.i = 41;
    Request out(&sent);
    out.header.extensionValue() = 3;
    const std::string bytes = Named(out);
    Integer mine;
    Request in(&mine);
    ReadNamed(bytes, in);
    EXPECT_EQ(mine.i, 41);
    EXPECT_FALSE(in.OwnsPayload());
    EXPECT_EQ(in.Payload(), &mine);
    EXPECT_EQ(in.header.extensionValue(), 3u);
    EXPECT_EQ(in.Attachments().Count(), 0u);
}

TEST(Envelope, ReceivedEnvelopeOwnsItsPayload) {
    WanStatusReply row;
    row.iStatus = 1;
    Reply out(&row);
    qz_stream_ns::FactoryCreatedObject received = Received(Named(out));
    auto& reply = dynamic_cast<Reply&>(*received.Object());
    EXPECT_TRUE(reply.OwnsPayload());
    EXPECT_EQ(dynamic_cast<WanStatusReply&>(*reply.payloadView).iStatus, 1);
    received.Release();
}

TEST(Envelope, FastFormIsRefused) {
    Request r;
    EXPECT_THROW(Fast(r), std::logic_error);
}

}  // namespace
