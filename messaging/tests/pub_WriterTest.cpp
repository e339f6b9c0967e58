// A publisher's message as it is prepared and streamed into the buffers of a pool made as the
// daemon makes it (without the daemon).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ShmTestSupport.h"
#include "api_TestRecord.h"
#include "messaging/api/ReceivedMessage.h"
#include "messaging/QZMException.h"
#include "messaging/client/LocalPublisherManager.h"
#include "messaging/client/Publisher.h"
#include "messaging/client/QZMPublisherBase.h"
#include "messaging/client/StreamingDataBufferWriter.h"
#include "messaging/ipc/PoolManager.h"
#include "messaging/ipc/QZMPool.h"
#include "messaging/message/MessageLayout.h"
#include "messaging/smq/Queue.h"
#include "messaging/util/Singleton.h"
#include "stream/StreamContext.h"
#include "stream/StreamExceptions.h"

using namespace qzm::message;
using qzm::client::cPublisher;
using qzm::client::cStreamingDataBufferWriter;

namespace {

constexpr uint32_t kMarkerByte = 0xAB;

class PubWriter : public ::testing::Test {
protected:
    void MakePool(uint32_t buffers, uint32_t bufferSize) {
        qz_smq_ns::PoolParameters p = shm_testing::SmallPool(buffers, bufferSize, 40, 9000);
        p.exactSize = true;
        int rc = -1, err = 0;
        qz_smq_ns::PoolOptions o = shm_testing::NoWait();
        m_pool = qz_smq_ns::CreatePool(m_name, p, &rc, &err, &o);
        ASSERT_TRUE(m_pool);
        ASSERT_TRUE(m_subMgr.Create(m_pool, qzm::ipc::SubMgrQueueName().c_str(), qz_smq_ns::kQueueOpen, 0xFFFFFFFFu));
        for (const std::string& name : {qzm::ipc::PGMOutMgrQueueName(), qzm::ipc::StatsQueueName()}) {
            qz_smq_ns::QueueRef q;
            q.Create(m_pool, name.c_str(), qz_smq_ns::kQueueOpen, 0xFFFFFFFFu);
        }
        ASSERT_TRUE(qzm::ipc::cPoolManager::Instance()->Connect(m_name, false, &o));
        ASSERT_TRUE(qzm::subscription::cLocalPublisherManager::Instance()->Open());
        m_room = m_pool->UsableBufferSize();
        MarkBufferEnds();
    }
    void TearDown() override { qzm::util::SingletonRegistry::DestroyInstance(); }

    // Every buffer gets marker bytes from the end of its room to the end of its slot.
    void MarkBufferEnds() {
        std::vector<sIPCMessagePtr> all;
        for (;;) {
            sIPCMessagePtr h;
            if (!m_pool->AllocateSlot(&h, 0)) break;
            std::memset(h.Payload() + m_room, kMarkerByte, m_pool->BufferStride() - 28 - m_room);
            all.push_back(std::move(h));
        }
    }
    uint32_t FreeBuffers() const {
        return qz_smq_ns::ListCount(std::atomic_ref<uint64_t>(m_pool->Header()->freeBuffers.word).load());
    }
    bool MarksIntact(uint8_t* buffer) const {
        const uint8_t* p = buffer + kOptionBlockOffset + m_room;
        for (uint32_t i = 0; i < m_pool->BufferStride() - 28 - m_room; ++i)
            if (p[i] != kMarkerByte) return false;
        return true;
    }

    void Prepare(cPublisher& publisher, sIPCMessagePtr* message, const char* subject = "_LOCAL.DODOD.Palvoren2Client") {
        ASSERT_TRUE(publisher.InitializePublisher(cSubject(subject, 7), false, -1));
        ASSERT_TRUE(qzm::client::InitIPCDataMessage(qzm::ipc::cPoolManager::Instance()->GetPool()->Pool(), message, 0));
        ASSERT_TRUE(publisher.InitializeMessage(message, nullptr, nullptr));
    }

