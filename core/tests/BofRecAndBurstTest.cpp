#include "core/BofRec.h"
#include "core/PriceBurst.h"
#include "core/tests/RecordsTestSupport.h"
#include "stream/DOVFactoryRegistry.h"

namespace {

using namespace core_test;
using qz_core_ns::BofRec;
using qz_core_ns::PriceBurst;
using qz_core_ns::SAR_BofRec;

TEST(BofRec, WithoutPayload) {
    BofRec r;
    r.m_recordType = 2;
    r.m_sinkSequenceNumber = -1;
    r.m_sourceSequenceNumber = 9;
    const std::string bytes = Named(r);
    EXPECT_EQ(ToHex(bytes), ToHex(NamedHeader("3D 00") + Hex("00 00 02000000 FFFFFFFF 09000000")));
    BofRec back;
    ReadNamed(bytes, back);
    EXPECT_EQ(back.Payload(), nullptr);
    EXPECT_EQ(back.m_sourceSequenceNumber, 9);
    EXPECT_THROW(Fast(r), std::logic_error);
}

TEST(BofRec, PayloadOfAnUncopiedClassBecomesAnEmptyRecord) {
    BofRec r;
    auto* header = new qz_core_ns::Header();
    header->trnCode() = 700;
    r.SetPayload(header, false);
    r.m_recordType = 4;
    BofRec back;
    ReadNamed(Named(r), back);
    ASSERT_NE(back.Payload(), nullptr);
    EXPECT_EQ(back.TypedPayload(), back.Payload());
    EXPECT_EQ(dynamic_cast<qz_core_ns::Header&>(*back.Payload()).trnCode(), 700);
    BofRec copy(back);
    ASSERT_NE(copy.Payload(), nullptr);
    EXPECT_EQ(copy.TypedPayload(), copy.Payload());
    EXPECT_EQ(dynamic_cast<qz_core_ns::Header&>(*copy.Payload()).trnCode(), 0);
    EXPECT_EQ(copy.m_recordType, 4);
    delete header;
}

TEST(BofRec, InstalledCopyCarriesTheContents) {
    // A stand-in for a class defined above this library: the order class code.
    ASSERT_FALSE(qz_core_ns::InstallBofRecPayloadCopy(7, nullptr));
    int calls = 0;
    static int* s_calls = &calls;
    ASSERT_TRUE(qz_core_ns::InstallBofRecPayloadCopy(
        159, [](qz_stream_ns::Streamable&, const qz_stream_ns::Streamable&) { ++*s_calls; }));
    BofRec r;
    BofRec copy(r);  // no payload: nothing to copy
    EXPECT_EQ(calls, 0);
    qz_core_ns::InstallBofRecPayloadCopy(159, nullptr);
}

TEST(SAR_BofRec, CountsAndCapacity) {
    SAR_BofRec fresh;
    BofRec element;
    const std::string body = Named(element).substr(8);
    EXPECT_EQ(ToHex(Named(fresh)), ToHex(Hex("444F5601 9300 853C 02 02") + body + body));

    SAR_BofRec three;
    ReadNamed(Hex("444F5601 9300 853C 03 02") + body + body, three);
    EXPECT_EQ(three.Size(), 3u);
    try {
        SAR_BofRec one;
        ReadNamed(Hex("444F5601 9300 853C 01 02") + body + body, one);
        FAIL();
    } catch (const qz_stream_ns::StreamUnderflow& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("attempt to extract more items than available storage. # in stream=2 type:"),
                  std::string::npos);
        EXPECT_NE(text.find("BofRec [1]"), std::string::npos) << text;
    }
}

TEST(DownloadBofRecBlock, EmptyBatchReplacesAFullOne) {
    qz_core_ns::DownloadBlock<BofRec> empty;
    const std::string bytes = Named(empty);
    EXPECT_EQ(static_cast<uint8_t>(bytes.back()), 0u);
    qz_core_ns::DownloadBlock<BofRec> full;
    full.m_batch.resize(5);
    ReadNamed(Named(full), full);
    EXPECT_EQ(full.m_batch.size(), 5u);
    ReadNamed(bytes, full);
    EXPECT_TRUE(full.m_batch.empty());
    EXPECT_EQ(full.GetVerClsId().GetClassCode(), 317);
    EXPECT_THROW(Fast(full), std::logic_error);
}

void Fill(PriceBurst& burst, int count) {
    burst.Clear();
    for (int i = 0; i < count; ++i) burst.AddPacket();
}

TEST(PriceBurst, ReadReusesPacketsAndGrows) {
    PriceBurst source;
    Fill(source, 3);
    PriceBurst target;
    Fill(target, 5);
    target.buffer_size = 5;
    ReadNamed(Named(source), target);
    EXPECT_EQ(target.buffer_size, 3u);
    EXPECT_EQ(target.packets.size(), 5u);
    Fill(source, 8);
    ReadNamed(Named(source), target);
    EXPECT_EQ(target.buffer_size, 8u);
    EXPECT_EQ(target.packets.size(), 8u);
    PriceBurst none;
    EXPECT_EQ(ToHex(Named(none)), ToHex(NamedHeader("95 00") + Hex("00 00")));
}

TEST(PriceBurst, TrimsAfterFiftyUnderusedClears) {
    PriceBurst burst;
    Fill(burst, 100);
    burst.Clear();
    for (int i = 0; i < 48; ++i) burst.Clear();
    EXPECT_EQ(burst.packets.size(), 100u);  // 49 underused clears
    Fill(burst, 25);                         // 50th clear, but 25 is a quarter: restart
    burst.Clear();
    EXPECT_EQ(burst.packets.size(), 100u);
    for (int i = 0; i < 49; ++i) burst.Clear();
    EXPECT_EQ(burst.packets.size(), 100u);
    burst.Clear();
    EXPECT_EQ(burst.packets.size(), 75u);
}

TEST(PriceBurst, PoolHandsOutTheLastReturnedFirstAndShowsNothingOfItsUse) {
    auto* factory = qz_stream_ns::DOVFactoryRegistry::Find(qz_stream_ns::VerClsId(149));
    ASSERT_NE(factory, nullptr);
    auto* a = dynamic_cast<PriceBurst*>(factory->Create());
    auto* b = dynamic_cast<PriceBurst*>(factory->Create());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->SetAttachment(5, "old");
    a->AddPacket();
    a->AddPacket();
    factory->Destroy(a);
    factory->Destroy(b);
    EXPECT_EQ(factory->Create(), b);
    PriceBurst* again = dynamic_cast<PriceBurst*>(factory->Create());
    ASSERT_EQ(again, a);
    EXPECT_EQ(again->buffer_size, 0u);
    EXPECT_EQ(again->Attachments().Count(), 0u);
    PriceBurst fresh;
    EXPECT_EQ(Named(*again), Named(fresh));
    factory->Destroy(again);
    factory->Destroy(b);
    EXPECT_THROW(Fast(fresh), std::logic_error);
}

}  // namespace
