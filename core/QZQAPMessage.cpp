#include "core/QZQAPMessage.h"

#include <atomic>

#include "core/PayloadCopy.h"
#include "coreutils/osabstraction/ConfigLookup.h"
#include "stream/ClassRegistration.h"
#include "stream/StreamContext.h"

namespace qz_core_ns {

using qz_stream_ns::kStreamWrite;
using qz_stream_ns::StreamContext;

extern const bool g_qzqapRegistered;
const bool g_qzqapRegistered = [] {
    qz_stream_ns::RegisterRecordClass<QZQAPMessagePool>(259, "QZQAPMessage", 1, &QZQAPMessagePoolLimit);
    qz_stream_ns::RegisterRecordClass<qz_stream_ns::DOVFactory<QZQAPAggregant>>(0, "QZQAPAggregant");
    InstallPayloadCopy(PayloadTable::Request, 259, &CopyRecordAs<QZQAPMessage>);
    return true;
}();

namespace {

// -1 until the setting is read.
std::atomic<int64_t> g_poolLimit{-1};

constexpr int32_t kActionSubscribe = 2;
constexpr int32_t kActionUpdate = 3;
constexpr int32_t kActionTable = 4;
constexpr int32_t kActionTableToo = 8;
constexpr int32_t kSubscribeWithResubscribe = 1;

bool CarriesTable(int32_t action) { return action == kActionTable || action == kActionTableToo; }

int32_t SeriesExchange(const SeriesID& series) { return series.prod.BlockData().srs_exch_id; }

}  // namespace

size_t ReadQZQAPMessagePoolLimitSetting() {
    int value = -1;
    if (!qz_coreutils_ns::ConfigGetInt(kQZQAPMessagePoolLimitKey, &value) || value < 0)
        return kDefaultQZQAPMessagePoolLimit;
    return static_cast<size_t>(value);
}

size_t QZQAPMessagePoolLimit() {
    const int64_t limit = g_poolLimit.load(std::memory_order_acquire);
    if (limit >= 0) return static_cast<size_t>(limit);
    const size_t read = ReadQZQAPMessagePoolLimitSetting();
    // Two first users read the same setting: either store is right.
    g_poolLimit.store(static_cast<int64_t>(read), std::memory_order_release);
    return read;
}

void SetQZQAPMessagePoolLimit(size_t limit) { g_poolLimit.store(static_cast<int64_t>(limit), std::memory_order_release); }

// ---- QZQAPAggregant ----

QZQAPAggregant::~QZQAPAggregant() = default;

QZ_DEFINE_VERCLSID(QZQAPAggregant, 0, "QZQAPAggregant")

StreamContext& QZQAPAggregant::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kStreamWrite) {
        ctx.WriteInt("main_qzq", main_qzq);
        ctx.WriteEnum("alg", alg);
    } else {
        ctx.ReadInt(main_qzq);
        ctx.ReadEnum(alg);
    }
    return ctx;
}

void QZQAPAggregant::Clear() {
    main_qzq = 0;
    alg = AEnum_alg_t{};
    CoreClass::Clear();
}

// ---- QZQAPItemTable ----

QZQAPItemTable::~QZQAPItemTable() = default;

StreamContext& QZQAPItemTable::Stream(StreamContext& ctx, int mode) {
    if (mode == kStreamWrite) {
        ctx.WriteIntMap("std::map<int,qz_core_ns::QZQAPAggregant>", items);
    } else {
        ctx.ReadIntMap(items);
    }
    return ctx;
}

// ---- QZQAPMessage ----

QZQAPMessage::QZQAPMessage(int32_t actionCode, int32_t subscribeCode, int32_t resubscribeCode)
    : action_code(AEnum_action_code_t(actionCode)),
      subscribe_code(AEnum_subscribe_code_t(subscribeCode)),
      resubscribe_code(AEnum_resubscribe_code_t(resubscribeCode)) {}

QZQAPMessage& QZQAPMessage::operator=(const QZQAPMessage& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    action_code = other.action_code;
    subscribe_code = other.subscribe_code;
    resubscribe_code = other.resubscribe_code;
    requestId = other.requestId;
    updates_subject = other.updates_subject;
    series = other.series;
    ltp = other.ltp;
    qzqap_update = other.qzqap_update;
    qzqap_db = other.qzqap_db;
    bEOD = other.bEOD;
    seq = other.seq;
    m_seriesExchange = other.m_seriesExchange;
    return *this;
}

QZQAPMessage::~QZQAPMessage() = default;

QZ_DEFINE_VERCLSID(QZQAPMessage, 259, "QZQAPMessage")

void QZQAPMessage::Clear() {
    subscribe_code = AEnum_subscribe_code_t{};
    resubscribe_code = AEnum_resubscribe_code_t{};
    series.Clear();
    qzqap_update.Clear();
    CoreClass::Clear();
}

StreamContext& QZQAPMessage::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kStreamWrite) {
        ctx.WriteEnum("action_code", action_code);
        if (action_code == kActionSubscribe) {
            ctx.WriteEnum("subscribe_code", subscribe_code);
            if (subscribe_code == kSubscribeWithResubscribe) ctx.WriteEnum("resubscribe_code", resubscribe_code);
        }
        ctx.WriteInt("requestId", requestId);
        ctx.WriteString("updates_subject", updates_subject);
        if (series.Get() == nullptr) series.Set(new SeriesID(), true);
        if (m_seriesExchange == -1 || m_seriesExchange == SeriesExchange(*series.Get())) {
            ctx.WriteStreamable("series", series);
        } else {
            // The series goes with the exchange id of this message; the message's own series
            // stays as it is.
            SeriesID travelling;
            travelling = *series.Get();
            travelling.prod.BlockData().srs_exch_id = m_seriesExchange;
            ctx.WriteCoreClass("srs", travelling);
        }
        ctx.WriteInt("ltp", ltp);
        if (action_code == kActionUpdate) ctx.WriteStreamable("qzqap_update", qzqap_update);
        if (CarriesTable(action_code)) ctx.WriteStreamable("qzqap_db", qzqap_db);
        ctx.WriteBool("bEOD", bEOD);
        ctx.WriteUInt64("seq", seq);
        return ctx;
    }
    // Every field is set, also those this message does not carry: a record used before
    // keeps nothing of its previous content.
    ctx.ReadEnum(action_code);
    subscribe_code = AEnum_subscribe_code_t{};
    resubscribe_code = AEnum_resubscribe_code_t{};
    if (action_code == kActionSubscribe) {
        ctx.ReadEnum(subscribe_code);
        if (subscribe_code == kSubscribeWithResubscribe) ctx.ReadEnum(resubscribe_code);
    }
    ctx.ReadInt(requestId);
    ctx.ReadString(updates_subject);
    if (series.Get() != nullptr && series.Owns()) *series.Get() = SeriesID();
    ctx.ReadStreamable(series);
    m_seriesExchange = SeriesExchange(*series.Get());
    ctx.ReadInt(ltp);
    qzqap_update = QZQAPAggregant();
    if (action_code == kActionUpdate) ctx.ReadStreamable(qzqap_update);
    if (CarriesTable(action_code)) {
        ctx.ReadStreamable(qzqap_db);
    } else {
        qzqap_db.Set(nullptr, false);
    }
    ctx.ReadBool(bEOD);
    ctx.ReadUInt64(seq);
    return ctx;
}

}  // namespace qz_core_ns