    // The buffers of the chain with the bytes of data each holds.
    std::vector<std::pair<uint8_t*, uint32_t>> Chain(const sIPCMessagePtr& message) {
        std::vector<std::pair<uint8_t*, uint32_t>> out;
        uint8_t* b = message.Buffer();
        uint32_t here = 0;
        DataMessageView(b, m_room).Payload(&here);
        out.emplace_back(b, here);
        while (m_pool->NextChainedBuffer(&b) != nullptr) {
            ContinuationData(b, m_room, &here);
            out.emplace_back(b, here);
        }
        return out;
    }

    qz_platform_testing::TestEnvironment m_env;
    std::string m_name = "W" + std::to_string(::getpid());
    qz_smq_ns::MMSharedPoolPtr m_pool;
    qz_smq_ns::QueueRef m_subMgr;
    uint32_t m_room = 0;
};

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
    return s;
}

TEST_F(PubWriter, TwelveBytesThroughThePublisherMatchTheFixture) {
    MakePool(16, 4096);
    cPublisher publisher;
    sIPCMessagePtr message;
    Prepare(publisher, &message);
    const std::string payload("DOV\x01\x00\x2a\x02\xbc\x00\x00\x00\x05", 12);
    {
        cStreamingDataBufferWriter writer(&message, 1460);
        ASSERT_TRUE(writer.Write(payload.data(), 12));
    }
    const uint8_t* b = message.Buffer();
    const sOptionBlock* o = OptionBlockOf(b);
    EXPECT_EQ(reinterpret_cast<const qz_smq_ns::BufferHeader*>(b)->typeWord, 0x980000u);
    EXPECT_EQ(o->one, 1u);
    EXPECT_EQ(o->collectorOffset, 152u);
    EXPECT_EQ(o->currentLength, 557u);
    EXPECT_EQ(o->capacity, m_room);
    EXPECT_EQ(o->serviceNumber, 7u);
    EXPECT_EQ(o->transportHeaderOffset, 476u);
    EXPECT_EQ(o->messageHeaderOffset, 500u);
    EXPECT_EQ(o->subjectOffset, 512u);
    EXPECT_EQ(o->replyOffset, 0u);
    EXPECT_EQ(o->optionAreaOffset, 0u);
    EXPECT_EQ(o->lengthWordOffset, 541u);
    EXPECT_EQ(o->payloadOffset, 545u);
    const uint8_t header[12] = {'Q', 'Z', 'M', 1, 7, 3, 0, 0x20, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(OptionBytes(b) + 500, header, 12));
    EXPECT_EQ(0, std::memcmp(OptionBytes(b) + 512, "_LOCAL.DODOD.Palvoren2Client", 29));
    const uint8_t length[4] = {0, 0, 0, 12};
    EXPECT_EQ(0, std::memcmp(OptionBytes(b) + 541, length, 4));
    std::string read;
    ASSERT_TRUE(CopyPayload(m_pool.get(), b, &read));
    EXPECT_EQ(read, payload);
    EXPECT_EQ(reinterpret_cast<const qz_smq_ns::BufferHeader*>(b)->hasNext, 0);
}

