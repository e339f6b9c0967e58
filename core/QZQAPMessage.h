#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "core/SeriesID.h"
#include "stream/CoreClass.h"
#include "stream/DOVFactoryRegistry.h"
#include "stream/DoesNotSupportFaster.h"
#include "stream/PointerStreamable.h"

// The messages of the price-subscription protocol. No fast form.
namespace qz_core_ns {

// One item of a price update or of the item table (known to the registry by name only).
class QZQAPAggregant : public qz_stream_ns::DoesNotSupportFaster<qz_stream_ns::CoreClass> {
public:
    enum AEnum_alg_t : int32_t {};

    QZQAPAggregant() = default;
    QZQAPAggregant(const QZQAPAggregant& other) = default;
    QZQAPAggregant& operator=(const QZQAPAggregant& other) = default;
    ~QZQAPAggregant() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    // The main value and "alg" to 0, the attachments dropped.
    void Clear() override;

    int32_t main_qzq = 0;
    // Each item keeps the "alg" value it was given or read; the wire form is that of a
    // process-wide value, which would carry one message's value into the next.
    AEnum_alg_t alg{};
};

// The item table of a message: items by signed 32-bit key, written in ascending key order.
class QZQAPItemTable : public qz_stream_ns::DoesNotSupportFasterNoQZLinkDLL<qz_stream_ns::RawStreamable> {
public:
    ~QZQAPItemTable() override;
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    // The table is left as it is.
    void Clear() override {}

    std::map<int32_t, QZQAPAggregant> items;
};

// One message of the price-subscription protocol (class code 259). Which fields travel
// depends on the action code: the subscribe code only with action 2 (and the resubscribe
// code only when the subscribe code is then 1), the update item only with action 3, the item
// table only with actions 4 and 8. A read sets every field, also those its message does not
// carry, so a record handed out again by the pool shows nothing of a previous message.
class QZQAPMessage : public qz_stream_ns::DoesNotSupportFaster<qz_stream_ns::CoreClass> {
public:
    enum AEnum_action_code_t : int32_t {};
    enum AEnum_subscribe_code_t : int32_t {};
    enum AEnum_resubscribe_code_t : int32_t {};

    explicit QZQAPMessage(int32_t actionCode = 0, int32_t subscribeCode = 0, int32_t resubscribeCode = 0);
    QZQAPMessage(const QZQAPMessage& other) = default;
    QZQAPMessage& operator=(const QZQAPMessage& other);
    ~QZQAPMessage() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    // Sets the subscribe and resubscribe codes to 0, clears the series (when owned) and the
    // update item and drops the attachments; the action code, request id, updates subject,
    // last traded price, item table, end-of-day flag, sequence number and series exchange
    // stay.
    void Clear() override;

    AEnum_action_code_t action_code;
    AEnum_subscribe_code_t subscribe_code;
    AEnum_resubscribe_code_t resubscribe_code;
    int32_t requestId = 0;
    std::string updates_subject;
    qz_stream_ns::PointerStreamable<SeriesID> series;
    int32_t ltp = 0;
    QZQAPAggregant qzqap_update;
    qz_stream_ns::PointerStreamable<QZQAPItemTable> qzqap_db;
    bool bEOD = false;
    uint64_t seq = 0;
    // The exchange id the series travels with: -1 for the one of the series' product. After
    // a read, the exchange id of the product of the series read.
    int32_t m_seriesExchange = -1;
};

// The registry's factory of the messages: a first-in-first-out pool pre-filled with one
// message. At most QZQAPMessagePoolLimit() idle messages are kept; one handed back beyond
// that is deleted.
using QZQAPMessagePool = qz_stream_ns::DOVPoolingFactory<QZQAPMessage, qz_stream_ns::PoolOrder::FirstInFirstOut>;

// The setting of the most idle messages the pool keeps, 1024 when absent or negative.
inline constexpr const char* kQZQAPMessagePoolLimitKey = "AConfig.Core.QZQAPMessagePoolLimit";
inline constexpr size_t kDefaultQZQAPMessagePoolLimit = 1024;
// The setting as the configuration gives it now.
size_t ReadQZQAPMessagePoolLimitSetting();
// The setting read once, on first use.
size_t QZQAPMessagePoolLimit();
// Replaces the value read (for tests).
void SetQZQAPMessagePoolLimit(size_t limit);

}  // namespace qz_core_ns
