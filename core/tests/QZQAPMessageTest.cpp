// The price-subscription message and its items: which fields each action code carries, the
// bytes of an item table, the series sent with another exchange id, and the pool of messages
// that the class registry hands out.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "core/QZQAPMessage.h"
#include "core/tests/RecordsTestSupport.h"
#include "core/tests/TextDump.h"

using namespace qz_core_ns;
using namespace core_test;

namespace {

const std::string kTag = "44 4F 56 01 ";

QZQAPMessage WithItems(std::initializer_list<std::pair<int32_t, int32_t>> items) {
    QZQAPMessage m(4);
    m.qzqap_db.Set(new QZQAPItemTable(), true);
    for (const auto& [key, main] : items) m.qzqap_db.Get()->items[key].main_qzq = main;
    return m;
}

// Every member of a message, streamed or not, as text.
std::string AllFields(QZQAPMessage& m) {
    std::ostringstream out;
    out << m.action_code << ' ' << m.subscribe_code << ' ' << m.resubscribe_code << ' ' << m.requestId << ' '
        << m.updates_subject << ' ' << m.ltp << ' ' << m.qzqap_update.main_qzq << ' ' << m.qzqap_update.alg << ' '
        << m.qzqap_update.Attachments().Count() << ' ' << m.bEOD << ' ' << m.seq << ' ' << m.m_seriesExchange << ' '
        << m.Attachments().Count() << " table:";
    if (m.qzqap_db.Get() == nullptr) {
        out << "none";
    } else {
        for (auto& [key, item] : m.qzqap_db.Get()->items) out << key << '=' << item.main_qzq << '/' << item.alg << ',';
    }
    out << " series:" << (m.series.Get() == nullptr ? std::string("none") : ToHex(Named(*m.series.Get())));
    return out.str();
}

TEST(QZQAPMessage, TheActionCodeChoosesTheFieldsThatTravel) {
    const struct {
        int32_t action, subscribe;
        bool subscribeCode, resubscribeCode, update, table;
    } cases[] = {
        {1, 0, false, false, false, false}, {2, 0, true, false, false, false}, {2, 1, true, true, false, false},
        {3, 0, false, false, true, false},  {4, 0, false, false, false, true}, {8, 0, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.action << "/" << c.subscribe);
        QZQAPMessage m(c.action, c.subscribe, 1);
        const std::string text = qz_core_test::TextDumpOf(m);
        EXPECT_EQ(text.find(";subscribe_code=") != std::string::npos, c.subscribeCode) << text;
        EXPECT_EQ(text.find("resubscribe_code=") != std::string::npos, c.resubscribeCode) << text;
        EXPECT_EQ(text.find("<qzqap_update>") != std::string::npos, c.update) << text;
        EXPECT_EQ(text.find("<qzqap_db>") != std::string::npos, c.table) << text;
        QZQAPMessage back(9, 9, 9);
        ReadNamed(Named(m), back);
        EXPECT_EQ(ToHex(Named(back)), ToHex(Named(m)));
        EXPECT_EQ(back.subscribe_code, c.subscribeCode ? c.subscribe : 0);
        EXPECT_EQ(back.resubscribe_code, c.resubscribeCode ? 1 : 0);
    }
}

TEST(QZQAPMessage, ItemTableInAscendingKeyOrder) {
    QZQAPMessage m = WithItems({{5, 50}, {-1, 10}, {3, 30}});
    m.qzqap_db.Get()->items[3].alg = QZQAPAggregant::AEnum_alg_t{2};
    m.requestId = 7;
    m.updates_subject = "U";
    m.ltp = 9;
    m.bEOD = true;
    m.seq = 42;
    SeriesID series;
    const std::string expected = kTag + "03 01 85 3C 00 04000000 07000000 01 55 " + ToHex(Named(series).substr(8)) +
                                 " 09000000 03 FFFFFFFF 00 0A000000 00000000 03000000 00 1E000000 02000000 05000000 00 "
                                 "32000000 00000000 01 2A00000000000000";
    EXPECT_EQ(ToHex(Named(m)), ToHex(Hex(expected)));
    QZQAPMessage back;
    ReadNamed(Named(m), back);
    m.m_seriesExchange = 0;  // as a read sets it: the exchange of the series read
    EXPECT_EQ(AllFields(back), AllFields(m));
}

TEST(QZQAPMessage, SeriesSentWithTheMessagesExchangeLeavesItsOwnSeriesAlone) {
    QZQAPMessage m(1);
    m.series.Set(new SeriesID(), true);
    m.series.Get()->prod.BlockData().srs_exch_id = 5;
    m.m_seriesExchange = 7;
    const std::string bytes = Named(m);
    EXPECT_EQ(m.series.Get()->prod.BlockData().srs_exch_id, 5);
    const std::string text = qz_core_test::TextDumpOf(m);
    EXPECT_NE(text.find("<srs>"), std::string::npos) << text;
    EXPECT_EQ(text.find("<series>"), std::string::npos) << text;
    QZQAPMessage same(1);
    same.series.Set(new SeriesID(), true);
    same.series.Get()->prod.BlockData().srs_exch_id = 7;
    EXPECT_EQ(ToHex(bytes), ToHex(Named(same)));
    EXPECT_NE(qz_core_test::TextDumpOf(same).find("<series>"), std::string::npos);
    QZQAPMessage back;
    ReadNamed(bytes, back);
    EXPECT_EQ(back.series.Get()->prod.BlockData().srs_exch_id, 7);
    EXPECT_EQ(back.m_seriesExchange, 7);
    // -1: the series' own exchange, and a message without a series sends a default one.
    QZQAPMessage none;
    EXPECT_EQ(none.m_seriesExchange, -1);
    ReadNamed(Named(none), back);
    EXPECT_EQ(back.m_seriesExchange, 0);
    EXPECT_TRUE(none.series.Owns());
}

TEST(QZQAPMessage, EachItemKeepsItsOwnAlg) {
    QZQAPAggregant read;
    QZQAPAggregant written;
    written.alg = QZQAPAggregant::AEnum_alg_t{2};
    ReadNamed(Named(written), read);
    EXPECT_EQ(read.alg, 2);
    const std::string twice = Named(read);
    EXPECT_EQ(ToHex(twice.substr(twice.size() - 4)), "02 00 00 00");
    QZQAPAggregant other;
    const std::string fresh = Named(other);
    EXPECT_EQ(ToHex(fresh.substr(fresh.size() - 4)), "00 00 00 00") << "no value carried over from another item";
    read.main_qzq = 5;
    read.SetAttachment(3, "x");
    read.Clear();
    EXPECT_EQ(read.main_qzq, 0);
    EXPECT_EQ(read.alg, 0);
    EXPECT_EQ(read.Attachments().Count(), 0u);
}

TEST(QZQAPMessage, ClearKeepsTheActionCodeAndWhatTheMessageIsAbout) {
    QZQAPMessage m = WithItems({{1, 1}});
    m.action_code = QZQAPMessage::AEnum_action_code_t{2};
    m.subscribe_code = QZQAPMessage::AEnum_subscribe_code_t{1};
    m.resubscribe_code = QZQAPMessage::AEnum_resubscribe_code_t{1};
    m.requestId = 11;
    m.ltp = 3;
    m.qzqap_update.main_qzq = 8;
    m.m_seriesExchange = 4;
    m.SetAttachment(9, "a");
    m.Clear();
    EXPECT_EQ(AllFields(m), "2 0 0 11  3 0 0 0 0 0 4 0 table:1=1/0, series:none");
}

TEST(QZQAPMessage, CopyAssignmentCopiesEveryMemberDeeply) {
    QZQAPMessage m = WithItems({{2, 20}});
    m.series.Set(new SeriesID(), true);
    m.series.Get()->prod.BlockData().srs_exch_id = 3;
    m.updates_subject = "S";
    m.m_seriesExchange = 6;
    QZQAPMessage copy;
    copy = m;
    EXPECT_EQ(AllFields(copy), AllFields(m));
    m.series.Get()->prod.BlockData().srs_exch_id = 4;
    m.qzqap_db.Get()->items[2].main_qzq = 0;
    EXPECT_EQ(copy.series.Get()->prod.BlockData().srs_exch_id, 3);
    EXPECT_EQ(copy.qzqap_db.Get()->items[2].main_qzq, 20);
}

// ---- the pool ----

class QZQAPMessagePoolTest : public ::testing::Test {
protected:
    void TearDown() override { SetQZQAPMessagePoolLimit(kDefaultQZQAPMessagePoolLimit); }
};

TEST_F(QZQAPMessagePoolTest, TheRegistryHandsOutMessagesFromAFirstInFirstOutPool) {
    EXPECT_NE(dynamic_cast<QZQAPMessagePool*>(qz_stream_ns::DOVFactoryRegistry::Find(qz_stream_ns::VerClsId(259))),
              nullptr);
    EXPECT_NE(qz_stream_ns::DOVFactoryRegistry::Find(qz_stream_ns::VerClsId(0, "QZQAPAggregant")), nullptr);

    QZQAPMessagePool pool(1, &QZQAPMessagePoolLimit);
    EXPECT_EQ(pool.IdleCount(), 1u);
    qz_stream_ns::Streamable* first = pool.Create();
    EXPECT_EQ(pool.IdleCount(), 0u) << "the first Create hands out the pre-filled message";
    qz_stream_ns::Streamable* second = pool.Create();
    EXPECT_NE(first, second);
    EXPECT_EQ(pool.IdleCount(), 0u) << "the second one is new";
    pool.Destroy(second);
    pool.Destroy(first);
    EXPECT_EQ(pool.Create(), second) << "handed back first, handed out first";
    EXPECT_EQ(pool.Create(), first);
    pool.Destroy(first);
    pool.Destroy(second);
    pool.Destroy(nullptr);
    EXPECT_EQ(pool.IdleCount(), 2u);
}

TEST_F(QZQAPMessagePoolTest, AMessageHandedBackKeepsItsActionCodeAndRequestId) {
    QZQAPMessagePool pool(0);
    auto* m = static_cast<QZQAPMessage*>(pool.Create());
    ReadNamed(Named(*std::make_unique<QZQAPMessage>(2, 1, 1)), *m);
    m->requestId = 12;
    pool.Destroy(m);
    auto* again = static_cast<QZQAPMessage*>(pool.Create());
    ASSERT_EQ(again, m);
    EXPECT_EQ(again->action_code, 2);
    EXPECT_EQ(again->requestId, 12);
    EXPECT_EQ(again->subscribe_code, 0);
    EXPECT_EQ(again->resubscribe_code, 0);
    pool.Destroy(again);
}

TEST_F(QZQAPMessagePoolTest, AMessageTakenAgainAndReadEqualsAFreshOneThatReadTheSame) {
    std::vector<QZQAPMessage> messages;
    for (int32_t action : {1, 2, 3, 4, 8}) {
        QZQAPMessage m = action == 4 || action == 8 ? WithItems({{action, action * 10}}) : QZQAPMessage(action);
        m.action_code = QZQAPMessage::AEnum_action_code_t{action};
        m.subscribe_code = QZQAPMessage::AEnum_subscribe_code_t{action == 2 ? 1 : 0};
        m.resubscribe_code = QZQAPMessage::AEnum_resubscribe_code_t{action == 2 ? 3 : 0};
        m.requestId = action;
        m.updates_subject = std::string(static_cast<size_t>(action), 'u');
        m.ltp = 100 + action;
        m.qzqap_update.main_qzq = action == 3 ? 33 : 0;
        m.qzqap_update.alg = QZQAPAggregant::AEnum_alg_t{action == 3 ? 2 : 0};
        m.series.Set(new SeriesID(), true);
        m.series.Get()->prod.BlockData().srs_exch_id = action;
        m.series.Get()->SetLongSeriesName(action == 1 ? "long name" : "");
        m.bEOD = action % 2 == 1;
        m.seq = static_cast<uint64_t>(action) << 40;
        messages.push_back(m);
    }
    QZQAPMessagePool pool(0);
    for (QZQAPMessage& previous : messages) {
        for (QZQAPMessage& next : messages) {
            SCOPED_TRACE(testing::Message() << previous.action_code << " then " << next.action_code);
            auto* used = static_cast<QZQAPMessage*>(pool.Create());
            ReadNamed(Named(previous), *used);
            pool.Destroy(used);
            auto* again = static_cast<QZQAPMessage*>(pool.Create());
            ASSERT_EQ(again, used);
            ReadNamed(Named(next), *again);
            QZQAPMessage fresh;
            ReadNamed(Named(next), fresh);
            EXPECT_EQ(AllFields(*again), AllFields(fresh));
            pool.Destroy(again);
        }
    }
}

TEST_F(QZQAPMessagePoolTest, IdleMessagesBeyondTheLimitAreDeleted) {
    SetQZQAPMessagePoolLimit(2);
    QZQAPMessagePool pool(0, &QZQAPMessagePoolLimit);
    std::vector<qz_stream_ns::Streamable*> out;
    for (int i = 0; i < 5; ++i) out.push_back(pool.Create());
    for (qz_stream_ns::Streamable* m : out) pool.Destroy(m);
    EXPECT_EQ(pool.IdleCount(), 2u);
    EXPECT_EQ(pool.Create(), out[0]);
    EXPECT_EQ(pool.Create(), out[1]);
    SetQZQAPMessagePoolLimit(0);
    pool.Destroy(out[0]);
    EXPECT_EQ(pool.IdleCount(), 0u);
    pool.Destroy(out[1]);
}

TEST_F(QZQAPMessagePoolTest, TheLimitComesFromTheSettingWith1024ByDefault) {
    TestSettings settings;
    EXPECT_EQ(ReadQZQAPMessagePoolLimitSetting(), 1024u);
    settings.Set(kQZQAPMessagePoolLimitKey, "5");
    EXPECT_EQ(ReadQZQAPMessagePoolLimitSetting(), 5u);
    settings.Set(kQZQAPMessagePoolLimitKey, "-3");
    EXPECT_EQ(ReadQZQAPMessagePoolLimitSetting(), 1024u);
    settings.Set(kQZQAPMessagePoolLimitKey, "0");
    EXPECT_EQ(ReadQZQAPMessagePoolLimitSetting(), 0u);
}

}  // namespace