TEST_F(PubWriter, ThreeThousandBytesSpanThreeBuffersOfTheMtu) {
    MakePool(16, 4096);
    cPublisher publisher;
    sIPCMessagePtr message;
    Prepare(publisher, &message);
    const std::string payload = Pattern(3000);
    {
        cStreamingDataBufferWriter writer(&message, 1460);
        // In uneven pieces, as a record's fields arrive.
        for (size_t at = 0; at < payload.size(); at += 7)
            ASSERT_TRUE(writer.Write(payload.data() + at, static_cast<uint32_t>(std::min<size_t>(7, payload.size() - at))));
    }
    const auto chain = Chain(message);
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[0].second, 476u + 1460u - 545u);  // 1391
    EXPECT_EQ(chain[1].second, 1436u);
    EXPECT_EQ(chain[2].second, 3000u - 1391u - 1436u);
    for (size_t i = 1; i < chain.size(); ++i) {
        const sOptionBlock* o = OptionBlockOf(chain[i].first);
        EXPECT_EQ(o->transportHeaderOffset, 476u);
        EXPECT_EQ(o->messageHeaderOffset, 0u);  // no message header in a continuation
        EXPECT_EQ(reinterpret_cast<const qz_smq_ns::BufferHeader*>(chain[i].first)->typeWord, kDataMessageType);
    }
    std::string read;
    ASSERT_TRUE(CopyPayload(m_pool.get(), message.Buffer(), &read));
    EXPECT_EQ(read, payload);
    EXPECT_EQ(DataMessageView(message.Buffer(), m_room).PayloadLength(), 3000u);
    // Releasing the message gives the whole chain back.
    const uint32_t freeBefore = FreeBuffers();
    message.Release();
    EXPECT_EQ(FreeBuffers(), freeBefore + 3);
}

// A record spread over several buffers is read where it lies: the reader starts in the first
// buffer itself and takes the later bytes from the chain only when the record asks for them.
TEST_F(PubWriter, ARecordOfSeveralBuffersIsReadInPlace) {
    MakePool(16, 4096);
    cPublisher publisher;
    sIPCMessagePtr message;
    Prepare(publisher, &message);
    api_testing::ApiRecord sent;
    sent.number = 7;
    sent.text = Pattern(3000);
    {
        cStreamingDataBufferWriter writer(&message, 1460);
        qz_stream_ns::StreamContext ctx(writer);
        sent.Stream(ctx, qz_stream_ns::kStreamWrite);
    }
    const auto chain = Chain(message);
    ASSERT_EQ(chain.size(), 3u);
    qz_stream_ns::detail::ReceivedMessage received;
    ASSERT_TRUE(received.Read(m_pool.get(), message.Buffer(), m_room));
    const char* first = received.FirstBufferBytes().data();
    EXPECT_GE(reinterpret_cast<const uint8_t*>(first), chain[0].first);
    EXPECT_LT(reinterpret_cast<const uint8_t*>(first), chain[0].first + m_pool->BufferStride());
    EXPECT_EQ(received.FirstBufferBytes().size(), chain[0].second);
    EXPECT_EQ(received.Remaining(), api_testing::Written(sent).size());
    // A byte of the last buffer changed after the read began reaches the record: nothing was
    // copied before the record's fields were read.
    uint32_t here = 0;
    uint8_t* last = const_cast<uint8_t*>(ContinuationData(chain[2].first, m_room, &here));
    ASSERT_NE(last, nullptr);
    last[here - 1] = 'Z';
    qz_stream_ns::detail::ReceivedObject object;
    ASSERT_TRUE(object.Build(received));
    auto* got = dynamic_cast<api_testing::ApiRecord*>(object.Get());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->number, 7);
    std::string expected = sent.text;
    expected.back() = 'Z';
    EXPECT_EQ(got->text, expected);
    EXPECT_EQ(received.Remaining(), 0u);
}

// A record's class header is appended at once when the first buffer takes it whole, and part
// by part when it crosses into the next buffer: the bytes are the stream library's either way.
TEST_F(PubWriter, ARecordHeaderAtEveryPlaceOfTheFirstBufferKeepsTheStreamBytes) {
    api_testing::ApiRecord sent;
    sent.number = 7;
    sent.text = "header";
    const std::string record = api_testing::Written(sent);
    // The first buffer holds 1391 bytes of payload at an MTU of 1460; the header is 8 bytes.
    for (uint32_t lead : {0u, 1383u, 1384u, 1385u, 1388u, 1390u, 1391u}) {
        m_name = "W" + std::to_string(::getpid()) + "h" + std::to_string(lead);
        MakePool(16, 4096);
        auto publisher = std::make_unique<cPublisher>();
        sIPCMessagePtr message;
        Prepare(*publisher, &message);
        const std::string pad = Pattern(lead);
        {
            cStreamingDataBufferWriter writer(&message, 1460);
            ASSERT_TRUE(writer.Write(pad.data(), lead)) << lead;
            qz_stream_ns::StreamContext ctx(writer);
            sent.Stream(ctx, qz_stream_ns::kStreamWrite);
        }
        std::string read;
        ASSERT_TRUE(CopyPayload(m_pool.get(), message.Buffer(), &read)) << lead;
        EXPECT_EQ(read, pad + record) << lead;
        message.Release();
        publisher.reset();
        qzm::util::SingletonRegistry::DestroyInstance();
        m_subMgr.Reset();
        m_pool.reset();
    }
}

// The daemon may announce an MTU larger than its buffers: the writer stops at the end of each
// buffer all the same.
TEST_F(PubWriter, AnMtuBeyondTheBufferNeverWritesPastItsEnd) {
    for (int32_t mtu : {1460, 9000, 65535}) {
        m_name = "W" + std::to_string(::getpid()) + "m" + std::to_string(mtu);
        MakePool(16, 1000);
        auto publisher = std::make_unique<cPublisher>();
        sIPCMessagePtr message;
        Prepare(*publisher, &message);
        const std::string payload = Pattern(3000);
        {
            cStreamingDataBufferWriter writer(&message, mtu);
            ASSERT_TRUE(writer.Write(payload.data(), 3000)) << mtu;
        }
        const auto chain = Chain(message);
        ASSERT_EQ(chain.size(), 7u) << mtu;  // 455 + 6 x 500 >= 3000
        EXPECT_EQ(chain[0].second, 1000u - 545u);
        for (const auto& [buffer, bytes] : chain) {
            EXPECT_LE(OptionBlockOf(buffer)->currentLength, m_room) << mtu;
            EXPECT_TRUE(MarksIntact(buffer)) << mtu;
        }
        std::string read;
        ASSERT_TRUE(CopyPayload(m_pool.get(), message.Buffer(), &read));
        EXPECT_EQ(read, payload) << mtu;
        message.Release();
        publisher.reset();
        qzm::util::SingletonRegistry::DestroyInstance();
        m_subMgr.Reset();
        m_pool.reset();
    }
}

TEST_F(PubWriter, NoFurtherBufferFailsTheWriteWithTheStreamText) {
    MakePool(16, 4096);
    cPublisher publisher;
    sIPCMessagePtr message;
    Prepare(publisher, &message);
    // The first buffer holds 1391 bytes, each further one 1436: one byte more than fits.
    const std::string payload = Pattern(1391 + FreeBuffers() * 1436 + 1);
    cStreamingDataBufferWriter writer(&message, 1460);
    qz_stream_ns::StreamContext ctx(writer);
    try {
        ctx.WriteCharBuffer("b", payload.data(), static_cast<uint32_t>(payload.size()));
        ADD_FAILURE() << "no overflow";
    } catch (const qz_stream_ns::StreamOverflow& e) {
        EXPECT_NE(std::string(e.what()).find("bytes to QZMDataStreamingWriter failed"), std::string::npos) << e.what();
    }
}

TEST_F(PubWriter, MessageSizeLimitIs32768PayloadBytes) {
    MakePool(40, 32768);
    for (uint32_t size : {32768u, 32769u}) {
        cPublisher publisher;
        sIPCMessagePtr message;
        Prepare(publisher, &message);
        const std::string payload = Pattern(size);
        {
            cStreamingDataBufferWriter writer(&message, 32000);
            ASSERT_TRUE(writer.Write(payload.data(), size));
        }
        const int rc = publisher.PublishData(&message, false, true);
        if (size == 32768) {
            // Forwarded to the subscription manager while the subject is unresolved.
            EXPECT_EQ(rc, 0);
            EXPECT_FALSE(message.IsValid());
        } else {
            EXPECT_EQ(rc, 4);
            EXPECT_TRUE(message.IsValid());  // the caller still holds it
        }
    }
}

}  // namespace
